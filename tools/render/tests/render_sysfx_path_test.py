"""The sysfx path of the render harness: with only headphone keys set it gives the samples of the
apo path (the local-effects object hosts the headphone object and the global one copies); on a
device the headphone object does not take it passes the stream; what it cannot play is refused."""
import os
import subprocess
import sys
import tempfile

import numpy as np

from checks import failures, finish
from wav_files import read_wav, write_wav

RENDER = sys.argv[1]

SETTINGS = {
    "defaults": [],
    "headphone effects on": ["PKEY_Headphone_Surround=1", "PKEY_Headphone_Upmix=0x0101",
                             "PKEY_Headphone_BassEnhance=0x0401", "PKEY_Headphone_VoiceClarity=0x0201"],
}


def render(path, src, dst, settings=(), options=()):
    args = [RENDER, "--path", path, *options]
    for s in settings:
        args += ["--set", s]
    return subprocess.run(args + ([src] if src else []) + [dst], capture_output=True, text=True)


rng = np.random.default_rng(15)
with tempfile.TemporaryDirectory() as tmp:
    for channels in (2, 6):
        data = 0.2 * rng.standard_normal((24000, channels))
        src = os.path.join(tmp, f"in{channels}.wav")
        write_wav(src, data, extensible=channels == 6)
        for name, settings in SETTINGS.items():
            outs = {}
            for path in ("apo", "sysfx"):
                dst = os.path.join(tmp, f"{path}.wav")
                r = render(path, src, dst, settings)
                if r.returncode != 0:
                    failures.append(f"{channels} ch, {name}, {path}: {r.stderr.strip()}")
                    break
                with open(dst, "rb") as f:
                    outs[path] = f.read()
            if len(outs) == 2 and outs["apo"] != outs["sysfx"]:
                failures.append(f"{channels} ch, {name}: the sysfx path differs from the apo path")

    # Stereo devices at other rates: the headphone object is not hosted, both objects pass the
    # stream. A rate below 100 Hz has buffers of one frame.
    for rate in (44100, 50):
        src = os.path.join(tmp, f"in{rate}.wav")
        data = 0.5 * rng.standard_normal((rate * 3 // 10 + 17, 2))
        write_wav(src, data, rate=rate, fmt="float", bits=32)
        dst = os.path.join(tmp, f"out{rate}.wav")
        r = render("sysfx", src, dst, options=("--rate", str(rate)))
        if r.returncode != 0:
            failures.append(f"{rate} Hz: {r.returncode} {r.stderr.strip()}")
        else:
            got_rate, out = read_wav(dst)
            if got_rate != rate or out.shape[1] != 2 or not np.array_equal(out[: len(data)], data.astype(np.float32)):
                failures.append(f"{rate} Hz: the stream did not pass unchanged")

    # A 6-channel speakers device: the global object up-mixes stereo content (sound in the front
    # pair only) when the matrix key asks, the surround pair one 10 ms buffer behind; without the
    # key the other channels stay silent.
    src = os.path.join(tmp, "stereo.wav")
    stereo = np.zeros((9600, 6))
    stereo[:, :2] = 0.3 * rng.standard_normal((9600, 2))
    write_wav(src, stereo, extensible=True)
    for settings, upmixed in (([], False), (["PKEY_MatrixDecoder_Config=0x80600730"], True)):
        dst = os.path.join(tmp, "six.wav")
        r = render("sysfx", src, dst, settings, options=("--device-channels", "6"))
        if r.returncode != 0:
            failures.append(f"6 channels {settings}: {r.stderr.strip()}")
            continue
        rate, out = read_wav(dst)
        others = np.abs(out[:, [2, 4, 5]]).max(axis=0)  # centre and surround; the decoder leaves the LFE
        if out.shape[1] != 6 or (others > 0.01).all() != upmixed or (not upmixed and out[:, 2:].any()):
            failures.append(f"6 channels {settings}: peaks of the centre and surround channels {others}")
        if upmixed and (out[:480, 4:].any() or not out[480:960, 4:].any()):
            failures.append("6 channels: the surround pair does not start one buffer late")

    for options, src_rate, expect in [(("--rate", "44100"), 48000, "does not resample"),
                                      (("--device-channels", "9"), 48000, "1 to 8 channels"),
                                      (("--rate", "0"), 48000, "rate of 1 to 384000")]:
        src = os.path.join(tmp, "x.wav")
        write_wav(src, 0.1 * np.ones((480, 2)), rate=src_rate)
        r = render("sysfx", src, os.path.join(tmp, "y.wav"), options=options)
        if r.returncode == 0 or expect not in r.stderr:
            failures.append(f"{options}: expected a refusal naming '{expect}', got {r.returncode}: {r.stderr.strip()}")
    r = subprocess.run([RENDER, "--path", "apo", "--rate", "48000", os.path.join(tmp, "y.wav")], capture_output=True, text=True)
    if r.returncode == 0 or "sysfx path only" not in r.stderr:
        failures.append("--rate outside the sysfx path was not refused")

finish()
