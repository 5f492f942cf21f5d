#!/usr/bin/env python3
"""The reverb's comb and all-pass sections, and the whole reverb, against their transfer functions
run with scipy's lfilter.

  comb:     H(z) = (1 - c z^-1) / (1 - c z^-1 - c z^-(L+1))
  all-pass: H(z) = (g - z^-L) / (1 - g z^-L)

Usage: room_reverb_reference.py ENGINE_DUMP
"""
import subprocess
import sys

import numpy as np
from scipy.signal import lfilter

from checks import failures, finish

ENGINE_DUMP = sys.argv[1]
rng = np.random.default_rng(11)


def run(args, samples):
    text = "\n".join("%.9g" % v for v in samples)
    out = subprocess.run([ENGINE_DUMP] + [str(a) for a in args], input=text, capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return np.array([float(v) for v in out.stdout.split()])


def comb(x, c, length):
    a = np.zeros(length + 2)
    a[0], a[1], a[length + 1] = 1.0, -c, -c
    return lfilter([1.0, -c], a, x)


def allpass(x, g, length):
    b = np.zeros(length + 1)
    a = np.zeros(length + 1)
    b[0], b[length] = g, -1.0
    a[0], a[length] = 1.0, -g
    return lfilter(b, a, x)


def compare(name, got, want, tolerance=2e-5):
    if got is None or len(got) != len(want):
        failures.append(f"{name}: no output or wrong length")
        return
    error = np.max(np.abs(got - want)) / max(1.0, np.max(np.abs(want)))
    if error > tolerance:
        failures.append(f"{name}: relative error {error:.2e}")


x = np.concatenate([rng.uniform(-0.5, 0.5, 6000), np.zeros(3000)]).astype(np.float32).astype(np.float64)
for c in (0.0, 0.2, 0.4727, 0.48):
    for length in (3, 97, 2160):
        compare(f"comb c={c} L={length}", run(["comb", c, length], x), comb(x, np.float32(c), length))
for g in (0.0, 0.5, 0.7, 0.9, -0.6):
    for length in (1, 5, 277, 1108):
        compare(f"all-pass g={g} L={length}", run(["allpass", g, length], x), allpass(x, np.float32(g), length))


def reverb_model(frames, rate, wet, dry, damp, room, gain):
    """The whole reverb: three combs on the mono sum, four all-passes in series, mixed and clipped."""
    c = min(max((1 - room) * damp, -0.48), 0.48)
    g = min(max(gain, -0.9), 0.9)
    combs = 3 if rate <= 48000 else 2 if rate <= 96000 else 1
    allpasses = 4 if rate <= 48000 else 3
    mono = (frames[:, 0] + frames[:, 1]) * 0.5
    wet_signal = sum(comb(mono, c, rate * ms // 1000) for ms in (45, 53, 61)[:combs])
    for k in range(1, allpasses + 1):
        wet_signal = allpass(wet_signal, g, 5913 * rate // (256000 * k))
    out = frames.copy()
    for ch in (0, 1):
        out[:, ch] = np.clip(frames[:, ch] * dry + wet_signal * wet, -1.0, 1.0)
    return out


# Club at 48000 Hz; 44100 Hz, whose 441-frame blocks end in a short sub-block; the higher rates'
# reduced sections; encodings beyond 1.0 that are held at the stability limits; a 4-channel stream.
settings = [
    (48000, 2, 15000 / 32767, 15000 / 32767, 11468 / 32767, 27851 / 32767, 22936 / 32767),
    (44100, 2, 0.6, 0.5, 0.66, 0.28, 0.5),
    (96000, 2, 0.6, 0.5, 0.66, 0.28, 0.5),
    (192000, 2, 0.6, 0.5, 0.66, 0.28, 0.5),
    (48000, 2, 0.3, 0.5, 65535 / 32767, 0.0, 65535 / 32767),
    (48000, 4, 0.5, 0.5, 0.5, 0.5, 0.5),
]
for rate, channels, wet, dry, damp, room, gain in settings:
    frames = np.zeros((rate // 2, channels))
    frames[: rate // 4] = rng.uniform(-0.4, 0.4, (rate // 4, channels))
    frames = frames.astype(np.float32).astype(np.float64)  # exact through the text round trip
    got = run(["reverb", rate, channels, wet, dry, damp, room, gain], frames.reshape(-1))
    want = reverb_model(frames, rate, np.float32(wet), np.float32(dry),
                        np.float32(damp), np.float32(room), np.float32(gain))
    name = f"reverb at {rate} Hz, {channels} channels, damp {damp:.2f} gain {gain:.2f}"
    compare(name, got, want.reshape(-1), 1e-4)
    if got is not None and channels > 2:
        if not np.array_equal(got.astype(np.float32).reshape(-1, channels)[:, 2:], frames[:, 2:]):
            failures.append(f"{name}: channels 2 and up changed")

finish("reverb sections and reverb match their transfer functions")
