#!/usr/bin/python3
"""Runs the render harness on half a second of audio while the N-th heap allocation after its main
begins fails, for every N from 0 to the count of a whole run (or every STRIDE-th), on each path
asked for. Every run must end with status 0 and a whole output (read back: the data of the run
without a failure, in length and format), or with status 1 and a reason on stderr that is not a
format refusal; none may end by a signal or hang. Exits 1 and names each run that does otherwise.

  scripts/harness-allocation-sweep.py RENDER PRELOAD [--paths sysfx,apo,digital,engine,driver,capture,mic]
                                      [--stride S] [--jobs J] [--timeout SECONDS] [--reasons] [--backtrace]

RENDER is the built headphone_render, PRELOAD the built allocation_failure_preload library
(testing/allocation_failure.h). The stereo paths (the capture paths' recording too) play 16-bit
stereo at 48000 Hz; the digital path, which takes 7.1 or 5.1, plays 5.1. --reasons lists the
reasons the failed runs gave, with their counts; --backtrace runs each run that ends by a signal
once more under gdb and shows where it ends (the allocations a run makes do not depend on its
number, so the same one fails there).
"""
import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from wav_files import wav_data, write_wav  # noqa: E402

RATE = 48000
PATHS = {"sysfx": 2, "apo": 2, "digital": 6, "engine": 2, "driver": 2, "capture": 2, "mic": 2}  # the input's channels
# The last line of a run refused for its stream's format, path by path.
REFUSAL = re.compile(r"does not take \d|cannot take this stream format|refused the render pin")


def make_input(path, channels):
    t = np.arange(RATE // 2) / RATE
    data = np.stack([0.3 * np.sin(2 * np.pi * (110 + 97 * c) * t) for c in range(channels)], axis=1)
    write_wav(path, data)


def fmt_chunk(path):
    with open(path, "rb") as f:
        return f.read(36)[12:]


class Sweep:
    def __init__(self, args, tmp):
        self.args = args
        self.tmp = tmp

    def command(self, path, source, n):
        """The harness's arguments and environment for a run failing allocation n (None: none)."""
        # Names of one length: the allocations a run makes do not depend on its number.
        out = os.path.join(self.tmp, f"{path}-{'none' if n is None else n:>08}.wav")
        env = {"LD_PRELOAD": self.args.preload}
        if n is not None:
            env["ALLOCATION_FAIL_AT"] = str(n)
        return [self.args.render, "--path", path, source, out], env

    def run(self, path, source, n, count_file=None):
        """(returncode or "hang", stderr, output file) of one run failing allocation n (None: none)."""
        argv, env = self.command(path, source, n)
        out = argv[-1]
        if count_file is not None:
            env["ALLOCATION_COUNT_FILE"] = count_file
        try:
            r = subprocess.run(argv, env=dict(os.environ, **env), capture_output=True, text=True, errors="replace",
                               timeout=self.args.timeout, stdin=subprocess.DEVNULL)
            return r.returncode, r.stderr, out
        except subprocess.TimeoutExpired as e:
            stderr = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or "")
            return "hang", stderr, out

    def backtrace(self, path, source, n):
        """The frames of the thread where the run ends, as gdb shows them."""
        argv, env = self.command(path, source, n)
        setup = [a for k, v in env.items() for a in ("-ex", f"set environment {k}={v}")]
        r = subprocess.run(["gdb", "-q", "-batch", "-ex", "set startup-with-shell off", *setup, "-ex", "run",
                            "-ex", "bt 24", "--args", *argv], capture_output=True, text=True, errors="replace",
                           timeout=10 * self.args.timeout, stdin=subprocess.DEVNULL)
        if os.path.exists(argv[-1]):
            os.remove(argv[-1])
        # The first frame, and those in this tree's sources, where the fault shows.
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + os.sep
        frames = [line for line in r.stdout.splitlines() if line.startswith("#")]
        return [f for i, f in enumerate(frames) if i == 0 or f" at {root}" in f][:10]


def judge(result, reference):
    """None for a run that ends as it must, else what is wrong with it."""
    code, stderr, out = result
    lines = [line for line in stderr.strip().splitlines() if line]
    try:
        if code == "hang":
            return "hang"
        if code < 0:
            return f"signal {-code}"
        if code == 0:
            if not os.path.exists(out):
                return "status 0 without an output"
            try:
                data, fmt = wav_data(out), fmt_chunk(out)
            except AssertionError:
                return "status 0 with an output that has no data chunk"
            if len(data) != len(reference[0]) or fmt != reference[1]:
                return f"status 0 with an output of {len(data)} bytes of data (whole: {len(reference[0])})"
            return None
        if code != 1:
            return f"status {code}"
        last = lines[-1] if lines else ""
        if not last.startswith("headphone_render: ") or last.startswith("headphone_render: note:"):
            return "status 1 without a reason"
        if REFUSAL.search(last):
            return "status 1 with a format refusal"
        return None
    finally:
        if os.path.exists(out):
            os.remove(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("render")
    parser.add_argument("preload")
    parser.add_argument("--paths", default=",".join(PATHS))
    parser.add_argument("--stride", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--reasons", action="store_true")
    parser.add_argument("--backtrace", action="store_true")
    args = parser.parse_args()
    paths = args.paths.split(",")
    unknown = [p for p in paths if p not in PATHS]
    if unknown or args.stride < 1:
        parser.error(f"paths are {', '.join(PATHS)}; the stride is 1 or more")

    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        sweep = Sweep(args, tmp)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for path in paths:
                source = os.path.join(tmp, f"{path}-input.wav")
                make_input(source, PATHS[path])
                count_file = os.path.join(tmp, f"{path}.count")
                code, stderr, out = sweep.run(path, source, None, count_file)
                if code != 0:
                    print(f"{path}: the run without a failure ends with {code}: {stderr.strip()}")
                    faults.append(path)
                    continue
                reference = (wav_data(out), fmt_chunk(out))
                os.remove(out)
                with open(count_file) as f:
                    count = int(f.read())
                numbers = list(range(0, count + 1, args.stride))
                results = pool.map(lambda n: (n, sweep.run(path, source, n)), numbers)
                outcomes = collections.Counter()
                reasons = collections.Counter()
                for n, result in results:
                    code, stderr = result[0], result[1]
                    fault = judge(result, reference)
                    outcomes[fault or f"status {code}"] += 1
                    if code == 1:
                        reasons[stderr.strip().splitlines()[-1] if stderr.strip() else ""] += 1
                    if fault is not None:
                        faults.append(f"{path} {n}")
                        tail = " | ".join(stderr.strip().splitlines()[-3:])
                        print(f"{path}: failing allocation {n}: {fault}: {tail}")
                        if args.backtrace and fault.startswith("signal"):
                            for frame in sweep.backtrace(path, source, n):
                                print("    " + frame)
                summary = ", ".join(f"{k}: {v}" for k, v in sorted(outcomes.items()))
                print(f"{path}: {count} allocations, {len(numbers)} runs (stride {args.stride}): {summary}")
                if args.reasons:
                    for reason, k in reasons.most_common():
                        print(f"  {k:5d}  {reason}")
                sys.stdout.flush()
    if faults:
        sys.exit(f"{len(faults)} runs did not end as they must")
    print("every run ended with a whole output or a reason")


if __name__ == "__main__":
    main()
