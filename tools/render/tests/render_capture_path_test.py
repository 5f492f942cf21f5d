"""The microphone paths of the render harness. Capture: the fixed filter against scipy's lfilter of
its stated section (clipped to -1..1), then the 2^n gain held to +-0.8, within 1e-6; mono and
other rates copied; the equaliser as the signal library's block runs it. Mic (no Brantel): unity
gains or the gain reduction, held to +-0.8. Refusals of what the paths cannot record."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter

from checks import failures, finish
from wav_files import read_wav, write_wav

RENDER, BLOCKS = sys.argv[1], sys.argv[2]

# w = x - 0.99169 w1 - 0.25732 w2; y = 1.5134 w + 0.74591 w1 - 0.01019 w2
FILTER_B = [1.5134, 0.74591, -0.01019]
FILTER_A = [1.0, 0.99169, 0.25732]


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def render(path, src, dst, settings=()):
    args = [RENDER, "--path", path]
    for s in settings:
        args += ["--set", s]
    return run(args + [src, dst])


def check_path(name, src, data, path, settings, reference, rate=48000):
    dst = src + "." + path + ".out.wav"
    r = render(path, src, dst, settings)
    if r.returncode != 0:
        failures.append(f"{name}: {r.stderr.strip()}")
        return
    out_rate, out = read_wav(dst)
    want = reference(data.astype(np.float32).astype(np.float64))
    if out_rate != rate or out.shape[1] != data.shape[1] or len(out) < len(data):
        failures.append(f"{name}: {out_rate} Hz, {out.shape} for {data.shape}")
        return
    err = np.max(np.abs(out[: len(data)] - want))
    if err > 1e-6:
        failures.append(f"{name}: off by {err:.3g}")


def filtered(x):
    return np.clip(lfilter(FILTER_B, FILTER_A, x, axis=0), -1.0, 1.0)


def gained(factor):
    return lambda x: np.clip(factor * x, -0.8, 0.8)


rng = np.random.default_rng(16)
with tempfile.TemporaryDirectory() as tmp:
    def wav(name, channels, rate=48000, scale=0.15):
        data = scale * rng.standard_normal((rate // 2, channels))
        path = os.path.join(tmp, name)
        write_wav(path, data, rate=rate, fmt="float")
        return path, data.astype(np.float32).astype(np.float64)

    stereo, sdata = wav("stereo.wav", 2)
    check_path("capture filter, gain 4", stereo, sdata, "capture",
          ["PKEY_SysFx_RecValue=1", "PKEY_SysFx_RecFrameScale=0x80000002"], lambda x: gained(4)(filtered(x)))
    check_path("capture gain 32 (n=9 held to 5)", stereo, sdata, "capture", ["PKEY_SysFx_RecFrameScale=0x80000009"], gained(32))
    s44, d44 = wav("stereo44.wav", 2, rate=44100, scale=0.3)
    check_path("capture filter at 44100 Hz", s44, d44, "capture", ["PKEY_SysFx_RecValue=1"], filtered, rate=44100)
    s32, d32 = wav("stereo32.wav", 2, rate=32000)
    check_path("capture filter at 32000 Hz: copied", s32, d32, "capture", ["PKEY_SysFx_RecValue=1"], lambda x: x, rate=32000)
    mono, mdata = wav("mono.wav", 1)
    check_path("capture mono: no filter, gain 2", mono, mdata, "capture",
          ["PKEY_SysFx_RecValue=1", "PKEY_SysFx_RecFrameScale=0x80000001"], gained(2))
    check_path("mic stereo", stereo, sdata, "mic", [], gained(1))
    check_path("mic mono, reduction", mono, mdata, "mic", ["PKEY_SysFx_MicValue=1"], gained(0.078125))

    # The equaliser (bands 7-9 at +6 dB) on a mono and a stereo recording: the signal library's block.
    eq = ["PKEY_Eq_Bands0to2=0x80141414", "PKEY_Eq_Bands3to6=0x14141414", "PKEY_Eq_Bands7to9=0x001A1A1A"]
    for src, data in ((mono, mdata), (stereo, sdata)):
        block = src + ".eq.wav"
        r = run([BLOCKS, "eq", *sum((["--set", s] for s in eq), []), src, block])
        r2 = render("capture", src, src + ".capture-eq.wav", eq)
        if r.returncode != 0 or r2.returncode != 0:
            failures.append(f"equaliser: {r.stderr.strip()} {r2.stderr.strip()}")
            continue
        _, want = read_wav(block)
        _, got = read_wav(src + ".capture-eq.wav")
        if not np.array_equal(got[: len(want)], want):
            failures.append(f"equaliser, {data.shape[1]} channels: the capture path differs from the block")
        if np.max(np.abs(got[: len(data)] - data)) < 0.01:
            failures.append("equaliser: the recording came through unchanged")

    # What the paths refuse, in one line each.
    six = os.path.join(tmp, "six.wav")
    write_wav(six, 0.1 * rng.standard_normal((4800, 6)), extensible=True)
    for path, args, expect in [("capture", [six], "6 channels; the capture path takes mono or stereo"), ("mic", [], "needs a recording"),
                               ("capture", [stereo, "--rate", "44100"], "sysfx path only")]:
        r = run([RENDER, "--path", path, *args, os.path.join(tmp, "x.wav")])
        if r.returncode == 0 or expect not in r.stderr:
            failures.append(f"{path} {args}: expected an error with '{expect}', got {r.returncode} '{r.stderr.strip()}'")

finish("capture and mic paths: filter, gain, equaliser and microphone gains agree")
