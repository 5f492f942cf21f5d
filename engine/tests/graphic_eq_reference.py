#!/usr/bin/env python3
"""The graphic equaliser's design against an integer model written here from the design rules,
bit for bit, and the band gains of its 32-tap filter measured with scipy's freqz.

Usage: graphic_eq_reference.py ENGINE_DUMP TOOL_DIR TABLE_FILE
"""
import math
import random
import subprocess
import sys

import numpy as np
import scipy.signal as signal

from checks import check, finish

ENGINE_DUMP, TOOL_DIR, TABLE_FILE = sys.argv[1:4]
sys.path.insert(0, TOOL_DIR)
import make_graphic_eq_tables as tables  # noqa: E402

QUARTER_SINE = tables.quarter_sine()
DB = tables.db_table()
WINDOW = tables.window()
BAND_HZ = [0, 60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000]
CENTRES = [60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000]


def sincos(a):
    a = int(math.fmod(a, 3216))
    if a < 0:
        a += 3216
    q, r = divmod(a, 804)
    x, y = QUARTER_SINE[r >> 3]
    return [(x, y), (-y, x), (-x, -y), (y, -x)][q]


TWIDDLE = [sincos((m * 1608) >> 9) for m in range(512)]


def design(gains, rate):
    """The 128 Q8 taps: gain curve over 513 bins, 64-sample delay, integer inverse FFT, window."""
    point_gains = [gains[0], gains[0]] + list(gains[1:]) + [gains[9]]
    half = rate // 2
    points = 7 if rate <= 6000 else 8 if rate <= 12000 else 9 if rate <= 24000 else \
        10 if rate <= 28000 else 11 if rate <= 32000 else 12
    f = (BAND_HZ + [0])[:points]
    f[points - 1] = half
    q = [DB[max(-20, min(20, g)) + 20] for g in point_gains[:points]]
    curve = [0] * 513
    curve[0] = q[0]
    c = 1
    for i in range(points - 1):
        d = f[i + 1] * 513 // half
        if c <= d:
            for e in range(d - c + 1):
                curve[c - 1 + e] = q[i] if c == d else (e * q[i + 1] + (d - c - e) * q[i]) // (d - c)
            c = d + 1
    X = []
    for i in range(513):
        cs, sn = sincos(-201 * i)
        X.append(((cs * curve[i]) >> 8, (sn * curve[i]) >> 8))
    X += [(X[511 - i][0], -X[511 - i][1]) for i in range(511)]
    span, stride = 1024, 1
    while span >= 2:
        h = span // 2
        for g in range(0, 1024, span):
            for j in range(h):
                (xr, xi), (yr, yi) = X[g + j], X[g + j + h]
                X[g + j] = (xr + yr, xi + yi)
                dr, di = xr - yr, xi - yi
                if j == 0:
                    X[g + j + h] = (dr, di)
                else:
                    wc, ws = TWIDDLE[j * stride]
                    X[g + j + h] = ((wc * dr - ws * di) >> 8, (ws * dr + wc * di) >> 8)
        span //= 2
        stride *= 2
    bitrev = [int(format(n, "010b")[::-1], 2) for n in range(128)]
    return [(WINDOW[n] * (X[bitrev[n]][0] >> 10)) >> 8 for n in range(128)]


def dumped_taps(gains, rate):
    out = subprocess.run([ENGINE_DUMP, "eq-taps", str(rate)] + [str(g) for g in gains],
                         capture_output=True, text=True, check=True).stdout
    return [int(v) for v in out.split()]


def gains_db(taps, freqs):
    _, h = signal.freqz(np.array(taps[48:80]) / 256.0, worN=freqs, fs=48000)
    return 20 * np.log10(np.abs(h))


# The committed tables are what the tool writes.
with open(TABLE_FILE) as f:
    check(f.read() == tables.render(), "engine/graphic_eq_tables.inc differs from what its tool writes")

# Bit-exact designs over gains and rates; out-of-range gains design as their clamped values.
rng = random.Random(7)
cases = [[0] * 10, [0] * 9 + [20], [20] * 10, [-20] * 10, [20, -20] * 5, list(range(-20, 21, 4))[:10],
         [235] * 10, [-40, 100, 0, 0, 0, 0, 0, 0, 0, 235]]
cases += [[rng.randint(-20, 20) for _ in range(10)] for _ in range(4)]
for rate in (48000, 44100, 32000, 28000, 24000, 22050, 16000, 11025, 8000, 6000, 4000, 2001):
    for gains in cases:
        got = dumped_taps(gains, rate)
        check(got == design(gains, rate), f"taps differ from the integer model for {gains} at {rate} Hz")

flat = dumped_taps([0] * 10, 48000)
check(flat[64] == 256 and sum(abs(t) for t in flat) == 256, "flat design is not a single tap 64 = 256")
check(dumped_taps([0] * 9 + [20], 48000)[64] == 1121, "+20 dB on band 9: central tap is not 1121")
check(dumped_taps([235] * 10, 48000) == dumped_taps([20] * 10, 48000), "gain 215 dB is not held at +20 dB")
check(subprocess.run([ENGINE_DUMP, "eq-taps", "2000"] + ["0"] * 10, capture_output=True).returncode != 0,
      "a rate of 2000 Hz is designed")

# Band gains of the 32-tap filter at 48000 Hz.
freqs = np.linspace(0, 20000, 201)
for g in (-20, -12, -6, -1, 1, 6, 12, 20):
    deviation = np.max(np.abs(gains_db(dumped_taps([g] * 10, 48000), freqs) - g))
    check(deviation <= (0.5 if abs(g) <= 6 else 2.25), f"uniform {g} dB deviates by {deviation:.2f} dB")
report = []
for band in range(10):
    row = []
    for g in (20, 10, -20):
        gains = [0] * 10
        gains[band] = g
        measured = gains_db(dumped_taps(gains, 48000), [CENTRES[band]])[0]
        row.append(measured)
        if band >= 5:  # 3 kHz and up: within reach of 32 taps
            if g > 0:
                check(abs(measured - g) <= 1.5, f"band {band} at {g} dB measures {measured:.2f} dB")
            else:
                check(-16 <= measured <= -11, f"band {band} at {g} dB measures {measured:.2f} dB")
        else:  # below: 32 taps at 48000 Hz resolve about 1.5 kHz, the change is partial
            check(0 < measured / g < 1, f"band {band} at {g} dB measures {measured:.2f} dB")
    report.append(f"band {band} ({CENTRES[band]} Hz): +20 -> {row[0]:+.1f}, +10 -> {row[1]:+.1f}, -20 -> {row[2]:+.1f} dB")
print("\n".join(report))

finish("graphic equaliser: designs bit-exact, band gains as measured above")
