"""The virtualiser against an independent reference: scipy's fftconvolve and lfilter on the committed
taps, the all-pass sections and the cross-feed written out in numpy, and the centre and LFE folds.

Usage: virtualizer_reference_test.py PROBE TAPS_FILE TOOL_DIR
"""
import subprocess
import sys

import numpy as np
from scipy import signal

from checks import failures, finish

PROBE, TAPS_FILE, TOOL_DIR = sys.argv[1:4]
sys.path.insert(0, TOOL_DIR)
from make_virtualizer_filters import read_table  # noqa: E402

N = 512
TAPS = read_table(TAPS_FILE)
L, R, C, LFE, LS, RS = range(6)
FILTER_PAIR = {L: 0, R: 1, LS: 2, RS: 3, C: 4}  # (speaker, left ear) at 2k, right ear at 2k + 1
LOWPASS_B, LOWPASS_A = [0.0266423114, 0.0266423114], [1.0, -0.866788447]
ALLPASS = {"left": [172, 223, 311, 383, 443], "right": [162, 191, 337, 439, 701]}
ALLPASS_GAINS = [0.5, 0.45, 0.4, 0.35, 0.3]


def run_probe(channels, settings):
    """channels: 6 x (blocks * 512); settings: per block (option, up-mixed, mode). Returns 2 x samples."""
    blocks = len(settings)
    stdin = b"".join(np.array(settings[b], "<i4").tobytes() +
                     channels[:, b * N:(b + 1) * N].astype("<f4").tobytes() for b in range(blocks))
    out = subprocess.run([PROBE], input=stdin, capture_output=True, check=True).stdout
    ears = np.frombuffer(out, "<f4").reshape(blocks, 2, N)
    return np.concatenate(list(ears), axis=1).astype(np.float64)


def allpass(x, delay, g):
    """w(n) = x(n) + g w(n - D), y(n) = w(n - D) - g w(n), a slice of D samples at a time."""
    w = np.zeros(len(x) + delay)  # w[delay + n] is w(n); w(n) = 0 before the start
    for start in range(0, len(x), delay):
        stop = min(start + delay, len(x))
        w[delay + start:delay + stop] = x[start:stop] + g * w[start:stop]
    return w[:len(x)] - g * w[delay:]


def reference(channels, settings):
    x = channels.astype(np.float64).copy()
    saved_centre = np.zeros(123)
    for b, (option, upmixed, mode) in enumerate(settings):
        block = slice(b * N, (b + 1) * N)
        if upmixed and mode:
            c = x[C, block].copy()
            late = np.concatenate([saved_centre, c[:N - 123]])
            x[L, block] += 0.6 * c + 0.5 * late
            x[R, block] += 0.6 * c - 0.5 * late
            saved_centre = c[N - 123:]
            x[C, block] = 0
        lfe = min(max(option, 0), 1)
        x[L, block] += lfe * x[LFE, block]
        x[R, block] += lfe * x[LFE, block]
    total = x.shape[1]
    direct = np.zeros((2, total))
    for ch, pair in FILTER_PAIR.items():
        for ear in (0, 1):
            direct[ear] += signal.fftconvolve(x[ch], TAPS[2 * pair + ear])[:total]
    diffuse = []
    for ear, name in enumerate(("left", "right")):
        a = signal.lfilter(LOWPASS_B, LOWPASS_A, direct[ear])
        for delay, g in zip(ALLPASS[name], ALLPASS_GAINS):
            a = allpass(a, delay, g)
        diffuse.append(a)
    late = [np.concatenate([np.zeros(20), a[:-20]]) for a in diffuse]
    return np.array([direct[0] + diffuse[0] + 0.7 * late[1], direct[1] + diffuse[1] + 0.7 * late[0]])


def check_case(name, channels, settings, tolerance=1e-5):
    got = run_probe(channels, settings)
    want = reference(channels, settings)
    error = np.max(np.abs(got - want))
    scale = np.max(np.abs(want))
    print(f"{name}: max error {error:.2e} (output peak {scale:.3f})")
    if not error <= tolerance:
        failures.append(f"{name}: max error {error:.3g} > {tolerance}")
    return got


def impulse(channel, at, blocks):
    x = np.zeros((6, blocks * N))
    x[channel, at] = 1.0
    return x


plain = [(0, 0, 0)] * 6
names = ["L", "R", "C", "LFE", "Ls", "Rs"]
# Each main channel's impulse gives that speaker's filter pair over two blocks, plus the diffuse path.
for ch in (L, R, C, LS, RS):
    out = check_case(f"impulse on {names[ch]}", impulse(ch, 0, 6), plain)
    pair = FILTER_PAIR[ch]
    for ear in (0, 1):
        head = out[ear, :40] - TAPS[2 * pair + ear, :40]  # the diffuse part is still tiny here
        if np.max(np.abs(head)) > 0.02:
            failures.append(f"impulse on {names[ch]}: ear {ear} does not start with the filter's taps")

# LFE: nothing with the surround option off; through the front pair at unity with it on; other
# option values clamp to 0 or 1.
for option in (0, 1, 5, -1):
    out = check_case(f"impulse on LFE, surround option {option}", impulse(LFE, 300, 6), [(option, 0, 0)] * 6)
    if option <= 0 and np.max(np.abs(out)) != 0:
        failures.append(f"LFE with option {option} is heard")

# Up-mixed centre: mode 0 through the centre filters; a non-zero mode folds it into the front pair,
# its delayed part (123 samples, carried across the block boundary) in opposite signs.
check_case("up-mixed centre, mode 0", impulse(C, 450, 6), [(0, 1, 0)] * 6)
check_case("up-mixed centre, mode 2", impulse(C, 450, 6), [(0, 1, 2)] * 6)
check_case("multichannel centre, mode 2", impulse(C, 450, 6), [(0, 0, 2)] * 6)

# Noise on every channel with the settings changing between blocks: after non-folding blocks the
# next folding block takes its first 123 delayed samples from the last folding block.
rng = np.random.default_rng(7)
noise = rng.uniform(-0.5, 0.5, (6, 10 * N))
settings = [(1, 1, 1), (1, 0, 1), (0, 1, 0), (0, 1, 3), (1, 1, 3), (0, 0, 0), (1, 1, 1), (0, 1, 1), (1, 0, 0),
            (0, 0, 0)]
check_case("noise, settings changing per block", noise, settings)

finish()
