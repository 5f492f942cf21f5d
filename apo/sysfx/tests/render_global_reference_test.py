#!/usr/bin/env python3
"""The render global-effects object's correction filters against scipy: a speaker-equaliser table
in the driver's class key, the first-order high-pass and biquad coefficients under the locked rate's
key, run by the object on an impulse; the same items as scipy filters must give the same response
within 1e-5. At 44.1 kHz the 44100 key's coefficients apply, not the 48000 ones.

Usage: render_global_reference_test.py RENDER_GLOBAL_PROBE
"""
import struct
import subprocess
import sys

import numpy as np
from scipy import signal

from checks import failures, finish

PROBE = sys.argv[1]
FRAMES = 12000
IMPULSE = 0.5
worst = 0.0

# (enable, type, frequency, width, gain): 0 peaking, 1 second-order high-pass, 2 first-order high-pass
LEFT = [(1, 0, 1000, 300, 6), (1, 1, 90, 0, 0), (0, 0, 3000, 500, 9), (1, 0, 6000, 2000, -4)]
RIGHT = [(1, 0, 250, 100, -8), (1, 2, 30, 0, 0), (1, 0, 9000, 1500, 3)]
HIGH_PASS = 70


def peaking(rate, centre, width, gain_db):
    """H(z) = 1 + g (1 - A(z)), A the second-order all-pass of the item's centre and width."""
    v0 = 10 ** (gain_db / 20)
    t = np.tan(np.pi * width / rate)
    c = (t - 1) / (t + 1) if gain_db > 0 else (t - v0) / (t + v0)
    d = np.cos(2 * np.pi * centre / rate) * (c - 1)
    half = (v0 - 1) / 2
    den = np.array([1.0, d, -c])
    return (1 + half) * den - half * np.array([-c, d, 1.0]), den


def item_filter(rate, item):
    enable, kind, freq, width, gain = item
    if not enable or (kind == 0 and gain == 0):
        return [1.0], [1.0]
    if kind == 0:
        return peaking(rate, freq, width, gain)
    return signal.butter(2 if kind == 1 else 1, freq, "highpass", fs=rate)


def sos_blob(left, right):
    """N sections per channel (the shorter cascade padded with pass-through sections)."""
    n = max(len(left), len(right))
    pad = lambda sos: np.vstack([sos] + [[1.0, 0, 0, 1.0, 0, 0]] * (n - len(sos)))
    rows = lambda sos: b"".join(struct.pack("<6d", *r) for r in pad(sos))  # b0 b1 b2 a0 a1 a2
    return struct.pack("<II", n, 0) + rows(left) + rows(right)


def coefficients(rate):
    """Different cascades per rate: the probe must take the locked rate's."""
    if rate == 48000:
        return (signal.butter(4, 12000, fs=rate, output="sos"),
                signal.butter(4, [200, 8000], "bandpass", fs=rate, output="sos"))
    return (signal.cheby1(6, 0.5, 5000, fs=rate, output="sos"),
            signal.butter(2, 3000, "highpass", fs=rate, output="sos"))


def reference(rate, items, sos):
    x = np.zeros(FRAMES)
    x[0] = IMPULSE
    b, a = signal.butter(1, HIGH_PASS, "highpass", fs=rate)
    y = signal.lfilter(b, a, 0.89125 * x)
    for item in items:
        y = signal.lfilter(*item_filter(rate, item), y)
    return np.clip(signal.sosfilt(sos, y), -1, 1)


def items_arg(items):
    return ";".join(",".join(str(v) for v in item) for item in items)


blobs = {rate: coefficients(rate) for rate in (44100, 48000)}
for rate in (48000, 44100):
    args = [PROBE, str(rate), str(FRAMES), str(HIGH_PASS), items_arg(LEFT), items_arg(RIGHT)]
    args += [f"{r}={sos_blob(*blobs[r]).hex()}" for r in blobs]
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        failures.append(f"probe at {rate}: {out.stderr.strip()}")
        continue
    got = np.loadtxt(out.stdout.splitlines())
    for ch, items in ((0, LEFT), (1, RIGHT)):
        want = reference(rate, items, blobs[rate][ch])
        err = np.max(np.abs(got[:, ch] - want))
        worst = max(worst, err)
        if err > 1e-5:
            failures.append(f"{rate} Hz channel {ch}: impulse response off by {err:.2e} from scipy")
        other = 44100 if rate == 48000 else 48000
        wrong = reference(rate, items, blobs[other][ch])
        if np.max(np.abs(got[:, ch] - wrong)) < 1e-3:
            failures.append(f"{rate} Hz channel {ch}: the {other} key's coefficients were taken")

finish(f"render global correction filters match scipy at 48000 and 44100 Hz (largest difference {worst:.2e})")
