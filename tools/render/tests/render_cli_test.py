"""The render harness from the command line: formats in, stereo out, clear errors."""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RENDER = sys.argv[1]
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def write_wav(path, data, rate=48000, bits=16, fmt="int", extensible=False):
    """data: frames x channels floats in -1..1."""
    frames, channels = data.shape
    if fmt == "float":
        payload, tag = data.astype("<f4").tobytes(), 3
    elif bits == 24:
        ints = np.round(data * 8388607).astype("<i4")
        payload, tag = b"".join(int(v).to_bytes(4, "little", signed=True)[:3] for v in ints.ravel()), 1
    else:
        scale = {16: 32767, 32: 2147483647}[bits]
        payload, tag = np.round(data * scale).astype({16: "<i2", 32: "<i4"}[bits]).tobytes(), 1
    block = channels * bits // 8
    if extensible:
        sub = struct.pack("<H", tag) + bytes.fromhex("000000001000800000aa00389b71")
        fmt_chunk = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22, bits,
                                (1 << channels) - 1) + sub
    else:
        fmt_chunk = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk + b"data" + struct.pack("<I", len(payload)) + payload
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_rate,codec_name",
                          "-of", "default=nw=1", path], capture_output=True, text=True, check=True).stdout
    return dict(line.split("=") for line in out.split())


def decode(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, 2)


def run(*args):
    return subprocess.run([RENDER, *args], capture_output=True, text=True)


with tempfile.TemporaryDirectory() as tmp:
    demo = os.path.join(tmp, "demo.wav")
    r = run("--set", "PKEY_Headphone_Surround=1", "--set", "PKEY_Headphone_Upmix=1", demo)
    check(r.returncode == 0, f"demo render failed: {r.stderr}")
    info = probe(demo)
    check(info.get("channels") == "2" and info.get("sample_rate") == "48000", f"demo format {info}")
    audio = decode(demo)
    check(np.sqrt(np.mean(audio ** 2)) > 1e-3, "the demo is silent")
    check(audio.shape[0] == 8 * 48000, f"demo length {audio.shape[0]}: seven seconds and a one-second tail")

    t = np.arange(48000) / 48000.0
    tone = 0.4 * np.sin(2 * np.pi * 440 * t)
    for channels, bits, fmt, ext in [(2, 16, "int", False), (6, 16, "int", True), (4, 24, "int", False),
                                     (3, 32, "int", True), (5, 32, "float", False), (6, 32, "float", True)]:
        name = f"{channels}ch {bits}-bit {fmt}{' extensible' if ext else ''}"
        src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
        data = np.zeros((len(t), channels))
        data[:, 0] = tone
        data[:, 1] = tone
        write_wav(src, data, bits=bits, fmt=fmt, extensible=ext)
        r = run("--set", "PKEY_Headphone_Surround=0", src, dst)
        check(r.returncode == 0, f"{name}: {r.stderr}")
        if r.returncode != 0:
            continue
        out = decode(dst)
        check(probe(dst).get("channels") == "2", f"{name}: not stereo")
        check(out.shape[0] == len(t) + 48000, f"{name}: {out.shape[0]} frames")
        # Effect off: the downmix of L and R alone is the tone at -6 dB, one block late.
        expected = np.concatenate([np.zeros(512), tone * 10 ** (-6 / 20), np.zeros(48000 - 512)])
        check(np.max(np.abs(out[:, 0] - expected)) < 2e-3, f"{name}: not the delayed downmix "
              f"(max error {np.max(np.abs(out[:, 0] - expected)):.4g})")

    mono = os.path.join(tmp, "mono.wav")
    write_wav(mono, tone.reshape(-1, 1))
    low = os.path.join(tmp, "44k.wav")
    write_wav(low, np.stack([tone, tone], axis=1), rate=44100)
    junk = os.path.join(tmp, "junk.wav")
    with open(junk, "wb") as f:
        f.write(b"not a wave file at all")
    out = os.path.join(tmp, "x.wav")
    for args, needle in [(["--set", "PKEY_Nope=1", out], "unknown setting key"),
                         (["--set", "PKEY_Headphone_Surround=banana", out], "not a 32-bit"),
                         (["--set", "PKEY_Headphone_Surround=0x100000000", out], "not a 32-bit"),
                         (["--set", "PKEY_DriverEq_Left=1", out], "does not hold a DWORD"),
                         (["--bogus", out], "unknown option"),
                         ([mono, out], "channels"), ([low, out], "48000"), ([junk, out], "not a RIFF"),
                         ([os.path.join(tmp, "missing.wav"), out], "cannot open")]:
        r = run(*args)
        lines = r.stderr.strip().splitlines()
        check(r.returncode != 0 and len(lines) == 1 and needle in lines[0], f"{args}: rc {r.returncode}, {r.stderr!r}")

for f in failures:
    print(f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
