"""Test programmes for the encoders, written independently of them: 48 kHz, L R C LFE Ls Rs."""
import os
import subprocess

import numpy as np
import scipy.signal

from wav_files import wav_data

RATE = 48000
TONES = [440.0, 700.0, 1100.0, 60.0, 1700.0, 2900.0]  # one per channel, L R C LFE Ls Rs
LFE = 3


def band_noise(rng, seconds, channels=6, rms=0.1):
    """Independent noise per channel, 100 Hz..8 kHz (the LFE below 100 Hz)."""
    n = int(seconds * RATE)
    wide = scipy.signal.butter(4, [100, 8000], "bandpass", fs=RATE, output="sos")
    low = scipy.signal.butter(4, 100, "lowpass", fs=RATE, output="sos")
    out = np.zeros((n, channels))
    for c in range(channels):
        x = scipy.signal.sosfilt(low if c == LFE else wide, rng.standard_normal(n + 4800))[4800:]
        out[:, c] = rms * x / np.sqrt(np.mean(x ** 2))
    return out


def tones(seconds, channels=6, amplitude=0.25):
    t = np.arange(int(seconds * RATE)) / RATE
    return np.stack([amplitude * np.sin(2 * np.pi * TONES[c] * t) for c in range(channels)], axis=1)


CYCLE = 11 * RATE  # the varied programme's parts repeat with this period
FULL_SCALE = (7 * RATE, 9 * RATE)  # where in the cycle the full-scale part lies


def within_range(frames, margin=4096):
    """True for the samples of the varied programme outside its full-scale parts (with a margin
    for a decoder's delay), where decoders need not agree on how they clip."""
    position = np.arange(frames) % CYCLE
    return (position < FULL_SCALE[0]) | (position >= FULL_SCALE[1] + margin)


def varied(seconds, seed=1):
    """Tones, noise, silence, transients, full scale and sweeps in turn, repeated to the length."""
    rng = np.random.default_rng(seed)
    parts = []
    total = 0
    while total < seconds * RATE:
        t = np.arange(2 * RATE) / RATE
        clicks = np.zeros((2 * RATE, 6))
        for start in range(0, 2 * RATE, RATE // 10):
            burst = np.exp(-np.arange(2000) / 300.0) * np.sin(2 * np.pi * rng.uniform(200, 6000) * np.arange(2000) / RATE)
            clicks[start:start + 2000, :] += 0.8 * burst[:, None] * rng.uniform(0.2, 1.0, 6)
            clicks[start, :] = rng.choice([-1.0, 1.0], 6)
        full = np.stack([np.sin(2 * np.pi * 997 * t), np.sign(np.sin(2 * np.pi * 313 * t)),
                         np.clip(3 * np.sin(2 * np.pi * 120 * t), -1, 1), np.sin(2 * np.pi * 40 * t),
                         rng.uniform(-1, 1, len(t)), -np.sin(2 * np.pi * 5000 * t)], axis=1)
        sweep = scipy.signal.chirp(t, 20, t[-1], 20000, method="logarithmic")
        sweeps = 0.5 * np.stack([np.roll(sweep, 4000 * c) for c in range(6)], axis=1) + band_noise(rng, 2, rms=0.05)
        for part in (tones(2), band_noise(rng, 2), np.zeros((RATE, 6)), clicks, full, sweeps):
            parts.append(part)
            total += len(part)
    return np.clip(np.concatenate(parts)[: int(seconds * RATE)], -1.0, 1.0)


def sine_int(phase, period, amplitude):
    """amplitude x sin(2 pi phase / period) in integers by Bhaskara's rational form (within 0.2 %
    of a sine)."""
    phase = np.asarray(phase, dtype=np.int64) % period
    h = period // 2
    u = phase % h
    s = (amplitude * 16 * u * (h - u)) // (5 * h * h - 4 * u * (h - u))
    return np.where(phase < h, s, -s)


def white_int(n, seed):
    """n integers in -32768..32767 from a counter hash (splitmix64's finaliser)."""
    z = (np.arange(n, dtype=np.uint64) + np.uint64(seed) * np.uint64(0x100000001B3)) * np.uint64(0x9E3779B97F4A7C15)
    z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return ((z ^ (z >> np.uint64(31))) >> np.uint64(48)).astype(np.int64) - 32768


def ordinary(seconds):
    """An ordinary programme as 16-bit integers, made in integer arithmetic alone so that every
    machine writes the same samples (floating-point sines and filters may differ in their last bit
    with the processor): tones, noise, silence, decaying bursts, sweeps and loud tones over noise
    in one-second parts, every subband inside 24 bits."""
    full = 32767
    t = np.arange(RATE, dtype=np.int64)
    parts = []
    for p in range(6):
        part = np.zeros((RATE, 6), dtype=np.int64)
        for c in range(6):
            w = white_int(RATE + 3, 7 * p + c)
            noise = (w[3:] + w[2:-1] + w[1:-2] + w[:-3]) // 4  # mostly below 10 kHz
            if p == 0:  # -12 dBFS tones
                part[:, c] = sine_int(t * int(TONES[c]), RATE, full // 4)
            elif p == 1:  # noise, the LFE a low tone
                part[:, c] = noise // 4 if c != LFE else sine_int(t * 45, RATE, full // 3)
            elif p == 2:  # half a second of silence, then noise at -40 dBFS
                part[RATE // 2:, c] = noise[RATE // 2:] // 100
            elif p == 3:  # bursts every 100 ms, halving every 256 samples
                part[:, c] = sine_int(t * (500 + 900 * c), RATE, (full // 2) >> np.minimum(t % (RATE // 10) // 256, 40))
            elif p == 4:  # sweeps 20 Hz..16 kHz, offset per channel
                m = (t + 4000 * c) % RATE
                part[:, c] = sine_int(20 * m + (16000 - 20) * m * m // (2 * RATE), RATE, full // 3)
            else:  # -4 dBFS tones over noise
                part[:, c] = sine_int(t * (int(TONES[c]) + 37), RATE, full * 5 // 8) + noise // 16
        parts.append(part)
    return np.concatenate(parts * -(-int(seconds * RATE) // (6 * RATE)))[: int(seconds * RATE)]


def run(*args):
    return subprocess.run(list(args), capture_output=True)


def decode(path, channels, fmt=None, strict=True):
    """ffmpeg's decoder with its strict checks: (samples, stderr text, return code)."""
    args = ["ffmpeg", "-v", "error"]
    if strict:
        args += ["-err_detect", "crccheck+bitstream+buffer+explode+careful+compliant+aggressive"]
    if fmt:
        args += ["-f", fmt]
    r = run(*args, "-i", path, "-f", "f32le", "-")
    samples = np.frombuffer(r.stdout, dtype="<f4")
    return samples[: len(samples) // channels * channels].reshape(-1, channels).astype(float), r.stderr.decode(), r.returncode


def decode_libdca(path, channels=6):
    """libdca's decoder of the coherent-acoustics core, as float: (samples, stderr text, return
    code); no samples when it wrote no WAV file."""
    r = run("dcadec", "-o", "wav6", path)
    wav = path + ".libdca.wav"
    with open(wav, "wb") as f:
        f.write(r.stdout)
    try:
        samples = np.frombuffer(wav_data(wav), dtype="<f4")
    except AssertionError:
        samples = np.zeros(0, dtype="<f4")
    os.remove(wav)
    return samples[: len(samples) // channels * channels].reshape(-1, channels).astype(float), r.stderr.decode(), r.returncode


def align(reference, decoded, search=4096):
    """The delay of decoded behind reference, by cross-correlation over the whole signal."""
    n = min(len(reference), len(decoded) - search)
    corr = scipy.signal.correlate(decoded[: n + search], reference[:n], mode="valid")
    return int(np.argmax(np.abs(corr)))
