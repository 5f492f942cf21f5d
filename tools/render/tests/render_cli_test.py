"""The render harness from the command line: formats in, stereo out, clear errors."""
import fcntl
import os
import resource
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

import numpy as np

from checks import check, finish
from wav_files import pcm_format, rf64_wave, riff_wave, write_sparse_wav, write_wav

RENDER = sys.argv[1]


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_rate,codec_name",
                          "-of", "default=nw=1", path], capture_output=True, text=True, check=True).stdout
    return dict(line.split("=") for line in out.split())


def decode(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, 2)


def run(*args):
    return subprocess.run([RENDER, *args], capture_output=True, text=True)


def pipe_into(command, pieces, apart=False):
    """(status, stdout, stderr) of the command run with a pipe as its standard input, the pieces
    (bytes, or a count of zero bytes) written into it in order: the first, which the pipe must hold,
    before the command starts, the rest as it reads; apart, each once the command has taken all
    before it, so that no read takes bytes of two. A 1 MiB pipe takes gigabytes in few writes."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 1 << 20)
    zeros = memoryview(bytes(1 << 20))

    def write(piece):
        data = memoryview(piece) if isinstance(piece, bytes) else None
        left = len(piece) if data is not None else piece
        while left:
            left -= os.write(write_end, data[len(data) - left:] if data is not None else zeros[:min(left, len(zeros))])

    def queued():
        return struct.unpack("i", fcntl.ioctl(write_end, termios.FIONREAD, b"\0" * 4))[0]

    write(pieces[0])
    proc = subprocess.Popen(command, stdin=read_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(read_end)

    def feed():
        try:
            for piece in pieces[1:]:
                while apart and proc.poll() is None and queued():
                    time.sleep(0.01)
                write(piece)
        except BrokenPipeError:
            pass  # the command has stopped reading
        finally:
            os.close(write_end)

    feeder = threading.Thread(target=feed)
    feeder.start()
    out, err = proc.communicate()
    feeder.join()
    return proc.returncode, out, err.decode()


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
    seven_hz = os.path.join(tmp, "7hz.wav")
    write_wav(seven_hz, np.full((20, 2), 0.1), rate=7)
    junk = os.path.join(tmp, "junk.wav")
    with open(junk, "wb") as f:
        f.write(b"not a wave file at all")

    def saved(name, data):
        """A file of these bytes."""
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def raw_wav(name, chunks):
        """A RIFF WAVE file of the given (id, body) chunks, in that order."""
        return saved(name, riff_wave(chunks))

    pcm_fmt = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
    pcm_tail = bytes.fromhex("000000001000800000aa00389b71")

    def extensible(valid_bits, sub_format):
        return struct.pack("<HHIIHHHHI", 0xFFFE, 2, 48000, 192000, 4, 16, 22, valid_bits, 3) + sub_format

    samples = b"\1\0\2\0" * 100
    empty = raw_wav("empty.wav", [(b"fmt ", pcm_fmt), (b"data", b"")])
    partial = raw_wav("partial.wav", [(b"fmt ", pcm_fmt), (b"data", b"\1\2\3")])
    data_first = raw_wav("data_first.wav", [(b"data", samples), (b"fmt ", pcm_fmt)])
    fake_pcm = raw_wav("fake_pcm.wav", [(b"fmt ", extensible(16, b"\1\0" + bytes(14))), (b"data", samples)])
    no_valid = raw_wav("no_valid.wav", [(b"fmt ", extensible(0, b"\1\0" + pcm_tail)), (b"data", samples)])
    wide_valid = raw_wav("wide_valid.wav", [(b"fmt ", extensible(24, b"\1\0" + pcm_tail)), (b"data", samples)])
    far_chunk = raw_wav("far_chunk.wav", [(b"LIST", b"info", 0xFFFFFFF8), (b"fmt ", pcm_fmt), (b"data", samples)])
    huge_rate = raw_wav("huge_rate.wav", [(b"fmt ", pcm_format(2, 4000000000)), (b"data", samples)])
    no_ds64 = os.path.join(tmp, "no_ds64.wav")
    with open(no_ds64, "wb") as f:
        f.write(b"RF64" + riff_wave([(b"fmt ", pcm_fmt), (b"data", samples)])[4:])
    out = os.path.join(tmp, "x.wav")
    for args, needle in [(["--set", "PKEY_Nope=1", out], "unknown setting key"),
                         (["--set", "PKEY_Headphone_Surround=banana", out], "not a 32-bit"),
                         (["--set", "PKEY_Headphone_Surround=0x100000000", out], "not a 32-bit"),
                         (["--set", "PKEY_DriverEq_Left=1", out], "neither hex bytes nor a readable file"),
                         (["--bogus", out], "unknown option"),
                         (["--set", "PKEY_Headphone_Surround=+5", out], "not a 32-bit"),
                         (["--set", "PKEY_Headphone_Surround= 5", out], "not a 32-bit"),
                         (["--set", "PKEY_Headphone_Surround=0x", out], "not a 32-bit"),
                         (["--set", "PKEY_Headphone_Surround=0xG", out], "'0xG'"),
                         ([mono, out], "1 channels"), ([low, out], "44100 Hz"), ([junk, out], "not a RIFF"),
                         ([os.path.join(tmp, "missing.wav"), out], "cannot open"),
                         ([empty, out], "the data chunk holds 0 bytes"),
                         ([partial, out], "the data chunk holds 3 bytes, not one frame of 4"),
                         ([data_first, out], "the data chunk at byte 12 comes before any format chunk"),
                         ([fake_pcm, out], "unsupported sub-format {00000001-0000-0000-0000-000000000000}"),
                         ([no_valid, out], "0 valid bits in 16-bit samples"),
                         ([wide_valid, out], "24 valid bits in 16-bit samples"),
                         ([far_chunk, out], "the chunk 'LIST' at byte 12 claims 4294967288 bytes; the file holds"),
                         ([huge_rate, out], "a rate of 4000000000 Hz"),
                         # a rate the graph refuses is named as one, not as a channel count
                         (["--path", "sysfx", "--rate", "7", seven_hz, out],
                          "the local-effects object does not take 2 channels at 7 Hz into a device of 2 channels at 7 Hz"),
                         ([mono, "--path", "capture", "/dev/full"], "cannot write /dev/full"),
                         # an endless device is no WAV file, which shows in its first bytes
                         (["/dev/zero", out], "/dev/zero is not a RIFF WAVE file"),
                         (["/dev/urandom", out], "/dev/urandom is not a RIFF WAVE file"),
                         ([no_ds64, out], "an RF64 file that does not begin with a ds64 chunk of 28 bytes or more")]:
        r = run(*args)
        lines = r.stderr.strip().splitlines()
        check(r.returncode != 0 and len(lines) == 1 and needle in lines[0], f"{args}: rc {r.returncode}, {r.stderr!r}")

    # The data chunk as writers leave it: a file that ends inside it is rendered as far as it goes,
    # and the user hears of it; one that ends in part of a frame is rendered without that part, and
    # the user hears of it; a size of 0xFFFFFFFF (a streaming writer's, ffmpeg's into a pipe) runs to
    # the end of the file, with no note. RF64 states the size in its ds64 chunk. Chunks of an odd
    # size are followed by a pad byte. Each file as a file and through a pipe.
    whole = os.path.join(tmp, "whole.wav")
    write_wav(whole, np.stack([tone[:9600], tone[:9600]], axis=1))
    with open(whole, "rb") as f:
        whole_bytes = f.read()
    pcm_bytes = whole_bytes[44:]
    streamed = subprocess.run(["ffmpeg", "-v", "error", "-i", whole, "-f", "wav", "-"], capture_output=True,
                              check=True).stdout
    # what this case stands for: ffmpeg states no size it cannot know
    check(b"data\xff\xff\xff\xff" in streamed, "ffmpeg into a pipe states the data chunk's size")
    odd = "the data chunk holds 38402 bytes, not a whole number of frames of 4: the last 2 are left out"
    for name, data, frames, note in [
            ("cut", whole_bytes[:44 + 4800 * 4], 4800, "read 4800 of the 9600 frames its data chunk claims"),
            ("cut inside a frame", whole_bytes[:44 + 4800 * 4 + 2], 4800, "read 4800 of the 9600 frames its data chunk claims"),
            ("streamed by ffmpeg", streamed, 9600, None),
            ("streamed", riff_wave([(b"fmt ", pcm_fmt), (b"data", pcm_bytes, 0xFFFFFFFF)]), 9600, None),
            ("part of a frame", riff_wave([(b"fmt ", pcm_fmt), (b"data", pcm_bytes + b"\1\2")]), 9600, odd),
            ("streamed, part of a frame", riff_wave([(b"fmt ", pcm_fmt), (b"data", pcm_bytes + b"\1\2", 0xFFFFFFFF)]),
             9600, odd),
            ("RF64", rf64_wave([(b"fmt ", pcm_fmt), (b"data", pcm_bytes, 0xFFFFFFFF)], len(pcm_bytes)), 9600, None),
            ("RF64 cut", rf64_wave([(b"fmt ", pcm_fmt), (b"data", pcm_bytes, 0xFFFFFFFF)], 5 << 30), 9600,
             f"read 9600 of the {(5 << 30) // 4} frames its data chunk claims"),
            ("odd-sized chunk before the format", riff_wave([(b"LIST", bytes(17)), (b"fmt ", pcm_fmt), (b"data", pcm_bytes)]),
             9600, None),
            ("odd-sized chunk before the data", riff_wave([(b"fmt ", pcm_fmt), (b"LIST", bytes(17)), (b"data", pcm_bytes)]),
             9600, None)]:
        src, dst = os.path.join(tmp, "chunk_in.wav"), os.path.join(tmp, "chunk_out.wav")
        with open(src, "wb") as f:
            f.write(data)
        for source in ("file", "pipe"):
            case = f"{name}, from a {source}"
            r = run(src, dst) if source == "file" else subprocess.run([RENDER, "/dev/stdin", dst], input=data,
                                                                      capture_output=True)
            stderr = r.stderr if source == "file" else r.stderr.decode()
            notes = [line for line in stderr.splitlines() if "note:" in line]
            check(r.returncode == 0 and (notes == [] if note is None else len(notes) == 1 and note in notes[0]),
                  f"{case}: rc {r.returncode}, {stderr!r}")
            if r.returncode == 0:
                check(decode(dst).shape[0] == frames + 48000, f"{case}: {decode(dst).shape[0]} frames out")

    # A pipe is read to the end of the data chunk its header states, and no further: what follows
    # may never end. RF64 states that end in its ds64 chunk; one without a whole ds64 chunk is refused
    # as soon as its data chunk's header shows it, not read to the limit. One whose data chunk runs to
    # the end and never ends is refused at the limit the README states, and the memory it took is
    # given back.
    streamed_head = raw_wav("streamed_head.wav", [(b"fmt ", pcm_fmt), (b"data", b"", 0xFFFFFFFF)])
    rf64_bytes = rf64_wave([(b"fmt ", pcm_fmt), (b"data", pcm_bytes, 0xFFFFFFFF)], len(pcm_bytes))
    rf64 = saved("rf64.wav", rf64_bytes)
    no_ds64_head = saved("no_ds64_head.wav", b"RF64" + riff_wave([(b"fmt ", pcm_fmt), (b"data", b"", 0xFFFFFFFF)])[4:])
    # A ds64 chunk too short for the sizes: what follows it is no size.
    short_ds64_head = saved("short_ds64_head.wav", b"RF64" + riff_wave([(b"ds64", bytes(8)), (b"fmt ", pcm_fmt),
                                                                        (b"data", b"", 0xFFFFFFFF)])[4:])
    dst = os.path.join(tmp, "endless_out.wav")
    for name, head, status, needle in [("sized", whole, 0, None), ("RF64", rf64, 0, None),
                                       ("RF64 without ds64", no_ds64_head, 1,
                                        "/dev/stdin: an RF64 file that does not begin with a ds64 chunk"),
                                       ("RF64 with a short ds64", short_ds64_head, 1,
                                        "/dev/stdin: an RF64 file that does not begin with a ds64 chunk"),
                                       ("streamed", streamed_head, 1, "/dev/stdin: more than 2 GiB through a pipe")]:
        r = subprocess.run(["sh", "-c", 'cat "$1" /dev/zero | "$0" /dev/stdin "$2"', RENDER, head, dst], capture_output=True,
                           text=True)
        lines = r.stderr.strip().splitlines()
        check(r.returncode == status and (lines == [] if needle is None else len(lines) == 1 and needle in lines[0]),
              f"{name} WAV followed by endless bytes: rc {r.returncode}, {r.stderr!r}")
        if needle is None and r.returncode == 0:
            check(decode(dst).shape[0] == 9600 + 48000, f"{name} WAV followed by endless bytes: {decode(dst).shape[0]} frames")

    # What follows the data chunk on a pipe is left for whoever reads the pipe next, whether it
    # comes in the same read as the header or the header comes alone.
    after = np.random.default_rng(3).bytes(20000)
    for name, wav, header_bytes in [("RIFF", whole_bytes, 44), ("RF64", rf64_bytes, 80)]:
        for pieces, apart in [([wav + after], False), ([wav[:header_bytes], wav[header_bytes:] + after], True)]:
            case = f"{name} followed by other bytes, {'the header alone' if apart else 'in one write'}"
            status, rest, err = pipe_into(["sh", "-c", '"$0" /dev/stdin "$1" && cat', RENDER, dst], pieces, apart)
            check(status == 0 and err == "" and rest == after,
                  f"{case}: rc {status}, {err!r}, {len(rest)} bytes left of {len(after)}, the same: {rest == after}")
            if status == 0:
                check(decode(dst).shape[0] == 9600 + 48000, f"{case}: {decode(dst).shape[0]} frames out")

    # A pipe of the most it may hold, 2 GiB, is read whole; endless, it is refused (above). Its data
    # chunk runs to its end, as ffmpeg streams one; a chunk of zeros before the format fills it, so
    # that the frames, at its far end, are rendered in a moment: as from the file.
    tail = riff_wave([(b"fmt ", pcm_fmt), (b"data", pcm_bytes, 0xFFFFFFFF)])[12:]
    limit = 2 << 30
    filler = limit - 20 - len(tail)  # after the RIFF id and the filler's own header, 20 bytes
    head = b"RIFF" + struct.pack("<I", limit - 8) + b"WAVE" + b"JUNK" + struct.pack("<I", filler)
    assert len(head) + filler + len(tail) == limit and filler % 2 == 0  # no pad byte after it
    from_file, from_pipe = os.path.join(tmp, "limit_file.wav"), os.path.join(tmp, "limit_pipe.wav")
    r = run(whole, from_file)
    status, _, err = pipe_into([RENDER, "/dev/stdin", from_pipe], [head, filler, tail])
    check(r.returncode == 0 and status == 0 and err == "", f"a pipe of 2 GiB: rc {status}, {err!r}")
    if status == 0:
        with open(from_file, "rb") as a, open(from_pipe, "rb") as b:
            check(a.read() == b.read(), "a pipe of 2 GiB does not render as the file of its frames")

    # Memory that runs out is named as such, never an abort nor anything else: 200 MB of samples to
    # render in 400 MB; and at lower limits, where a thread of the simulated audio engine cannot
    # start, or memory runs out in the work such a thread does for the caller (the objects' lock),
    # on every graph path. An input larger than the limit cannot be mapped. The engine path's own
    # memory (its engine's, its stages', its output's) is no refusal of the stream's format: a
    # minute of 5.1 in 46 MB, amid the limits where it is what runs out (here, 40 to 52 MB).
    sparse = os.path.join(tmp, "sparse.wav")
    write_sparse_wav(sparse, 200 << 20)
    minute = os.path.join(tmp, "minute.wav")
    write_sparse_wav(minute, 60 * 48000 * 4)
    minute6 = os.path.join(tmp, "minute6.wav")
    write_sparse_wav(minute6, 30 * 48000 * 12, channels=6)
    c6 = os.path.join(tmp, "c6.wav")
    write_sparse_wav(c6, 60 * 48000 * 12, channels=6)
    busy = ["--set", "PKEY_Env_EnableVolume=0x80000000", "--set", "PKEY_Tyvorn_Config=0x80600730", "--set",
            "PKEY_SysFx_PitchShift=0x80000003"]
    oom = "out of memory"
    starved = [("sysfx", sparse, 400 << 10, [], oom),
               ("engine", sparse, 100 << 10, [], f"headphone_render: cannot read {sparse}: out of memory"),
               ("engine", c6, 46 << 10, [], "headphone_render: out of memory")]
    starved += [(path, minute6 if path == "digital" else minute, mb << 10, busy if path == "sysfx" else [], oom)
                for path in ("sysfx", "apo", "capture", "digital") for mb in (40, 50, 60)]
    for path, src_file, kb, settings, reason in starved:
        r = subprocess.run([RENDER, "--path", path, *settings, src_file, out], capture_output=True, text=True,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (kb << 10, kb << 10)))
        last = r.stderr.strip().splitlines()[-1:]
        # A whole line is the reason itself; a few words are what the reason must say.
        told = len(last) == 1 and (last[0] == reason if reason.startswith("headphone_render: ")
                                   else last[0].startswith("headphone_render: ") and reason in last[0])
        check(r.returncode == 1 and told, f"{path} in {kb} KB: rc {r.returncode}, {r.stderr[-200:]!r}")

    # Each path says what it takes when it refuses a file.
    def channels_file(channels):
        path = os.path.join(tmp, f"channels_{channels}.wav")
        data = np.zeros((9600, channels))
        data[:, :2] = tone[:9600, None]
        write_wav(path, data)
        return path

    for path, channels, needle in [("engine", 8, "8 channels; the engine path takes 2 to 6 channels"),
                                   ("driver", 1, "1 channels; the driver path takes 2 to 6 channels"),
                                   ("apo", 3, "3 channels; the apo path takes 2, 4, 6 or 8 channels"),
                                   ("apo", 1, "1 channels; the apo path takes 2, 4, 6 or 8 channels"),
                                   ("sysfx", 8, "8 channels; the sysfx path takes 2 to 6 channels"),
                                   ("digital", 2, "2 channels; the digital path takes 7.1 or 5.1 (8 or 6 channels)"),
                                   ("mic", 3, "3 channels; the mic path takes mono or stereo")]:
        r = run("--path", path, channels_file(channels), out)
        check(r.returncode == 1 and needle in r.stderr, f"{path} with {channels} channels: rc {r.returncode}, {r.stderr!r}")
    r = run("--path", "apo", low, out)
    check(r.returncode == 1 and "44100 Hz; the apo path takes 48000 Hz only" in r.stderr, f"apo at 44100 Hz: {r.stderr!r}")

    # The apo path takes 8 channels, as the processing object does, and plays their first six: the
    # back pair changes nothing.
    rng = np.random.default_rng(5)
    six_in, eight_in = os.path.join(tmp, "apo6.wav"), os.path.join(tmp, "apo8.wav")
    first_six = 0.1 * rng.standard_normal((9600, 6))
    write_wav(six_in, first_six)
    write_wav(eight_in, np.concatenate([first_six, 0.1 * rng.standard_normal((9600, 2))], axis=1))
    apo_out = {}
    for name, src in (("6", six_in), ("8", eight_in)):
        dst = os.path.join(tmp, f"apo_out_{name}.wav")
        r = run("--path", "apo", "--set", "PKEY_Headphone_Surround=1", src, dst)
        check(r.returncode == 0, f"apo path with {name} channels: {r.stderr}")
        apo_out[name] = decode(dst) if r.returncode == 0 else None
    if all(v is not None for v in apo_out.values()):
        check(np.array_equal(apo_out["6"], apo_out["8"]), "apo path: 8 channels do not play as their first six")

    # Numbers are decimal or 0x hexadecimal: 020 is twenty (surround on, low bits 4), not octal
    # sixteen (low bits 0, surround off).
    src = os.path.join(tmp, "short.wav")
    write_wav(src, np.stack([tone[:9600], tone[:9600]], axis=1))
    rendered = {}
    for value in ["020", "20", "0x10"]:
        dst = os.path.join(tmp, f"surround_{value}.wav")
        r = run("--set", f"PKEY_Headphone_Surround={value}", src, dst)
        check(r.returncode == 0, f"Surround={value}: {r.stderr}")
        rendered[value] = decode(dst) if r.returncode == 0 else None
    if all(v is not None for v in rendered.values()):
        check(np.array_equal(rendered["020"], rendered["20"]), "020 is not read as decimal twenty")
        check(not np.array_equal(rendered["020"], rendered["0x10"]), "020 is read as octal")

finish()
