#!/usr/bin/env python3
"""The render global-effects object against references of its own.

- Correction filters against scipy: a speaker-equaliser table in the driver's class key, the
  first-order high-pass and biquad coefficients under the locked rate's key, run by the object on an
  impulse; the same items as scipy filters must give the same response within 1e-5. At 44.1 kHz the
  44100 key's coefficients apply, not the 48000 ones.
- A peaking item alone, by properties its design formulas do not enter: its gain at the centre,
  unity at DC and at half the rate.
- The up-mix of stereo content on six channels against the Python model of the matrix decoder: in
  buffers of 480 frames every channel 3 dB up and the surround pair one buffer late; in buffers of
  mixed sizes the front channels carry the decoded stream in order, silent only where the queues
  wait, and the surround pair that stream one locked buffer (480 frames) later, with no real-time
  work.

Usage: render_global_reference_test.py RENDER_GLOBAL_PROBE
"""
import struct
import subprocess
import sys

import numpy as np
from scipy import signal

import matrix_decoder_model as model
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

# A peaking item alone (no high-pass, no biquads): 10^(gain/20) at its centre, 1 at 0 Hz and at
# half the rate, whatever its bandwidth.
PEAKING = [(1, 0, 1000, 300, 6), (1, 0, 250, 100, -8), (1, 0, 9000, 1500, 3), (1, 0, 6000, 2000, -4)]
n = np.arange(FRAMES)
for rate in (48000, 44100):
    for left, right in (PEAKING[:2], PEAKING[2:]):
        out = subprocess.run([PROBE, str(rate), str(FRAMES), "0", items_arg([left]), items_arg([right])],
                             capture_output=True, text=True)
        if out.returncode != 0:
            failures.append(f"probe at {rate}: {out.stderr.strip()}")
            continue
        got = np.loadtxt(out.stdout.splitlines()) / IMPULSE
        for ch, (_, _, centre, _, gain) in enumerate((left, right)):
            level = {f: 20 * np.log10(abs(np.sum(got[:, ch] * np.exp(-2j * np.pi * f * n / rate))))
                     for f in (0, centre, rate / 2)}
            print(f"peaking {centre} Hz {gain:+d} dB at {rate}: {level[0]:.4f} dB at DC, {level[centre]:.4f} dB at "
                  f"the centre, {level[rate / 2]:.4f} dB at half the rate")
            if abs(level[centre] - gain) > 0.01 or abs(level[0]) > 0.01 or abs(level[rate / 2]) > 0.01:
                failures.append(f"peaking {centre} Hz {gain:+d} dB at {rate}: {level}")

# The up-mix of stereo content: a 6-channel speakers device, the key on with mode 3, parameter A 7,
# parameter B 3; at 48000 Hz on six channels the decoder's configuration is that with rate index 2
# and layout 7.
KEY, CONFIG, GAIN = 0x80600730, (3, 2, 7, 7, 3, 0, 0), np.float32(1.4142135)


def upmix(x, sizes):
    args = [PROBE, "upmix", "48000", "6", hex(KEY), ",".join(str(n) for n in sizes)]
    out = subprocess.run(args, input=x.astype("<f4").tobytes(), capture_output=True)
    if out.returncode != 0:
        failures.append(f"up-mix in buffers of {sizes[:3]}...: {out.stderr.decode().strip()}")
        return None
    return np.frombuffer(out.stdout, "<f4").reshape(-1, 6)


def decoded(x, block):
    """The model decoder on the whole stream in blocks of `block` frames, every channel 3 dB up."""
    y = x.astype(np.float32)
    decoder = model.Decoder()
    for start in range(0, len(y) - block + 1, block):
        decoder.run(CONFIG, y[start:start + block], 6)
    return y * GAIN


def stereo_content(frames, offset=0.0):
    f = np.arange(frames)
    x = np.zeros((frames, 6))
    x[:, 0] = 0.3 * np.sin(0.013 * f) + 0.1 * np.sin(0.31 * f) + offset
    x[:, 1] = 0.25 * np.sin(0.017 * f + 1.0) - 0.1 * np.sin(0.31 * f) + offset
    return x


# The model repeats the decoder's single-precision operations in their order (and the build
# contracts none into fused ones), so the two agree exactly; the bound, 8 float steps at full scale,
# leaves room only for a last bit of a library function, and a coefficient off in its third
# decimal is far outside it.
BOUND = 1e-6
x = stereo_content(6 * 480)
got = upmix(x, [480])
if got is not None:
    want = decoded(x, 480)
    want[480:, 4:] = want[:-480, 4:]  # the surround pair one buffer late
    want[:480, 4:] = 0
    err = np.max(np.abs(got - want))
    print(f"up-mix in buffers of 480: max difference {err:.2e} from the model (bound {BOUND})")
    if not err <= BOUND or np.max(np.abs(got[:, 2:])) < 0.01:
        failures.append(f"up-mix in buffers of 480: max difference {err:.2e} from the model")

# Whole decoder groups mixed with odd buffers: the sounding frames of the model's stream decoded in
# whole groups (its fronts are silent at first, as the decoder's are), placed one by one where the
# output's front channels sound (the queues' waits stay silent), with the surround pair a locked
# buffer later, are the whole output.
sizes = [480, 441, 480, 441, 441, 480, 480, 441, 441, 441, 480, 472] * 4
x = stereo_content(sum(sizes), 0.05)
got = upmix(x, sizes)
if got is not None:
    sounding = lambda y: np.flatnonzero(np.any(y[:, :4] != 0, axis=1))
    ref = decoded(x, 480)
    at, ref_at = sounding(got), sounding(ref)
    err = np.inf
    if len(x) // 2 < len(at) <= len(ref_at):
        want = np.zeros_like(got)
        want[at] = ref[ref_at[:len(at)]]
        want[480:, 4:] = want[:-480, 4:].copy()
        want[:480, 4:] = 0
        err = np.max(np.abs(got - want))
    print(f"up-mix in mixed buffers: {len(at)} sounding frames, max difference {err:.2e} from the model on every "
          "channel")
    if not err <= BOUND:
        failures.append(f"up-mix in mixed buffers: {len(at)} sounding frames of {len(ref_at)}, max difference {err:.2e}")

finish(f"render global correction filters match scipy at 48000 and 44100 Hz (largest difference {worst:.2e}); "
       "peaking items and the up-mix as expected")
