"""The processing object's path against the driver build's engine path: the same settings,
the same input, outputs within the rounding of the two builds' FFT and IIR routines."""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RENDER = sys.argv[1]
BOUND_LSB = float(sys.argv[2])  # in 16-bit steps
failures = []

SETTINGS = {
    "effect off": [],
    "surround, bass, voice": ["PKEY_Headphone_Surround=1", "PKEY_Headphone_BassEnhance=0x0801",
                              "PKEY_Headphone_VoiceClarity=0x0601", "PKEY_Headphone_SurroundOption=1"],
    "surround, up-mix": ["PKEY_Headphone_Surround=1", "PKEY_Headphone_Upmix=0x0101"],
}


def read(path):
    data = open(path, "rb").read()
    fmt = data.find(b"fmt ")
    tag = int.from_bytes(data[fmt + 8:fmt + 10], "little")
    pos = data.find(b"data")
    size = int.from_bytes(data[pos + 4:pos + 8], "little")
    raw = data[pos + 8:pos + 8 + size]
    if tag == 3 or tag == 0xFFFE and int.from_bytes(data[fmt + 22:fmt + 24], "little") == 32:
        return np.frombuffer(raw, "<f4").astype(np.float64)
    return np.frombuffer(raw, "<i2").astype(np.float64) / 32767.0


def render(path_kind, settings, source, out):
    args = [RENDER, "--path", path_kind]
    for s in settings:
        args += ["--set", s]
    args += ([source] if source else []) + [out]
    subprocess.run(args, check=True, capture_output=True)
    return read(out)


with tempfile.TemporaryDirectory() as tmp:
    # A stereo source, so the up-mix path is taken on both sides.
    t = np.arange(48000 * 3) / 48000.0
    stereo = np.stack([0.4 * np.sin(2 * np.pi * 330 * t), 0.3 * np.sin(2 * np.pi * 97 * t + 1)], axis=1)
    stereo_path = os.path.join(tmp, "stereo.wav")
    with wave.open(stereo_path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(np.round(stereo * 32767).astype("<i2").tobytes())
    worst = 0.0
    for name, settings in SETTINGS.items():
        for source in (None, stereo_path):
            driver = render("engine", settings, source, os.path.join(tmp, "engine.wav"))
            apo = render("apo", settings, source, os.path.join(tmp, "apo.wav"))
            if driver.shape != apo.shape:
                failures.append(f"{name}: lengths differ {driver.shape} {apo.shape}")
                continue
            # The driver writes 16-bit samples, truncated toward zero: compare in 16-bit steps.
            diff = np.max(np.abs(driver * 32767.0 - apo * 32767.0))
            worst = max(worst, diff)
            print(f"{name} ({'stereo file' if source else '5.1 demo'}): max difference {diff:.2f} LSB")
            if diff > BOUND_LSB:
                failures.append(f"{name}: {diff:.2f} LSB over the bound {BOUND_LSB}")
    print(f"worst difference {worst:.2f} LSB of 16 bits")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
