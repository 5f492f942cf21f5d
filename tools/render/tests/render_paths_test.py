"""The engine path and the driver path of the render harness give the same output for the same
settings and input: the driver path plays the file through the whole simulated stack."""
import os
import subprocess
import sys
import tempfile

import numpy as np

from checks import failures, finish
from wav_files import write_wav

RENDER = sys.argv[1]

CLUB = ["PKEY_Env_EnableVolume=0x80000000", f"PKEY_Env_DryWet={(15000 << 16) | 15000:#x}",
        f"PKEY_Env_RoomDamp={(27851 << 16) | 11468:#x}", f"PKEY_Env_DelayGain={22936:#x}"]
ROCK = ["PKEY_Eq_Bands0to2=0x8018191a", "PKEY_Eq_Bands3to6=0x16131012", "PKEY_Eq_Bands7to9=0x001a1918"]
SETTINGS = {
    "defaults": [],
    "headphone effects on": ["PKEY_Headphone_Surround=1", "PKEY_Headphone_Upmix=0x0101",
                             "PKEY_Headphone_BassEnhance=0x0401", "PKEY_Headphone_VoiceClarity=0x0201",
                             "PKEY_Headphone_SurroundOption=1"],
    "effects off, surround option": ["PKEY_Headphone_Surround=0", "PKEY_Headphone_SurroundOption=1"],
    "equaliser preset": ROCK,
    "environment preset": CLUB,
    "everything": ["PKEY_Headphone_Surround=1", "PKEY_Headphone_Upmix=1"] + ROCK + CLUB,
}


def render(path, src, dst, settings):
    args = [RENDER, "--path", path]
    for s in settings:
        args += ["--set", s]
    return subprocess.run(args + [src, dst], capture_output=True, text=True)


rng = np.random.default_rng(6)
t = np.arange(72000) / 48000.0
with tempfile.TemporaryDirectory() as tmp:
    for channels in (2, 6):
        data = 0.05 * rng.standard_normal((len(t), channels))
        data[:, 0] += 0.3 * np.sin(2 * np.pi * 220 * t)
        data[:, channels - 1] += 0.3 * np.sin(2 * np.pi * 330 * t)
        src = os.path.join(tmp, f"in{channels}.wav")
        write_wav(src, data, extensible=channels == 6)
        for name, settings in SETTINGS.items():
            outs = {}
            for path in ("engine", "driver"):
                dst = os.path.join(tmp, f"{path}.wav")
                r = render(path, src, dst, settings)
                if r.returncode != 0:
                    failures.append(f"{channels} ch, {name}, {path} path: {r.stderr.strip()}")
                    break
                with open(dst, "rb") as f:
                    outs[path] = f.read()
            if len(outs) == 2 and outs["engine"] != outs["driver"]:
                failures.append(f"{channels} ch, {name}: the two paths differ")

    # What the driver does not take is refused with a reason.
    for bits, channels, expected in [(24, 2, "16-bit PCM"), (32, 6, "16-bit PCM")]:
        src = os.path.join(tmp, "odd.wav")
        write_wav(src, 0.1 * rng.standard_normal((4800, channels)), bits=bits)
        r = render("driver", src, os.path.join(tmp, "odd_out.wav"), [])
        if r.returncode == 0 or expected not in r.stderr:
            failures.append(f"{bits}-bit {channels} ch through the driver: {r.returncode} {r.stderr.strip()}")

finish("engine and driver paths agree")
