#!/usr/bin/env python3
"""The system-effects filter blocks against independent designs in scipy, through sysfx_render:
the peaking section's response and centre gain, the high-pass designs against butter, the cascade
against a reference that keeps its states in single precision, the capture filter against lfilter,
16-bit streams within one step of the float reference with exact rails, and the dynamics' static
curve against a model of its gain update.

Usage: filter_reference_test.py SYSFX_DSP_PROBE SYSFX_RENDER
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal
from scipy.io import wavfile

from checks import check, failures, finish

PROBE, RENDER = sys.argv[1], sys.argv[2]
TMP = tempfile.mkdtemp()
rng = np.random.default_rng(5)


def render(block, sets, data, rate):
    src, dst = os.path.join(TMP, "in.wav"), os.path.join(TMP, "out.wav")
    wavfile.write(src, rate, data)
    args = [RENDER, block]
    for s in sets:
        args += ["--set", s]
    out = subprocess.run(args + [src, dst], capture_output=True, text=True)
    if out.returncode != 0:
        failures.append(f"sysfx_render {block} {sets}: {out.stderr.strip()}")
        return None
    return wavfile.read(dst)[1]


def probe(*args):
    return [float(v) for v in subprocess.run([PROBE] + [str(a) for a in args], capture_output=True,
                                             text=True, check=True).stdout.split()]


def eq_table(items):
    """A speaker-equaliser table blob: count, then twelve items (enable, type, freq, bw, gain)."""
    rows = list(items) + [(0, 0, 0, 0, 0)] * (12 - len(items))
    return struct.pack("<i", len(items)) + b"".join(struct.pack("<5i", *r) for r in rows)


def response_db(h, rate, freqs):
    spectrum = np.fft.rfft(h)
    bins = np.round(np.asarray(freqs) * len(h) / rate).astype(int)
    return 20 * np.log10(np.abs(spectrum[bins]))


# --- the peaking section: H(z) = 1 + g (1 - A(z)), A(z) = (-c + d z^-1 + z^-2) / (1 + d z^-1 - c z^-2)
def peaking_design(rate, centre, width, gain_db):
    v0 = 10 ** (gain_db / 20)
    t = np.tan(np.pi * width / rate)
    c = (t - 1) / (t + 1) if gain_db > 0 else (t - v0) / (t + v0)
    d = np.cos(2 * np.pi * centre / rate) * (c - 1)
    half = (v0 - 1) / 2
    den = np.array([1.0, d, -c])
    num = (1 + half) * den - half * np.array([-c, d, 1.0])
    return num, den


rate = 48000
freqs = np.unique(np.round(np.geomspace(20, 20000, 300)))
# A centre past half the rate or below 0 is designed as any other and peaks at its mirror.
cases = [(centre, width, gain) for centre, width in [(100, 50), (1000, 400), (8000, 2000), (15000, 3000), (-1000, 400)]
         for gain in (12, -12)] + [(30000, 2000, 9)]
for centre, width, gain in cases:
    peak = min(abs(centre) % rate, rate - abs(centre) % rate)
    impulse = np.zeros((rate, 2), np.float32)
    impulse[0, 0] = 0.05
    blob = eq_table([(1, 0, centre, width, gain)]).hex()
    out = render("speaker-eq", [f"PKEY_DriverEq_Left={blob}"], impulse, rate)
    if out is None:
        continue
    got = response_db(out[:, 0].astype(np.float64) / 0.05, rate, freqs)
    num, den = peaking_design(rate, centre, width, gain)
    _, h = signal.freqz(num, den, worN=freqs, fs=rate)
    want = 20 * np.log10(np.abs(h))
    err = np.max(np.abs(got - want))
    check(err <= 0.05, f"peaking {centre} Hz/{width} Hz {gain:+d} dB: response off by {err:.3f} dB")
    at_centre = response_db(out[:, 0].astype(np.float64) / 0.05, rate, [peak])[0]
    check(abs(at_centre - gain) <= 0.01, f"peaking {centre} Hz {gain:+d} dB: gain at {peak} Hz {at_centre:.4f} dB")

# --- the high-pass designs against butter
for fs in (44100, 48000, 96000):
    for fc in (20, 80, 500, 5000, 15000):
        b, a = signal.butter(2, fc, "highpass", fs=fs)
        b0, b1, a1, a2, ok = probe("hp2", fs, fc)
        err = max(abs(b0 - b[0]), abs(b1 - b[1]), abs(a1 - a[1]), abs(a2 - a[2]))
        check(ok == 1 and err <= 1e-6, f"second-order high-pass {fc} Hz at {fs}: coefficients off by {err:.2e}")
        b, a = signal.butter(1, fc, "highpass", fs=fs)
        c, ok = probe("hp1", fs, fc)
        check(ok == 1 and abs(c - a[1]) <= 1e-6, f"first-order high-pass {fc} Hz at {fs}: c {c} vs {a[1]}")
for args in (("hp2", 48000, 0), ("hp2", 48000, 24000), ("hp1", 48000, 24000), ("hp1", 48000, 0),
             ("peaking", 48000, 0, 100, 6), ("peaking", 48000, 1000, 0, 6), ("peaking", 48000, 24000, 100, 6)):
    check(probe(*args)[-1] == 0, f"{args}: designed, should pass its samples")

# -3.01 dB at the cut-off relative to the pass band (at half the rate), on the blocks themselves
for fc in (50, 300, 3000):
    impulse = np.zeros((rate, 2), np.float32)
    impulse[0, :] = 0.01
    out = render("highpass", [f"PKEY_SysFx_GfxValue1={fc}"], impulse, rate)
    if out is not None:
        db = response_db(out[:, 0].astype(np.float64) / 0.01, rate, [fc, rate // 2])
        check(abs(db[0] - db[1] + 3.0103) <= 0.01, f"first-order block at {fc} Hz: {db[0] - db[1]:.4f} dB")
        check(abs(db[1] - 20 * np.log10(0.89125)) <= 0.01, f"first-order block pass band {db[1]:.4f} dB")
    blob = eq_table([(1, 1, fc, 0, 0)]).hex()
    out = render("speaker-eq", [f"PKEY_DriverEq_Left={blob}"], impulse, rate)
    if out is not None:
        db = response_db(out[:, 0].astype(np.float64) / 0.01, rate, [fc, rate // 2])
        check(abs(db[0] - db[1] + 3.0103) <= 0.01, f"second-order item at {fc} Hz: {db[0] - db[1]:.4f} dB")


# --- the biquad cascade: twelve sections per channel, states kept in single precision
def cascade_reference(x, sos):
    x = x.astype(np.float32)
    states = np.zeros((len(sos), 4), np.float32)  # x1 x2 y1 y2
    out = np.empty(len(x), np.float32)
    for n, v in enumerate(x):
        v = np.float32(1e-9) if abs(v) < np.float32(1e-9) else v
        for i, (b0, b1, b2, _, a1, a2) in enumerate(sos):
            x1, x2, y1, y2 = (float(s) for s in states[i])
            y = b0 * float(v) + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            states[i] = (v, x1, np.float32(y), y1)
            v = np.float32(y)
        out[n] = min(max(v, np.float32(-1)), np.float32(1))
    return out


left = signal.ellip(12, 0.5, 60, [300, 6000], "bandpass", fs=rate, output="sos")[:12]
right = signal.butter(24, 2000, fs=rate, output="sos")
blob = struct.pack("<II", 12, 0) + left.astype("<f8").tobytes() + right.astype("<f8").tobytes()
x = (rng.uniform(-0.2, 0.2, (4800, 2))).astype(np.float32)
x[1000:1100] = 0  # silence enters as 1e-9
out = render("biquad", [f"PKEY_SysFx_Biquad={blob.hex()}"], x, rate)
if out is not None:
    for ch, sos in ((0, left), (1, right)):
        want = cascade_reference(x[:, ch], sos)
        err = np.max(np.abs(out[:, ch] - want))
        check(err <= 1e-6, f"biquad cascade channel {ch}: off by {err:.2e} from the single-precision reference")

# --- the capture filter against lfilter of its section
x = rng.uniform(-0.3, 0.3, (4800, 2)).astype(np.float32)
out = render("capture-filter", [], x, rate)
if out is not None:
    for ch in range(2):
        want = lfilter_out = signal.lfilter([1.5134, 0.74591, -0.01019], [1, 0.99169, 0.25732], x[:, ch].astype(np.float64))
        want = np.clip(want, -1, 1)
        err = np.max(np.abs(out[:, ch] - want))
        check(err <= 1e-5, f"capture filter channel {ch}: off by {err:.2e} from lfilter")

# --- 16-bit streams: within one step of the float reference, the rails exact
num, den = peaking_design(rate, 1000, 400, 6)
x16 = (rng.uniform(-8000, 8000, (9600, 2))).astype(np.int16)
blob = eq_table([(1, 0, 1000, 400, 6)]).hex()
out = render("speaker-eq", [f"PKEY_DriverEq_Left={blob}", f"PKEY_DriverEq_Right={blob}"], x16, rate)
if out is not None:
    want = np.trunc(signal.lfilter(num, den, x16.astype(np.float64), axis=0))
    err = np.max(np.abs(out.astype(np.float64) - want))
    check(err <= 1, f"16-bit peaking: {err} steps from the float reference")
t = np.arange(9600) / rate
loud = np.round(32767 * np.sin(2 * np.pi * 1000 * t)).astype(np.int16)
out = render("speaker-eq", [f"PKEY_DriverEq_Left={eq_table([(1, 0, 1000, 400, 12)]).hex()}"],
             np.stack([loud, loud], 1), rate)
if out is not None:
    check(out[:, 0].max() == 32767 and out[:, 0].min() == -32768,
          f"16-bit rails: {out[:, 0].min()}..{out[:, 0].max()}")
    check(np.array_equal(out[:, 1], loud), "16-bit: the right channel changed without a right table")


# --- dynamics: the static curve with the default settings
def dynamics_model(level, updates):
    f32 = np.float32
    fast, slow = f32(1 - np.exp(-1.1)), f32(1 - np.exp(-0.0055))
    env, gain, prev, smooth = f32(0), f32(1), f32(1), fast
    for _ in range(updates):
        env = (f32(1) - slow) * env + fast * max(f32(level) - env, f32(0))
        if env >= 1.0:
            t = f32((1.0 / env) ** 1.0 * 0.5 ** 0.6)
        elif env >= 0.5:
            t = f32((0.5 / env) ** 0.6)
        else:
            t = f32(1)
        if t != prev:
            smooth = fast if t > prev else slow
            prev = t
        gain = gain + (t - gain) * smooth
    return float(gain)


seconds = 2
for dbfs in (-20, -6, -3, 0, 3):
    level = 10 ** (dbfs / 20)
    x = np.full((rate * seconds, 2), level, np.float32)
    out = render("dynamics", [], x, rate)
    if out is None:
        continue
    got = out[-1, 0] / x[-1, 0]
    want = dynamics_model(level, rate * seconds // 24)
    err = abs(20 * np.log10(got / want))
    check(err <= 0.1, f"dynamics at {dbfs:+d} dBFS: gain {got:.4f}, model {want:.4f} ({err:.3f} dB)")
    if dbfs == 0:
        check(abs(got - 0.66) <= 0.01, f"dynamics at constant full scale: gain {got:.4f}, about 0.66 expected")

finish("system-effects filters match their scipy references")
