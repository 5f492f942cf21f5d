#!/usr/bin/env python3
"""sysfx_render's command line: every block runs, sample forms are kept (integer blocks on the
file's own samples, float blocks in float), a block switched off passes the file exactly, and bad
arguments fail with a clear message.

Usage: sysfx_render_cli_test.py SYSFX_RENDER
"""
import os
import resource
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

from checks import check, finish
from wav_files import pcm_format, riff_wave, write_sparse_wav

RENDER = sys.argv[1]
TMP = tempfile.mkdtemp()


def run(*args):
    return subprocess.run([RENDER] + [str(a) for a in args], capture_output=True, text=True)


def write(name, rate, data):
    path = os.path.join(TMP, name)
    wavfile.write(path, rate, data)
    return path


out = os.path.join(TMP, "out.wav")
t = np.arange(4410) / 44100
tone = 0.4 * np.sin(2 * np.pi * 440 * t)
stereo = np.stack([tone, -tone], 1)
forms = {"16": (stereo * 32767).astype(np.int16), "32": (stereo * 2**31).astype(np.int32),
         "float": stereo.astype(np.float32)}
for name, data in forms.items():
    src = write(f"in{name}.wav", 44100, data)
    for block in ("speaker-eq", "highpass", "biquad", "eq", "reverb", "dynamics", "capture-filter"):
        result = run(block, src, out)
        check(result.returncode == 0, f"{block} on {name}: {result.stderr.strip()}")
        if result.returncode != 0:
            continue
        rate, got = wavfile.read(out)
        integer_block = block in ("speaker-eq", "highpass", "dynamics")
        want_dtype = data.dtype if integer_block else np.float32
        check(rate == 44100 and got.dtype == want_dtype and got.shape == data.shape,
              f"{block} on {name}: {rate} Hz {got.dtype} {got.shape}")

# switched off: the file passes exactly
src = write("in16.wav", 44100, forms["16"])
for block, key in (("highpass", "PKEY_SysFx_GfxValue0=0"), ("dynamics", "PKEY_SysFx_LfxValueD=0"),
                   ("eq", "PKEY_Eq_Bands0to2=0x00282828"), ("reverb", "PKEY_Env_EnableVolume=0")):
    result = run(block, "--set", key, src, out)
    check(result.returncode == 0, f"{block} off: {result.stderr.strip()}")
    if result.returncode == 0:
        got = wavfile.read(out)[1]
        want = forms["16"] if block in ("highpass", "dynamics") else forms["16"].astype(np.float32) / 32768
        check(np.array_equal(got, want), f"{block} off: output differs from input")

# the fold-down: six channels to two
six = write("six.wav", 48000, np.tile(tone[:, None], (1, 6)).astype(np.float32))
result = run("fold-down", six, out)
check(result.returncode == 0 and wavfile.read(out)[1].shape == (len(tone), 2), f"fold-down: {result.stderr}")

# the virtual speaker: 5 (L, R, C, Ls, Rs) or 6 (L, R, C, LFE, Ls, Rs) channels to stereo
rng = np.random.default_rng(3)
six_data = (0.2 * rng.standard_normal((3000, 6))).astype(np.float32)
L, R, C, LFE, LS, RS = (six_data[:, i].astype(float) for i in range(6))
mixdown = {  # table 1, preset 0: the plain mix-down, the LFE on both fronts
    6: (six_data, np.stack([0.5 * (L + LFE) + 0.353515625 * C + 0.5 * LS, 0.5 * (R + LFE) + 0.353515625 * C + 0.5 * RS], 1)),
    5: (six_data[:, [0, 1, 2, 4, 5]], np.stack([0.5 * L + 0.353515625 * C + 0.5 * LS, 0.5 * R + 0.353515625 * C + 0.5 * RS], 1)),
}
for channels, (data, want) in mixdown.items():
    result = run("virtual-speaker", "--set", "PKEY_SysFx_VirtualSpeaker=0x80000001", write(f"vs{channels}.wav", 48000, data), out)
    got = wavfile.read(out)[1] if result.returncode == 0 else None
    check(got is not None and got.shape == want.shape and np.max(np.abs(got - want)) < 1e-6,
          f"virtual-speaker mix-down from {channels} channels: {result.stderr.strip()}")
# the key's enable clear: the object's plain fold-down
result = run("virtual-speaker", "--set", "PKEY_SysFx_VirtualSpeaker=0", write("vs6.wav", 48000, six_data), out)
want = np.stack([L + 0.707 * C + 0.707 * LS, R + 0.707 * C + 0.707 * RS], 1)
check(result.returncode == 0 and np.max(np.abs(wavfile.read(out)[1] - want)) < 1e-6, "virtual-speaker off: not the fold-down")
# the default preset: a surround impulse lands on its own side
for channel, side in ((4, 0), (5, 1)):
    impulse = np.zeros((2048, 6), np.float32)
    impulse[100, channel] = 0.5
    result = run("virtual-speaker", write("impulse.wav", 48000, impulse), out)
    got = wavfile.read(out)[1] if result.returncode == 0 else np.zeros((1, 2))
    energy = np.sum(got.astype(float) ** 2, 0)
    check(got.shape == (2048, 2) and energy[side] > 2 * energy[1 - side],
          f"virtual-speaker: an impulse on channel {channel} gives ear energies {energy}")
result = run("virtual-speaker", write("vs32k.wav", 32000, six_data), out)
check(result.returncode == 0 and "no preset 1 in table 0 at 32000 Hz" in result.stderr,
      f"virtual-speaker at 32000 Hz: {result.returncode} {result.stderr.strip()}")

# the pitch shifter: channels 0 and 1 five semitones up, the third untouched
t48 = np.arange(48000) / 48000
three = np.stack([0.4 * np.sin(2 * np.pi * 1000 * t48)] * 3, 1).astype(np.float32)
src3 = write("three.wav", 48000, three)
result = run("pitch", "--set", f"PKEY_SysFx_PitchShift={0x80000000 | 11}", src3, out)
got = wavfile.read(out)[1] if result.returncode == 0 else np.zeros((48000, 3), np.float32)
peak = np.argmax(np.abs(np.fft.rfft(got[-16384:, 0] * np.hanning(16384)))) * 48000 / 16384
check(abs(peak - 1000 * 2 ** (5 / 12)) < 48000 / 2048 and np.array_equal(got[:, 2], three[:, 2]),
      f"pitch +5: {peak:.1f} Hz, {result.stderr.strip()}")
for key in ("0x80000006", "0x0000000B"):  # 0 semitones, enable clear: the shifter does not run
    result = run("pitch", "--set", f"PKEY_SysFx_PitchShift={key}", src3, out)
    check(result.returncode == 0 and np.array_equal(wavfile.read(out)[1], three), f"pitch {key}: the file does not pass")

# a blob from a file equals the same bytes in hex
table = np.zeros(61, np.int32)
table[0], table[1:6] = 1, [1, 0, 1000, 200, 6]
blob = os.path.join(TMP, "table.bin")
table.tofile(blob)
a = run("speaker-eq", "--set", f"PKEY_DriverEq_Left={blob}", src, out)
got_file = wavfile.read(out)[1] if a.returncode == 0 else None
b = run("speaker-eq", "--set", f"PKEY_DriverEq_Left={table.tobytes().hex()}", src, out)
check(a.returncode == 0 and b.returncode == 0 and np.array_equal(got_file, wavfile.read(out)[1])
      and not np.array_equal(got_file, forms["16"]), "speaker-eq: blob from a file differs from hex")

# matrix: a centre tone lands in the centre of the six channels; the file's own channel count
# serves without --channels; a key without bit 31 passes the pair, widened with silence.
t48 = np.arange(48000) / 48000
tone48 = 0.3 * np.sin(2 * np.pi * 1000 * t48)
centre = write("centre.wav", 48000, np.stack([tone48, tone48], 1).astype(np.float32))
result = run("matrix", "--channels", "6", centre, out)
check(result.returncode == 0, f"matrix: {result.stderr.strip()}")
if result.returncode == 0:
    got = wavfile.read(out)[1]
    level = np.sqrt(np.mean(got[24000:].astype(np.float64) ** 2, 0)) + 1e-12
    check(got.shape == (48000, 6) and got.dtype == np.float32
          and 20 * np.log10(level[2] / np.max(np.delete(level, 2))) >= 25, f"matrix: centre tone gives {level}")
six_in = write("six_in.wav", 48000, np.pad(np.stack([tone48, tone48], 1), ((0, 0), (0, 4))).astype(np.float32))
result = run("matrix", six_in, out)
check(result.returncode == 0 and wavfile.read(out)[1].shape == (48000, 6), f"matrix on 6 channels: {result.stderr}")
result = run("matrix", "--channels", "8", "--set", "PKEY_MatrixDecoder_Config=0x00600000", centre, out)
if result.returncode == 0:
    got = wavfile.read(out)[1]
    check(got.shape == (48000, 8) and np.array_equal(got[:, :2], np.stack([tone48, tone48], 1).astype(np.float32))
          and not got[:, 2:].any(), "matrix off: the pair is not passed unchanged")
else:
    check(False, f"matrix off: {result.stderr.strip()}")

# chain: 16-bit in and out, the first block silent, the level with every module off that of its
# input stage; keys all without bit 31 pass the file.
src48 = write("in48.wav", 48000, (np.stack([tone48, 0.5 * tone48], 1) * 32767).astype(np.int16))
result = run("chain", src48, out)
check(result.returncode == 0, f"chain: {result.stderr.strip()}")
if result.returncode == 0:
    got = wavfile.read(out)[1]
    want = wavfile.read(src48)[1].astype(np.float64) * 0.421691894
    check(got.dtype == np.int16 and got.shape == (48000, 2) and not got[:480].any()
          and np.max(np.abs(got[480:] - want[480:])) <= 1.01, "chain: not the first block silent and then the fixed gain")
result = run("chain", "--set", "PKEY_PostChain_Stage2=1", "--set", "PKEY_SysFx_GfxMode=3", src48, out)
check(result.returncode == 0 and np.array_equal(wavfile.read(out)[1], wavfile.read(src48)[1]),
      f"chain off: output differs from input {result.stderr.strip()}")
result = run("chain", "--set", "PKEY_PostChain_Stage2=0x80000000", src48, out)
check(result.returncode == 0 and np.max(np.abs(wavfile.read(out)[1][480:].astype(np.float64)
                                           - wavfile.read(src48)[1][480:] * 0.421691894)) > 100,
      "chain: the side filter of PKEY_PostChain_Stage2 changes nothing")

mono = write("mono.wav", 48000, tone.astype(np.float32))
empty = write("empty.wav", 44100, np.zeros((0, 2), np.int16))
one_frame = write("one_frame.wav", 44100, forms["16"][:1])


def raw(name, chunks):
    path = os.path.join(TMP, name)
    with open(path, "wb") as f:
        f.write(riff_wave(chunks))
    return path


far_chunk = raw("far_chunk.wav", [(b"LIST", b"info", 0xFFFFFFF8), (b"fmt ", pcm_format(2, 44100)), (b"data", bytes(400))])
huge_rate = raw("huge_rate.wav", [(b"fmt ", pcm_format(6, 4000000000)), (b"data", bytes(1200))])
one_hz, khz = write("one_hz.wav", 1, forms["16"][:20]), write("khz.wav", 1000, forms["16"][:200])
errors = [
    (["nosuch", src, out], "unknown block"),
    (["eq", "--set", "PKEY_Nothing=1", src, out], "unknown setting key"),
    (["eq", "--set", "PKEY_Eq_Bands0to2=-1", src, out], "32-bit unsigned"),
    # numbers as headphone_render reads them: decimal, or hexadecimal after 0x; no sign, no space
    (["eq", "--set", "PKEY_Eq_Bands0to2=+5", src, out], "32-bit unsigned"),
    (["eq", "--set", "PKEY_Eq_Bands0to2= 5", src, out], "32-bit unsigned"),
    (["eq", "--set", "PKEY_Eq_Bands0to2=0x", src, out], "32-bit unsigned"),
    (["eq", "--set", "PKEY_Eq_Bands0to2=4294967296", src, out], "32-bit unsigned"),
    (["matrix", "--channels", "+6", centre, out], "--channels takes"),
    (["matrix", "--channels", " 6", centre, out], "--channels takes"),
    (["eq", "--set", "PKEY_Eq_Bands0to2", src, out], "NAME=VALUE"),
    (["speaker-eq", "--set", "PKEY_DriverEq_Left=00ff", src, out], "244"),
    (["speaker-eq", "--set", "PKEY_DriverEq_Left=/no/such/file", src, out], "neither hex"),
    (["speaker-eq", "--set", "PKEY_DriverEq_Left=" + TMP, src, out], "neither hex"),
    (["biquad", "--set", "PKEY_SysFx_Biquad=0200000000000000", src, out], "shorter"),
    (["dynamics", "--set", "PKEY_SysFx_LfxBlob=00", src, out], "36"),
    (["eq", os.path.join(TMP, "missing.wav"), out], "cannot open"),
    (["matrix", "--channels", "3", centre, out], "4, 5, 6 or 8"),
    (["matrix", "--channels", "x", centre, out], "--channels takes"),
    (["matrix", "--channels", "4", six_in, out], "more than the 4"),
    (["eq", empty, out], "the data chunk holds 0 bytes, not one frame of 4"),
    (["eq", far_chunk, out], "the chunk 'LIST' at byte 12 claims 4294967288 bytes; the file holds"),
    (["virtual-speaker", huge_rate, out], "a rate of 4000000000 Hz"),
    # a block that refuses the stream names the channels and rate it got
    (["eq", one_hz, out], "eq: 2 channels at 1 Hz; the equaliser takes 1 to 8 channels at rates above 2000 Hz"),
    (["eq", khz, out], "eq: 2 channels at 1000 Hz; the equaliser takes 1 to 8 channels at rates above 2000 Hz"),
    (["reverb", one_hz, out], "reverb: 2 channels at 1 Hz; the reverb takes 2 to 8 channels at 1000 to 192000 Hz"),
    (["reverb", mono, out], "reverb: 1 channels at 48000 Hz; the reverb takes 2 to 8 channels at 1000 to 192000 Hz"),
    (["capture-filter", mono, out], "capture-filter: 1 channels at 48000 Hz; the capture filter takes 2 or more channels"),
    (["fold-down", src, out], "fold-down: 2 channels at 44100 Hz; the fold-down takes 4, 6 or 8 channels"),
    (["virtual-speaker", src, out], "virtual-speaker: 2 channels at 44100 Hz; the virtual speaker takes 5 or 6 channels"),
    (["chain", centre, out],
     "chain: 32-bit samples, 2 channels at 48000 Hz; the module chain takes 16-bit PCM with 1 or 2 channels"),
    # an endless device is no WAV file, which shows in its first bytes
    (["eq", "/dev/zero", out], "/dev/zero is not a RIFF WAVE file"),
    # an output small enough to stay in stdio's buffer fails only at the close
    (["eq", one_frame, "/dev/full"], "cannot write /dev/full"),
    (["highpass", one_frame, "/dev/full"], "cannot write /dev/full"),
]
for args, text in errors:
    result = run(*args)
    check(result.returncode != 0 and text in result.stderr, f"{args}: rc {result.returncode}, {result.stderr.strip()}")
# A file that ends inside its data chunk runs as far as it goes, and the user hears of it.
with open(src, "rb") as f:
    head = f.read(44 + 1000 * 4)
cut = os.path.join(TMP, "cut.wav")
with open(cut, "wb") as f:
    f.write(head)
result = run("eq", cut, out)
check(result.returncode == 0 and "read 1000 of the 4410 frames its data chunk claims" in result.stderr
      and wavfile.read(out)[1].shape == (1000, 2), f"eq on a cut file: {result.returncode} {result.stderr.strip()}")

# A file that cannot be mapped (a pipe) is read as it comes, to the same output; the cut one too,
# with the same note.
for source in (src, cut):
    result = run("eq", source, out)
    from_file = open(out, "rb").read() if result.returncode == 0 else None
    with open(source, "rb") as f:
        piped = subprocess.run(["sh", "-c", 'cat | "$0" eq /dev/stdin "$1"', RENDER, out], stdin=f, capture_output=True,
                               text=True)
    check(piped.returncode == 0 and from_file == open(out, "rb").read()
          and piped.stderr.replace("/dev/stdin", source) == result.stderr,
          f"eq on {source} through a pipe: {piped.returncode} {piped.stderr.strip()}")

# A chunk of an odd size is followed by a pad byte, before the format as before the data; the eq
# block switched off passes the frames as they are.
samples = forms["16"].tobytes()
for name, chunks in [("before the format", [(b"LIST", bytes(17)), (b"fmt ", pcm_format(2, 44100)), (b"data", samples)]),
                     ("before the data", [(b"fmt ", pcm_format(2, 44100)), (b"LIST", bytes(17)), (b"data", samples)])]:
    odd = raw("odd_chunk.wav", chunks)
    result = run("eq", "--set", "PKEY_Eq_Bands0to2=0", odd, out)
    check(result.returncode == 0 and np.array_equal(wavfile.read(out)[1], forms["16"].astype(np.float32) / 32768),
          f"odd-sized chunk {name}: {result.returncode} {result.stderr.strip()}")

# Memory that runs out is named as such, not an abort: 200 MB of samples, as float 400 MB, in 400 MB.
sparse = os.path.join(TMP, "sparse.wav")
write_sparse_wav(sparse, 200 << 20)
result = subprocess.run([RENDER, "eq", sparse, out], capture_output=True, text=True,
                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20)))
check(result.returncode == 1 and result.stderr == "sysfx_render: out of memory\n",
      f"out of memory: rc {result.returncode}, {result.stderr[-200:]!r}")

# A leading 0 does not make a number octal: 0300 Hz is 300 Hz (not 192), and 08 is eight.
cutoffs = {}
for value in ("0300", "300", "192"):
    result = run("highpass", "--set", "PKEY_SysFx_GfxValue0=1", "--set", f"PKEY_SysFx_GfxValue1={value}", src, out)
    check(result.returncode == 0, f"highpass at {value} Hz: {result.stderr.strip()}")
    cutoffs[value] = wavfile.read(out)[1] if result.returncode == 0 else None
if all(v is not None for v in cutoffs.values()):
    check(np.array_equal(cutoffs["0300"], cutoffs["300"]) and not np.array_equal(cutoffs["0300"], cutoffs["192"]),
          "highpass: 0300 is not read as 300")
result = run("matrix", "--channels", "08", centre, out)
check(result.returncode == 0 and wavfile.read(out)[1].shape == (48000, 8), f"matrix --channels 08: {result.stderr.strip()}")
result = run("eq", "--set", "PKEY_Eq_Bands0to2=08", src, out)
check(result.returncode == 0, f"eq with a setting of 08: {result.stderr.strip()}")

result = run("--help")
check(result.returncode == 0 and "fold-down" in result.stderr, "--help lists no blocks")

finish("sysfx_render runs every block and refuses bad arguments clearly")
