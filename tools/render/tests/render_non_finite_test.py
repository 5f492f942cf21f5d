"""Float files carrying NaN and infinities through the harness's float paths: the engine path with
the room reverb on, and the processing object. The output is finite and, sample for sample, what
the same file with silence in their place gives."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

from checks import failures, finish
from wav_files import write_wav

RENDER = sys.argv[1]
SETTINGS = ["PKEY_Headphone_Surround=1", "PKEY_Headphone_SurroundOption=1", "PKEY_Headphone_BassEnhance=0x0801",
            "PKEY_Headphone_Upmix=1",
            # the "Club" environment
            "PKEY_Env_EnableVolume=0x80000000", "PKEY_Env_DryWet=0x3A983A98", "PKEY_Env_RoomDamp=0x6CCB2CCC",
            "PKEY_Env_DelayGain=0x00005998"]


def render(path, src, dst):
    args = [RENDER, "--path", path]
    for s in SETTINGS:
        args += ["--set", s]
    r = subprocess.run(args + [src, dst], capture_output=True, text=True)
    if r.returncode != 0:
        failures.append(f"{path} {src}: {r.stderr}")
        return None
    return wavfile.read(dst)[1]


rng = np.random.default_rng(3)
t = np.arange(48000) / 48000.0
with tempfile.TemporaryDirectory() as tmp:
    for name, channels, burst in [("NaN in C", 6, lambda b: b[:, 2:3].fill(np.nan)),
                                  ("NaN in LFE", 6, lambda b: b[:, 3:4].fill(np.nan)),
                                  ("infinities everywhere", 6, lambda b: b.__setitem__(slice(None), np.where(
                                      np.arange(b.size).reshape(b.shape) % 2, np.inf, -np.inf))),
                                  ("NaN in stereo", 2, lambda b: b.fill(np.nan))]:
        data = np.stack([0.3 * np.sin(2 * np.pi * (110 + 97 * c) * t) for c in range(channels)], axis=1)
        data += 0.02 * rng.standard_normal(data.shape)
        bad, silenced = data.copy(), data.copy()
        burst(bad[20000:20700])
        silenced[20000:20700][~np.isfinite(bad[20000:20700])] = 0.0
        src_bad, src_silenced = os.path.join(tmp, "bad.wav"), os.path.join(tmp, "silenced.wav")
        write_wav(src_bad, bad, fmt="float")
        write_wav(src_silenced, silenced, fmt="float")
        for path in ["engine", "apo"]:
            out = render(path, src_bad, os.path.join(tmp, "out_bad.wav"))
            ref = render(path, src_silenced, os.path.join(tmp, "out_silenced.wav"))
            if out is None or ref is None:
                continue
            if not np.all(np.isfinite(out)):
                failures.append(f"{path}, {name}: {np.sum(~np.isfinite(out))} samples not finite")
            elif not np.array_equal(out, ref):
                failures.append(f"{path}, {name}: differs from the file with silence in place "
                                f"(max {np.max(np.abs(out - ref)):.3g})")

finish()
