#!/usr/bin/env python3
"""Checks DspIirFilter against scipy.signal.lfilter (double precision) for orders 1 to 4 and a
high order, at every level the processor runs, in one call, in 512-sample blocks, in pieces at
the per-sample threshold and in place. Usage: iir_reference.py PATH_TO_iir_filter_tool"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter

tool = sys.argv[1]
rng = np.random.default_rng(1234)


def stable_taps(order):
    # Complex-conjugate and real poles well inside the unit circle.
    poles = []
    while len(poles) < order:
        r, w = rng.uniform(0.3, 0.85), rng.uniform(0.1, 3.0)
        if order - len(poles) >= 2:
            poles += [r * np.exp(1j * w), r * np.exp(-1j * w)]
        else:
            poles.append(rng.uniform(-0.85, 0.85))
    a = np.real(np.poly(poles)) * rng.uniform(0.5, 2.0)
    b = rng.uniform(-1, 1, order + 1)
    return np.concatenate([b, a]).astype(np.float32)


def run(name, taps, x, x_path, tolerance, piece_sets):
    """Filters x at every level in each set of pieces; counts the results off the reference."""
    failures = 0
    taps_path = os.path.join(tmp, "taps.f32")
    taps.tofile(taps_path)
    order = len(taps) // 2 - 1
    b, a = taps[: order + 1].astype(np.float64), taps[order + 1:].astype(np.float64)
    ref = lfilter(b, a, x.astype(np.float64))
    for pieces in piece_sets:
        for level in range(5):
            out_path = os.path.join(tmp, "out.f32")
            rc = subprocess.run([tool, str(level), taps_path, x_path, out_path] + pieces).returncode
            if rc == 77:
                continue
            if rc != 0:
                print(f"{name} level {level} pieces {pieces}: tool failed ({rc})")
                failures += 1
                continue
            y = np.fromfile(out_path, dtype=np.float32).astype(np.float64)
            err = np.linalg.norm(y - ref) / np.linalg.norm(ref)
            ok = err < tolerance(pieces)
            failures += not ok
            print(f"{name} level {level} pieces {' '.join(pieces):>8}: relative L2 {err:.2e} {'ok' if ok else 'FAIL'}")
    return failures


failures = 0
with tempfile.TemporaryDirectory() as tmp:
    x = rng.uniform(-1, 1, 2500).astype(np.float32)
    x_path = os.path.join(tmp, "in.f32")
    x.tofile(x_path)
    for order in (1, 2, 3, 4, 12):
        pieces = (["2500"], ["512"], [str(4 * order)], ["-700", "300"])
        failures += run(f"order {order:2d}", stable_taps(order), x, x_path, lambda _: 2e-6 if order <= 4 else 2e-5, pieces)

    # The bass enhancer's third-order 100 Hz low-pass at 48 kHz: poles near z = 1 make it
    # sensitive to rounding. The block path's error comes mostly from the look-ahead weights
    # rounded to single precision, the per-sample path's (chunks of 12) is ten times smaller;
    # the bounds keep either from getting worse. A second of noise, so the low band dominates.
    lowpass = np.array([2.76732095e-07, 8.30196427e-07, 8.30196427e-07, 2.76732095e-07,
                        1, -2.97381997, 2.94798207, -0.974159598], dtype=np.float32)
    noise = np.random.default_rng(99).uniform(-1, 1, 48000).astype(np.float32)
    noise_path = os.path.join(tmp, "noise.f32")
    noise.tofile(noise_path)
    failures += run("100 Hz low-pass", lowpass, noise, noise_path, lambda p: 6e-3 if p == ["12"] else 6e-2,
                    (["512"], ["-512"], ["12"]))
sys.exit(1 if failures else 0)
