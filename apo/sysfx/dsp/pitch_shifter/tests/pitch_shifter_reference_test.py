"""The pitch shifter against numpy: its transform against numpy.fft.rfft(x) / 2048 (the forward
stages scale) and the inverse against the inverse DFT, in LSB; no sign flips at full scale; sines
shifted to f 2^(s/12) within one bin; and the latency, measured.

Usage: pitch_shifter_reference_test.py PROBE
"""
import subprocess
import sys

import numpy as np

from checks import failures, finish

PROBE = sys.argv[1]
RATE = 48000
BIN_HZ = RATE / 2048


def probe(args, data):
    return subprocess.run([PROBE] + args, input=data.tobytes(), capture_output=True, check=True).stdout


def forward(x):
    out = np.frombuffer(probe(["forward"], np.asarray(x, dtype=np.int16)), dtype=np.int16).astype(float)
    return out[0::2] + 1j * out[1::2]


def inverse(spectrum):
    pairs = np.empty(2 * len(spectrum), dtype=np.int16)
    pairs[0::2], pairs[1::2] = spectrum.real, spectrum.imag
    return np.frombuffer(probe(["inverse"], pairs), dtype=np.int16).astype(float)


rng = np.random.default_rng(5)
n = np.arange(2048)
hann = 0.5 * (1 - np.cos(2 * np.pi * n / 2048))
signals = {
    "noise at -20 dBFS": rng.normal(0, 3276, 2048),
    "noise at -6 dBFS": rng.normal(0, 8000, 2048),
    "windowed noise": rng.normal(0, 10000, 2048) * hann,
    "sines": 12000 * np.sin(2 * np.pi * 37.3 * n / 2048) + 9000 * np.cos(2 * np.pi * 301.1 * n / 2048),
    "windowed sine": 32767 * hann * np.sin(2 * np.pi * 100.5 * n / 2048),
    "impulse": np.where(n == 700, 20000, 0),
}
full_scale = {
    "full-scale square": np.where((n // 64) % 2 == 0, 32767, -32768),
    "full-scale DC": np.full(2048, -32768),
    "full-scale sine": 32767 * np.sin(2 * np.pi * 5 * n / 2048),
    "full-scale noise": np.where(rng.random(2048) < 0.5, 32767, -32768),
    "full-scale Nyquist": np.where(n % 2 == 0, 32767, -32768),
}


def as_int16(x):
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def sign_flips(got, want, threshold):
    return np.flatnonzero((np.abs(want) > threshold) & (np.sign(got) != np.sign(want)))


# Forward: against the exact DFT / 2048. The floor of every stage biases bin 0 most, where the
# biases of all five stages add up.
worst_dc, worst_other, medians = 0.0, 0.0, []
for name, x in {**signals, **full_scale}.items():
    x = as_int16(x)
    got, want = forward(x), np.fft.rfft(x.astype(float)) / 2048
    error = np.maximum(np.abs(got.real - want.real), np.abs(got.imag - want.imag))
    flips = [f"{part} of bin {k}" for part, g, w in (("re", got.real, want.real), ("im", got.imag, want.imag))
             for k in sign_flips(g, w, 256)]
    if flips:
        failures.append(f"forward, {name}: sign flips, {flips[:5]}")
    if name in signals:
        worst_dc, worst_other = max(worst_dc, error[0]), max(worst_other, np.max(error[1:]))
        medians.append(np.median(error))
    print(f"forward, {name}: error {error[0]:.2f} LSB at bin 0, {np.max(error[1:]):.2f} at most elsewhere, "
          f"median {np.median(error):.2f}")
print(f"forward transform against rfft / 2048: at most {worst_other:.2f} LSB (bin 0: {worst_dc:.2f}), "
      f"median {np.median(medians):.2f}")
if worst_other > 6 or worst_dc > 12:
    failures.append("forward transform off by more than a few LSB")

# Inverse: against the exact inverse DFT of the same 16-bit spectrum. It is unscaled, so the floor
# of its stages grows into a noise floor; their biases add up at the frame's first samples, where
# the shifter's synthesis window is 0.
# An impulse spreads over every bin at about 10 LSB, the worst case for those biases: reported only.
worst_rms, worst_inner = 0.0, 0.0
for name, x in signals.items():
    spectrum = np.round(np.fft.rfft(as_int16(x).astype(float)) / 2048)
    got, want = inverse(spectrum), np.fft.irfft(spectrum, 2048) * 2048
    error = got - np.clip(want, -32768, 32767)
    rms, inner = np.sqrt(np.mean(error ** 2)), np.max(np.abs(error[16:-16]))
    print(f"inverse, {name}: RMS error {rms:.1f} LSB, {inner:.0f} at most away from the first and last 16 samples")
    if name != "impulse":
        worst_rms, worst_inner = max(worst_rms, rms), max(worst_inner, inner)
print(f"inverse transform against the inverse DFT: RMS error {worst_rms:.1f} LSB at most, "
      f"{worst_inner:.0f} LSB at most away from the frame's first and last 16 samples")
if worst_rms > 48 or worst_inner > 160:
    failures.append("inverse transform off")
# Full scale, both ways: saturation, never a wrap to the other sign.
for name, x in full_scale.items():
    x = as_int16(x)
    back = inverse(forward(x))
    wrong = sign_flips(back[16:-16], x[16:-16].astype(float), 4096)
    if len(wrong):
        failures.append(f"inverse, {name}: sign flips at samples {wrong[:5] + 16}")


def shift(x, semitones, channels=1):
    out = probe(["shift", str(semitones), str(channels)], np.asarray(x, dtype=np.float32))
    return np.frombuffer(out, dtype=np.float32).astype(float)


def peak_frequency(x):
    """The strongest frequency of x, interpolated between the bins of a Hann-windowed transform."""
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    k = int(np.argmax(spectrum))
    a, b, c = np.log(spectrum[k - 1:k + 2])
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / len(x)


t = np.arange(RATE) / RATE
for f in (440.0, 1000.0, 3100.0):
    for s in (-6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6):
        out = shift(0.4 * np.sin(2 * np.pi * f * t), s)
        got, want = peak_frequency(out[-16384:]), f * 2 ** (s / 12)
        if abs(got - want) > BIN_HZ:
            failures.append(f"{f} Hz at {s:+d} semitones leaves at {got:.1f} Hz, not {want:.1f}")
    print(f"{f} Hz: shifted within one bin ({BIN_HZ:.1f} Hz) at -6..+6 semitones")

# Stereo: each channel on its own.
stereo = np.empty(2 * RATE)
stereo[0::2], stereo[1::2] = 0.3 * np.sin(2 * np.pi * 700 * t), 0.3 * np.sin(2 * np.pi * 1300 * t)
out = shift(stereo, 3, 2)
for channel, f in ((0, 700.0), (1, 1300.0)):
    got = peak_frequency(out[channel::2][-16384:])
    if abs(got - f * 2 ** 0.25) > BIN_HZ:
        failures.append(f"stereo channel {channel}: {got:.1f} Hz, not {f * 2 ** 0.25:.1f}")

# Latency: noise bursts through the shifter; the lag at which the output's envelope best follows
# the input's.
burst = np.repeat(rng.random(24) < 0.5, 4096).astype(float)
x = 0.3 * rng.standard_normal(len(burst)) * burst
for s in (-3, 2):
    y = shift(x, s)
    window = np.ones(256) / 256
    ex, ey = np.convolve(x ** 2, window, "same"), np.convolve(y ** 2, window, "same")
    lags = np.arange(0, 4096)
    scores = [np.dot(ex[:len(ex) - lag], ey[lag:]) for lag in lags]
    latency = int(lags[int(np.argmax(scores))])
    print(f"latency at {s:+d} semitones: {latency} samples ({1000 * latency / RATE:.1f} ms at {RATE} Hz)")
    if abs(latency - 2048) > 128:  # frames are resynthesised whole, so onsets smear over them
        failures.append(f"latency {latency} samples at {s:+d} semitones")

finish()
