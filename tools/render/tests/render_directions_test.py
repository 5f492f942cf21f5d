"""Each virtual loudspeaker is heard where it stands: broadband noise on one channel of a 5.1 file at
a time, rendered by the harness with the headphone effect on, gives the ear signals the level and
time differences of a speaker at +-30 deg (L, R), 0 deg (C) and +-110 deg (Ls, Rs).

Usage: render_directions_test.py HEADPHONE_RENDER
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

from checks import failures, finish
from wav_files import read_wav, write_wav

RENDER = sys.argv[1]
RATE = 48000

# channel, name, level difference left minus right (dB), time difference right minus left (samples)
SPEAKERS = [(0, "L", (1, 8), (6, 18)), (1, "R", (-8, -1), (-18, -6)), (2, "C", (-1.5, 1.5), (-2, 2)),
            (4, "Ls", (4, 16), (18, 36)), (5, "Rs", (-16, -4), (-36, -18))]


def cues(left, right):
    ild = 10 * np.log10(np.sum(left ** 2) / np.sum(right ** 2))
    b, a = signal.butter(4, 1500 / (RATE / 2))
    lo_left, lo_right = signal.filtfilt(b, a, left), signal.filtfilt(b, a, right)
    lags = np.arange(-48, 49)
    core = slice(48, len(left) - 48)
    xc = [np.dot(lo_left[48 - k:len(left) - 48 - k], lo_right[core]) for k in lags]
    return ild, int(lags[int(np.argmax(xc))])


rng = np.random.default_rng(3)
b, a = signal.butter(1, 4000 / (RATE / 2))
with tempfile.TemporaryDirectory() as tmp:
    src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
    frames = RATE * len(SPEAKERS)
    data = np.zeros((frames, 6))
    for scene, (channel, _, _, _) in enumerate(SPEAKERS):
        data[scene * RATE:(scene + 1) * RATE, channel] = 0.2 * signal.lfilter(b, a, rng.standard_normal(RATE))
    write_wav(src, data, rate=RATE)
    subprocess.run([RENDER, "--set", "PKEY_Headphone_Surround=1", "--set", "PKEY_Headphone_Upmix=0", src, dst],
                   check=True)
    out = read_wav(dst)[1]
    for scene, (_, name, ild_range, itd_range) in enumerate(SPEAKERS):
        part = out[scene * RATE + 4000:(scene + 1) * RATE - 2000]
        ild, itd = cues(part[:, 0], part[:, 1])
        print(f"{name:>2}: level difference {ild:+5.1f} dB, time difference {itd:+3d} samples ({itd / 48:+.2f} ms)")
        if not (ild_range[0] <= ild <= ild_range[1] and itd_range[0] <= itd <= itd_range[1]):
            failures.append(f"{name}: {ild:.1f} dB, {itd} samples, expected {ild_range} dB and {itd_range} samples")

finish()
