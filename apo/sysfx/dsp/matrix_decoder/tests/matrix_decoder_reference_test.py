#!/usr/bin/python3
"""The matrix decoder against scipy and a model of its own.

- Its per-rate sections are those written down, and each rate's sections agree with those at
  48 kHz within 0.2 dB from 20 Hz to 7 kHz (scipy's freqz); its delay is half the ring value in
  frames at every rate, 5 ms within a frame.
- Steady-state steering on tones in mode 3: centre-only input lands in the centre, hard left on the
  left, L = -R in the surrounds, every other output at least 25 dB down; in mode 2 the centre-gain
  index moves the centre into the front pair by the stated share.
- A plain Python model (testing/matrix_decoder_model.py) agrees within 1e-3 over modes, rates, layouts,
  channel counts, flags and buffer sizes.
"""
import json
import subprocess
import sys

import numpy as np
import scipy.signal as sg

import matrix_decoder_model as model
from checks import check, echo_checks, finish

PROBE = sys.argv[1]
RNG = np.random.default_rng(12)
echo_checks()


def decode(config, signal, channels, side_pair=0, alternate=0, frames=480):
    """config: one configuration, or a list of them taken in turn, one per buffer."""
    configs = config if isinstance(config[0], (list, tuple)) else [config]
    args = [PROBE, "run", str(channels), str(side_pair), str(alternate), str(frames)]
    args += [",".join(str(v) for v in c) for c in configs]
    out = subprocess.run(args, input=np.float32(signal).tobytes(), capture_output=True, check=True).stdout
    return np.frombuffer(out, np.float32).reshape(-1, channels)


def db(x):
    return 20 * np.log10(max(x, 1e-12))


def rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=float))))


# --- the tables and the transcription check ---
TABLES = json.loads(subprocess.run([PROBE, "tables"], capture_output=True, check=True).stdout)
for row, ref in zip(TABLES, model.RATES):
    same = (row["rate"] == ref[0] and row["delay"] == ref[1] and row["band1"] == list(ref[2])
            and row["band2"] == list(ref[3]) and row["rear"] == list(ref[4]) and row["first"] == list(ref[5]))
    khz = ref[0] / 1000
    derived = (row["hold"] == int(7.5 * khz) and abs(row["balance_step"] - 0.128424 / khz) < 1e-15
               and abs(row["envelope"] - 1.25 / khz) < 1e-15 and abs(row["steer_keep"] - np.exp(-3200 / ref[0])) < 1e-15)
    check(same and derived, f"{ref[0]} Hz: constants and sections as written down")

FREQS = np.geomspace(20, 7000, 300)


def response(section, fs, first_order=False):
    if first_order:
        b, a = [section[1], section[2]], [1, section[0]]
    else:
        b, a = section[2:5], [1, section[0], section[1]]
    return 20 * np.log10(np.abs(sg.freqz(b, a, worN=FREQS, fs=fs)[1]))


at48 = next(r for r in TABLES if r["rate"] == 48000)
for row in TABLES:
    worst = max(np.max(np.abs(response(row[name], row["rate"], name == "first")
                              - response(at48[name], 48000, name == "first")))
                for name in ("band1", "band2", "rear", "first"))
    check(worst <= 0.2, f"{row['rate']} Hz: sections within {worst:.3f} dB of 48 kHz's, 20 Hz to 7 kHz")

# --- delay: mode 4 is a fixed matrix, L = 0.79 x 2 x 0.37 x 0.7071 x the left input, delayed ---
for index, row in enumerate(TABLES):
    n = 2400
    x = np.zeros((n, 6), np.float32)
    x[800, 0] = 0.5
    y = decode([4, index, 7, 7, 0, 0, 0], x, 6, frames=1920)
    lag = int(np.argmax(np.abs(y[:, 0]))) - 800
    expect = 0.79 * 2 * 0.37 * 0.707106781 * 0.5
    check(lag == row["delay"] // 2 and abs(lag / row["rate"] - 0.005) <= 1 / row["rate"]
          and abs(y[800 + lag, 0] - expect) < 1e-4,
          f"{row['rate']} Hz: delay {lag} frames ({1000 * lag / row['rate']:.3f} ms), gain {y[800 + lag, 0]:.5f}")

# --- steady-state steering on 1 kHz tones, mode 3, 48 kHz, 6 channels L R C LFE Ls Rs ---
t = np.arange(48000) / 48000
tone = 0.5 * np.sin(2 * np.pi * 1000 * t)
NAMES = ["L", "R", "C", "LFE", "Ls", "Rs"]


def steady(config, left, right):
    x = np.zeros((len(left), 6), np.float32)
    x[:, 0], x[:, 1] = left, right
    y = decode(config, x, 6)
    return {name: rms(y[-12000:, i]) for i, name in enumerate(NAMES)}


for label, left, right, wanted in (("centre-only", tone, tone, ["C"]), ("hard left", tone, 0 * tone, ["L"]),
                                   ("L = -R", tone, -tone, ["Ls", "Rs"])):
    level = steady([3, 2, 7, 7, 0, 0, 0], left, right)
    top = max(level[w] for w in wanted)
    others = [n for n in NAMES if n not in wanted and n != "LFE"]
    margin = min(db(top) - db(level[n]) for n in others)
    balanced = all(abs(db(level[w]) - db(top)) < 0.5 for w in wanted)
    check(margin >= 25 and balanced and top > 0.6 * rms(tone),
          f"mode 3, {label}: {'/'.join(wanted)} at {db(top):.1f} dB, the others {margin:.1f} dB down")

# Mode 2, centre-only input: the centre keeps g' of its level and L = R carry the stated share
# 2 x 0.7071 x |aL + bL| of the input, with the steering settled (e = 0, f = 0.999969).
k = [model.exp2q(-0.24), model.exp2q(-0.24), model.exp2q(-0.24 + 0.2375 * model.QMAX),
     model.exp2q(-0.2375 * model.QMAX - 0.24)]
C = model.SETS[1]
base = [C[0][i] + sum(k[j] * C[j + 1][i] for j in range(4)) for i in range(10)]
centre0 = None
for index in range(8):
    level = steady([2, 2, 7, 7, index, 0, 0], tone, tone)
    g, rest = model.CENTRE[index], model.CENTRE[7 - index]
    v = (k[2] - 0.06961370028) * 0.271240572 * g
    share = 2 * 0.707106781 * abs(base[0] + base[1] + 2 * v) * rms(tone)
    if index == 0:
        centre0 = level["C"]
    ok_front = abs(db(level["L"]) - db(share)) < 0.5 and abs(db(level["R"]) - db(share)) < 0.5
    ok_centre = index == 7 or abs(db(level["C"]) - db(centre0 * rest)) < 0.2
    check(ok_front and ok_centre, f"mode 2, centre index {index}: L {db(level['L']):.2f} dB (stated "
          f"{db(share):.2f}), C {db(level['C']):.2f} dB (g' = {rest})")

# --- agreement with the model ---
n = 1600
t = np.arange(n) / 48000
mix = np.stack([0.6 * np.sin(2 * np.pi * 440 * t) + 0.2 * RNG.standard_normal(n),
                0.3 * np.sin(2 * np.pi * 660 * t + 1) - 0.25 * RNG.standard_normal(n)], axis=1)
mix[700:900] *= 3  # into saturation for a while
CASES = [
    # (mode, rate, layout, param A, param B, flag A, flag B), channels, side pair, alternate, frames
    ((3, 2, 7, 7, 0, 0, 0), 6, 0, 0, 480),
    ((0, 2, 7, 7, 3, 0, 0), 6, 0, 0, 480),
    ((1, 0, 9, 7, 3, 0, 0), 8, 0, 0, 160),
    ((2, 1, 6, 2, 5, 0, 0), 4, 0, 0, 480),
    ((2, 2, 7, 12, 2, 1, 0), 6, 0, 0, 480),
    ((2, 2, 9, 0, 7, 0, 0), 8, 1, 0, 480),
    ((3, 5, 9, 7, 0, 1, 0), 8, 0, 1, 96),
    ((4, 3, 8, 7, 0, 0, 0), 8, 0, 0, 480),
    ((5, 2, 7, 7, 0, 0, 0), 6, 0, 0, 480),
    ((6, 2, 7, 7, 0, 0, 0), 6, 0, 0, 480),
    ((7, 4, 9, 14, 4, 0, 7), 8, 1, 1, 480),
    ((7, 6, 8, 3, 6, 1, 2), 8, 0, 0, 1920),
    ((8, 7, 7, 7, 0, 0, 0), 6, 0, 1, 480),
    ((9, 2, 7, 7, 0, 0, 0), 5, 0, 1, 480),
    ((10, 2, 6, 7, 0, 0, 0), 6, 0, 0, 480),
    ((3, 2, 3, 11, 3, 0, 0), 8, 1, 0, 480),
    # the side pair selects the inverted set in modes 2 and 3; layout 6 has no centre
    ((3, 2, 6, 7, 0, 0, 0), 8, 1, 0, 480),
    ((2, 1, 6, 7, 4, 0, 0), 8, 1, 1, 480),
    # a new configuration every buffer: modes that keep or reset the switches, a rate change
    ([(2, 2, 7, 7, 3, 1, 0), (6, 2, 7, 7, 3, 0, 0), (3, 2, 7, 7, 0, 0, 0), (6, 4, 7, 7, 0, 0, 0),
      (8, 4, 7, 7, 0, 0, 0), (6, 4, 9, 7, 0, 0, 0), (0, 2, 7, 1, 0, 0, 0)], 8, 0, 0, 240),
]
for config, channels, side_pair, alternate, frames in CASES:
    configs = config if isinstance(config, list) else [config]
    x = np.zeros((n, channels), np.float32)
    first = 4 if side_pair else 0
    x[:, first] = mix[:, 0]
    x[:, first + (2 if alternate else 1)] = mix[:, 1]
    x[:, channels - 1] += np.float32(0.1)  # a channel the decoder adds to or leaves
    ours = decode(configs, x, channels, side_pair, alternate, frames)
    dec = model.Decoder()
    ref = x.copy()
    for i, start in enumerate(range(0, n, frames)):
        dec.run(configs[i % len(configs)], ref[start:start + frames], channels, side_pair, alternate)
    worst = float(np.max(np.abs(ours.astype(float) - ref)))
    check(worst <= 1e-3, f"model agreement {config} {channels} ch side {side_pair} alt {alternate} "
          f"buffers {frames}: {worst:.2e}")

finish()
