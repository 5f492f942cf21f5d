"""The processing object's path against the driver build's engine path: the same settings and
input, outputs within the rounding of the two builds' FFT and IIR routines.

Float sources isolate that rounding: on 16-bit input the driver's build also marks runs of exact
zeros (which the processing object's build does not), and voice clarity's choice of smoother can
turn on those marks. A multichannel source with up-mix on is not compared: the driver up-mixes
multichannel streams whose extra channels are silent, the processing object never does."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

from checks import failures, finish
from wav_files import write_wav

RENDER = sys.argv[1]

VOICE = ["PKEY_Headphone_Surround=1", "PKEY_Headphone_VoiceClarity=0x0601", "PKEY_Headphone_SurroundOption=1"]
BASS = ["PKEY_Headphone_BassEnhance=0x0801"]
UPMIX = ["PKEY_Headphone_Upmix=0x0101"]
# (name, source, settings, bounds in steps of 16 bits on the largest and on the rms difference).
#
# The bass cases' bounds are what the two builds' roundings of the bass enhancer produce, measured
# once on these sources. Its third-order low-passes at 100 Hz have recursive taps that sum to
# 2.2e-6 and 1.0e-5, so their single-precision rounding is lifted by up to 4.5e5 near DC; the
# driver's build runs them as a four-output look-ahead recursion (rounded look-ahead weights), the
# processing object's as a one-step recursion, and the two part by some 4 % of the enhancer's
# gain. Measured: rms 118.2 and 117.5, largest 424.8 and 714.8 (with bass off the same sources part
# by rms 0.1 and 1.2). The bounds, about 1.5 and 1.4 times the measured, let those roundings
# through and not a real fault: the processing object's bass gain 6 % off gives rms 203 and 213
# and largest 715 and 1006; its level half a step off (12 %) rms 325 to 400.
CASES = [
    ("effect off, 16-bit 5.1 demo", "demo", [], 3.0, 1.5),
    ("effect off, float stereo", "float2", [], 0.0, 0.0),
    ("surround, voice, LFE fold, float 5.1", "float51", VOICE, 1.0, 0.2),
    # Up-mixed content gives voice clarity more to weigh: the smoother it picks follows thresholds, so
    # the builds' different band-pass rounding can switch it a segment apart.
    ("surround, up-mix, voice, float stereo", "float2", VOICE + UPMIX, 20.0, 2.0),
    ("surround, bass 4.0, voice, LFE fold, float 5.1", "float51", VOICE + BASS, 600.0, 180.0),
    ("surround, up-mix, bass 4.0, voice, float stereo", "float2", VOICE + BASS + UPMIX, 1000.0, 180.0),
]


def read(path):
    _, data = wavfile.read(path)
    return data.astype(np.float64) / (32767.0 if data.dtype == np.int16 else 1.0)


def render(kind, settings, source, out):
    args = [RENDER, "--path", kind]
    for s in settings:
        args += ["--set", s]
    args += ([source] if source else []) + [out]
    subprocess.run(args, check=True, capture_output=True)
    return read(out)


with tempfile.TemporaryDirectory() as tmp:
    t = np.arange(48000 * 4) / 48000.0
    # Each channel its own tone, switched on and off, with a low bass tone for the enhancer.
    tones = [330, 97, 440, 50, 220, 150]
    surround = np.stack([0.4 * np.sin(2 * np.pi * f * t) * (np.sin(2 * np.pi * 0.5 * t + i) > 0)
                         for i, f in enumerate(tones)], axis=1)
    sources = {"demo": None, "float51": os.path.join(tmp, "f51.wav"), "float2": os.path.join(tmp, "f2.wav")}
    write_wav(sources["float51"], surround, fmt="float")
    write_wav(sources["float2"], surround[:, :2] + 0.3 * surround[:, 3:4], fmt="float")
    worst = 0.0
    for name, source, settings, bound, rms_bound in CASES:
        driver = render("engine", settings, sources[source], os.path.join(tmp, "engine.wav"))
        apo = render("apo", settings, sources[source], os.path.join(tmp, "apo.wav"))
        if driver.shape != apo.shape:
            failures.append(f"{name}: lengths differ {driver.shape} {apo.shape}")
            continue
        diff = np.max(np.abs(driver - apo)) * 32767.0
        rms = np.sqrt(np.mean((driver - apo) ** 2)) * 32767.0
        worst = max(worst, diff)
        print(f"{name}: max difference {diff:.3f} steps of 16 bits (bound {bound}), rms {rms:.3f} (bound {rms_bound})")
        if diff > bound:
            failures.append(f"{name}: {diff:.3f} over the bound {bound}")
        if rms > rms_bound:
            failures.append(f"{name}: rms {rms:.3f} over the bound {rms_bound}")
    print(f"worst difference {worst:.3f} steps of 16 bits")

finish()
