#!/usr/bin/python3
"""Runs every harness on fixed inputs and settings and lists the outputs' SHA-256 sums, so a change
that must not alter behaviour can be checked byte for byte against the build before it.

  scripts/harness-outputs.py BUILD_DIR OUT_DIR      writes OUT_DIR/*.out and OUT_DIR/SHA256SUMS
  scripts/harness-outputs.py --compare DIR_A DIR_B  exits 1 and names each output that differs

Inputs are made here, the same on every machine, and written by the tests' WAV writer (so the
script runs on Debian's Python, which carries numpy). Outputs of the paths that run the
processor-dispatched primitives are the same only on machines of one level.
"""
import hashlib
import math
import os
import struct
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from wav_files import write_wav  # noqa: E402

RATE = 48000

ENGINE_SETTINGS = [
    "PKEY_Headphone_Surround=1", "PKEY_Headphone_Upmix=1",
    "PKEY_Headphone_BassEnhance=0x0401", "PKEY_Headphone_VoiceClarity=0x0201",
    "PKEY_Eq_Bands0to2=0x80161A14", "PKEY_Eq_Bands3to6=0x10121416", "PKEY_Eq_Bands7to9=0x001A1A1A",
    "PKEY_Env_EnableVolume=0x80000000", "PKEY_Env_DryWet=0x3A983A98",
    "PKEY_Env_RoomDamp=0x6CCB2CCC", "PKEY_Env_DelayGain=0x00005998",
]
SYSFX_SETTINGS = ENGINE_SETTINGS + [
    "PKEY_SysFx_PitchShift=0x80000003", "PKEY_Tyvorn_Config=0x80600730",
]


def signal(channels, frames, rate=RATE, seed=1, sounding=None):
    """A tone per channel (its own frequency) with a little deterministic noise; channels from
    `sounding` on stay silent."""
    state = seed
    samples = []
    for n in range(frames):
        for c in range(channels):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state / 0x7FFFFFFF - 0.5) * 0.02
            value = 0.3 * math.sin(2 * math.pi * (110 + 97 * c) * n / rate) + noise
            samples.append(value if sounding is None or c < sounding else 0.0)
    return np.array(samples).reshape(frames, channels)


def runs(build, inputs):
    """(name, argv, output file) of every run."""
    hr = os.path.join(build, "tools/render/headphone_render")
    sr = os.path.join(build, "tools/render/sysfx_render")
    se = os.path.join(build, "tools/encode/sysfx_encode")
    sets = lambda keys: [a for k in keys for a in ("--set", k)]
    out = []
    for path in ("engine", "driver", "apo", "sysfx"):
        out.append((f"hr-{path}-demo", [hr, "--path", path] + sets(ENGINE_SETTINGS if path != "sysfx" else SYSFX_SETTINGS)))
        for name in ("s16_2", "s16_6"):
            out.append((f"hr-{path}-{name}", [hr, "--path", path] + sets(ENGINE_SETTINGS) + [inputs[name]]))
    out.append(("hr-apo-f32_6", [hr, "--path", "apo"] + sets(ENGINE_SETTINGS[:4]) + [inputs["f32_6"]]))
    # The other sample forms, and a file that ends before its data chunk does, on each way of reading.
    for path in ("engine", "driver", "apo", "sysfx"):
        for name in ("s24_2", "s32_6", "cut_2") if path != "driver" else ("cut_2",):  # the driver's: 16-bit only
            out.append((f"hr-{path}-{name}", [hr, "--path", path] + sets(ENGINE_SETTINGS[:4]) + [inputs[name]]))
    out.append(("hr-digital-ac3-f32_6", [hr, "--path", "digital", "--codec", "ac3", inputs["f32_6"]]))
    out.append(("hr-capture-s24_2", [hr, "--path", "capture", inputs["s24_2"]]))
    out.append(("hr-sysfx-dev6", [hr, "--path", "sysfx", "--device-channels", "6",
                                  "--set", "PKEY_MatrixDecoder_Config=0x80600730", inputs["s16_6front"]]))
    out.append(("hr-sysfx-vspk", [hr, "--path", "sysfx", "--effect-support", "0x8",
                                  "--set", "PKEY_SysFx_VirtualSpeaker=0x80000000", inputs["s16_6"]]))
    for codec in ("ac3", "ca"):
        out.append((f"hr-digital-{codec}-demo", [hr, "--path", "digital", "--codec", codec]))
        out.append((f"hr-digital-{codec}-8", [hr, "--path", "digital", "--codec", codec, inputs["s16_8"]]))
    out.append(("hr-capture", [hr, "--path", "capture", "--set", "PKEY_SysFx_RecValue=0x80000000",
                               "--set", "PKEY_Eq_Bands0to2=0x80161A14", inputs["s16_2"]]))
    out.append(("hr-mic", [hr, "--path", "mic", inputs["s16_1"]]))
    blocks = {
        "speaker-eq": [], "highpass": ["PKEY_SysFx_GfxValue1=200", "PKEY_SysFx_GfxValue0=0x80000000"],
        "biquad": [], "eq": ENGINE_SETTINGS[4:7], "reverb": ENGINE_SETTINGS[7:11], "dynamics": [],
        "capture-filter": ["PKEY_SysFx_RecValue=0x80000000"], "fold-down": [],
        "virtual-speaker": ["PKEY_SysFx_VirtualSpeaker=0x80000001"], "pitch": ["PKEY_SysFx_PitchShift=0x80000005"],
        "chain": ["PKEY_PostChain_Stage2=1", "PKEY_SysFx_GfxMode=3"],
    }
    for block, keys in blocks.items():
        source = inputs["s16_6"] if block in ("fold-down", "virtual-speaker") else inputs["s16_2"]
        out.append((f"sr-{block}", [sr, block] + sets(keys) + [source]))
        if block not in ("fold-down", "virtual-speaker", "chain"):
            out.append((f"sr-{block}-f32", [sr, block] + sets(keys) + [inputs["f32_2"]]))
    for name in ("s24_2", "s32_6", "cut_2"):
        out.append((f"sr-eq-{name}", [sr, "eq"] + sets(ENGINE_SETTINGS[4:7]) + [inputs[name]]))
    out.append(("sr-chain-cut_2", [sr, "chain"] + sets(blocks["chain"]) + [inputs["cut_2"]]))  # 16-bit only
    out.append(("sr-matrix", [sr, "matrix", "--channels", "6", "--set", "PKEY_MatrixDecoder_Config=0x80600730",
                              inputs["s16_2"]]))
    for fmt in ("ac3", "ca"):
        out.append((f"se-{fmt}", [se, "--format", fmt, inputs["s16_6"]]))
        out.append((f"se-{fmt}-burst", [se, "--format", fmt, "--burst", inputs["s16_6"]]))
    out.append(("se-ac3-stereo", [se, "--format", "ac3", inputs["s16_2"]]))
    for fmt in ("ac3", "ca"):
        for name in ("s24_6", "f32_6", "cut_6"):
            out.append((f"se-{fmt}-{name}", [se, "--format", fmt, inputs[name]]))
    return out


def produce(build, dest):
    os.makedirs(dest, exist_ok=True)
    frames = RATE * 3 // 2
    # Stereo content in a 6-channel file (the front pair alone) is what the speakers path up-mixes.
    forms = {"s16_1": (1, 16, False, None), "s16_2": (2, 16, False, None), "s16_6": (6, 16, False, None),
             "s16_8": (8, 16, False, None), "f32_2": (2, 32, True, None), "f32_6": (6, 32, True, None),
             "s16_6front": (6, 16, False, 2), "s24_2": (2, 24, False, None), "s24_6": (6, 24, False, None),
             "s32_6": (6, 32, False, None)}
    inputs = {}
    for name, (channels, bits, is_float, sounding) in forms.items():
        inputs[name] = os.path.join(dest, f"in-{name}.wav")
        write_wav(inputs[name], signal(channels, frames, seed=len(inputs) + 1, sounding=sounding), bits=bits,
                  fmt="float" if is_float else "int")
    # Files cut short: the data chunk claims a second more than they hold.
    for name, source in (("cut_2", "s16_2"), ("cut_6", "s24_6")):
        data = bytearray(open(inputs[source], "rb").read())
        claimed = struct.unpack_from("<I", data, 40)[0] + RATE * struct.unpack_from("<H", data, 32)[0]
        struct.pack_into("<I", data, 40, claimed)
        inputs[name] = os.path.join(dest, f"in-{name}.wav")
        with open(inputs[name], "wb") as f:
            f.write(data)
    sums = []
    for name, argv in runs(build, inputs):
        target = os.path.join(dest, name + ".out")
        result = subprocess.run(argv + [target], capture_output=True)
        status = result.returncode
        with open(target, "ab") as f:  # a failed run still leaves a comparable record
            pass
        with open(target, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        sums.append(f"{digest}  {name} exit={status}")
        if status != 0:
            print(f"{name}: exit {status}: {result.stderr.decode(errors='replace').strip()}", file=sys.stderr)
    with open(os.path.join(dest, "SHA256SUMS"), "w") as f:
        f.write("\n".join(sums) + "\n")
    print(f"{len(sums)} outputs in {dest}/SHA256SUMS")


def compare(a, b):
    read = lambda d: dict((line.split("  ", 1)[1], line.split("  ", 1)[0]) for line in open(os.path.join(d, "SHA256SUMS")).read().splitlines())
    sa, sb = read(a), read(b)
    differ = sorted(k for k in sa.keys() | sb.keys() if sa.get(k) != sb.get(k))
    for k in differ:
        print(f"differs: {k}")
    print(f"{len(sa.keys() | sb.keys()) - len(differ)} of {len(sa.keys() | sb.keys())} outputs identical")
    return 1 if differ else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    produce(sys.argv[1], sys.argv[2])
