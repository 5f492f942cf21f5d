"""Both encoders from the command line on a varied programme (tones, noise, silence, transients,
full scale, sweeps): ffmpeg's decoders with their strict checks and a second independent decoder
accept every frame, ffmpeg's IEC 61937 demuxer and muxer agree with the bursts, and every bit of
every AC-3 frame is accounted for.
    encode_streams_test.py SYSFX_ENCODE A52_PROBE [--seconds N]"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import ac3_frame_parser  # noqa: E402
from encode_programme import decode, decode_libdca, run, varied, within_range  # noqa: E402

from checks import check, finish
from wav_files import wav_data, write_wav

parser = argparse.ArgumentParser()
parser.add_argument("encode")
parser.add_argument("a52_probe")
parser.add_argument("--seconds", type=float, default=8)
args = parser.parse_args()


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bit_rate",
                          "-of", "default=nw=1", path], capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.split())


def agreement_db(a, b):
    """Worst channel's ratio of signal to the difference between two decoders' outputs, outside
    the full-scale parts whose subband samples pass the 24-bit range, where each decoder clips
    in its own way."""
    n = min(len(a), len(b))
    keep = within_range(n)
    worst = np.inf
    for c in range(a.shape[1]):
        x, y = a[:n, c][keep], b[:n, c][keep]
        power = np.sum(x ** 2)
        if power > 0:
            worst = min(worst, 10 * np.log10(power / max(np.sum((x - y) ** 2), 1e-30)))
    return worst


def encode(fmt, src, dst, burst=False):
    r = run(args.encode, "--format", fmt, *(["--burst"] if burst else []), src, dst)
    check(r.returncode == 0 and not r.stderr, f"sysfx_encode {fmt} {src}: {r.stderr.decode()}")
    return r.returncode == 0


def check_bursts(name, raw, burst_wav, fmt, tmp, frame_bytes, burst_bytes, pc, pd):
    data = wav_data(burst_wav)
    with open(raw, "rb") as f:
        frames = f.read()
    count = len(frames) // frame_bytes
    check(len(data) == count * burst_bytes, f"{name}: {len(data)} burst bytes for {count} frames")
    words = np.frombuffer(data, dtype="<u2")
    per = burst_bytes // 2
    for i in range(count):
        w = words[i * per:(i + 1) * per]
        if not check(list(w[:4]) == [0xF872, 0x4E1F, pc, pd], f"{name}: burst {i} preamble {list(map(hex, w[:4]))}"):
            break
        payload = w[4:].astype(">u2").tobytes()
        if not check(payload[:frame_bytes] == frames[i * frame_bytes:(i + 1) * frame_bytes]
                     and not any(payload[frame_bytes:]), f"{name}: burst {i} payload or padding"):
            break
    spdif = os.path.join(tmp, name + ".spdif")
    with open(spdif, "wb") as f:
        f.write(data)
    # ffmpeg's demuxer finds every burst and hands over our frames.
    demuxed = os.path.join(tmp, name + ".demuxed")
    r = run("ffmpeg", "-v", "error", "-f", "spdif", "-i", spdif, "-c", "copy", "-f", fmt, demuxed)
    check(r.returncode == 0 and not r.stderr, f"{name}: spdif demuxer: {r.stderr.decode()}")
    with open(demuxed, "rb") as f:
        payloads = f.read()
    step = frame_bytes + (frame_bytes & 1)  # the demuxer rounds the payload to whole words
    check(len(payloads) == count * step, f"{name}: demuxer gave {len(payloads)} bytes for {count} frames")
    check(all(payloads[i * step:i * step + frame_bytes] == frames[i * frame_bytes:(i + 1) * frame_bytes]
              for i in range(count)), f"{name}: demuxed payloads differ from the frames")
    # ffmpeg's muxer, fed our frames, gives our stream; for the core bursts the muxer's length
    # field counts the frame rounded to whole words (0x3F80) where ours counts its bits (0x3F78).
    muxed = os.path.join(tmp, name + ".muxed")
    r = run("ffmpeg", "-v", "error", "-f", fmt, "-i", raw, "-c", "copy", "-f", "spdif", muxed)
    check(r.returncode == 0 and not r.stderr, f"{name}: spdif muxer: {r.stderr.decode()}")
    with open(muxed, "rb") as f:
        theirs = np.frombuffer(f.read(), dtype="<u2").copy()
    check(len(theirs) == len(words), f"{name}: muxer wrote {len(theirs)} words, we {len(words)}")
    if len(theirs) == len(words):
        pd_words = theirs[3::per]
        if pc == 11:
            check(set(pd_words.tolist()) == {0x3F80}, f"{name}: muxer length fields {set(pd_words.tolist())}")
            theirs[3::per] = pd
        check(np.array_equal(theirs, words), f"{name}: the muxer's stream differs from ours")


with tempfile.TemporaryDirectory() as tmp:
    programme = varied(args.seconds)
    n = len(programme)
    src6, src2 = os.path.join(tmp, "in6.wav"), os.path.join(tmp, "in2.wav")
    write_wav(src6, programme, fmt="float")
    write_wav(src2, programme[:, :2], bits=16)

    for name, src, channels in (("ac3_51", src6, 6), ("ac3_20", src2, 2)):
        raw = os.path.join(tmp, name + ".ac3")
        if not encode("ac3", src, raw):
            continue
        frames = os.path.getsize(raw) // 2560
        check(os.path.getsize(raw) % 2560 == 0, f"{name}: not whole frames")
        check(frames == -(-(n + 256) // 1536), f"{name}: {frames} frames for {n} samples")
        info = probe(raw)
        check(info == {"codec_name": "ac3", "sample_rate": "48000", "channels": str(channels), "bit_rate": "640000"},
              f"{name}: ffprobe {info}")
        decoded, errors, rc = decode(raw, channels)
        check(rc == 0 and errors == "", f"{name}: ffmpeg reports {errors!r} (exit {rc})")
        check(len(decoded) == frames * 1536, f"{name}: ffmpeg decoded {len(decoded)} samples of {frames} frames")
        out = os.path.join(tmp, name + ".a52")
        r = subprocess.run([args.a52_probe, raw, out], capture_output=True, text=True)
        check(r.returncode == 0 and r.stdout.strip() == str(frames), f"{name}: liba52: {r.stderr} {r.stdout}")
        if r.returncode == 0:
            other = np.fromfile(out, dtype="<f4").reshape(-1, channels)
            # The decoders' dither of unallocated bins differs; everything else agrees.
            db = agreement_db(decoded, other)
            check(db > 30, f"{name}: liba52 and ffmpeg agree only to {db:.1f} dB")
        with open(raw, "rb") as f:
            data = f.read()
        try:
            summary = ac3_frame_parser.parse_stream(data)
            blocks = [blk for frame in summary for blk in frame["blocks"]]
            check(any(any(blk["blksw"]) for blk in blocks), f"{name}: no block switching on the transients")
            check(any(3 in blk["strategies"] for blk in blocks), f"{name}: no D45 exponents")
            check(any(blk["skip"] for blk in blocks), f"{name}: no skip field on the silence")
        except AssertionError as e:
            check(False, f"{name}: parser: {e}")
        burst = os.path.join(tmp, name + "_burst.wav")
        if encode("ac3", src, burst, burst=True):
            check_bursts(name, raw, burst, "ac3", tmp, 2560, 6144, 1, 0x5000)

    raw = os.path.join(tmp, "ca.dts")
    if encode("ca", src6, raw):
        frames = os.path.getsize(raw) // 2031
        check(os.path.getsize(raw) % 2031 == 0, "ca: not whole frames")
        check(frames == (n + 1023) // 512, f"ca: {frames} frames for {n} samples")
        info = probe(raw)
        check(info == {"codec_name": "dts", "sample_rate": "48000", "channels": "6", "bit_rate": "1536000"},
              f"ca: ffprobe {info}")
        decoded, errors, rc = decode(raw, 6)
        check(rc == 0 and errors == "", f"ca: ffmpeg reports {errors!r} (exit {rc})")
        check(len(decoded) == frames * 512, f"ca: ffmpeg decoded {len(decoded)} samples of {frames} frames")
        other, errors, rc = decode_libdca(raw)
        check(rc == 0 and f"{frames} frames decoded" in errors, f"ca: libdca: {errors}")
        check(len(other) == len(decoded), f"ca: libdca gave {len(other)} samples, ffmpeg {len(decoded)}")
        db = agreement_db(decoded, other)
        check(db > 40, f"ca: libdca and ffmpeg agree only to {db:.1f} dB")
        burst = os.path.join(tmp, "ca_burst.wav")
        if encode("ca", src6, burst, burst=True):
            check_bursts("ca", raw, burst, "dts", tmp, 2031, 2048, 11, 0x3F78)

finish("passed")
