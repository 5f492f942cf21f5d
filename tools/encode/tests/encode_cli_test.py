"""sysfx_encode from the command line: usage and input errors are reported, not encoded."""
import os
import resource
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from encode_programme import tones  # noqa: E402

from checks import failures, finish
from wav_files import pcm_format, riff_wave, write_sparse_wav, write_wav

ENCODE = sys.argv[1]

with tempfile.TemporaryDirectory() as tmp:
    def path(name):
        return os.path.join(tmp, name)

    write_wav(path("six.wav"), tones(0.1))
    write_wav(path("two.wav"), tones(0.1, channels=2))
    write_wav(path("four.wav"), tones(0.1, channels=4))
    write_wav(path("rate.wav"), tones(0.1), rate=44100)
    write_wav(path("one.wav"), tones(0.1)[:1])
    with open(path("six.wav"), "rb") as f:
        head = f.read(44 + 2400 * 12)
    with open(path("cut.wav"), "wb") as f:
        f.write(head)
    with open(path("six.wav"), "rb") as f:
        six_samples = f.read()[44:]
    with open(path("ragged.wav"), "wb") as f:
        f.write(riff_wave([(b"fmt ", pcm_format(6)), (b"data", six_samples + b"\1\2")]))
    with open(path("far_chunk.wav"), "wb") as f:
        f.write(riff_wave([(b"LIST", b"info", 0xFFFFFFF8), (b"fmt ", pcm_format(6)), (b"data", bytes(1200))]))
    with open(path("huge_rate.wav"), "wb") as f:
        f.write(riff_wave([(b"fmt ", pcm_format(6, 4000000000)), (b"data", bytes(1200))]))
    with open(path("junk.wav"), "wb") as f:
        f.write(b"RIFF\x00\x00\x00\x00WAVEjunk")
    cases = [
        # arguments, exit status, text in the error, output file written
        (["--format", "ac3", path("six.wav"), path("o")], 0, "", True),
        (["--format", "ac3", path("two.wav"), path("o")], 0, "", True),
        (["--format", "ca", "--burst", path("six.wav"), path("o")], 0, "", True),
        (["--format", "ca", path("two.wav"), path("o")], 1, "6 channels", False),
        (["--format", "ac3", path("four.wav"), path("o")], 1, "4 channels", False),
        (["--format", "ac3", path("rate.wav"), path("o")], 1, "44100 Hz", False),
        (["--format", "ac3", path("junk.wav"), path("o")], 1, "junk.wav", False),
        (["--format", "ac3", path("missing.wav"), path("o")], 1, "cannot open", False),
        (["--format", "ac3", path("cut.wav"), path("o")], 0, "read 2400 of the 4800 frames its data chunk claims", True),
        (["--format", "ac3", path("ragged.wav"), path("o")], 0, "not a whole number of frames of 12: the last 2 are left out",
         True),
        (["--format", "ac3", path("far_chunk.wav"), path("o")], 1, "the chunk 'LIST' at byte 12 claims 4294967288", False),
        (["--format", "ac3", path("huge_rate.wav"), path("o")], 1, "a rate of 4000000000 Hz", False),
        # an endless device is no WAV file, which shows in its first bytes
        (["--format", "ac3", "/dev/zero", path("o")], 1, "/dev/zero is not a RIFF WAVE file", False),
        (["--format", "mp3", path("six.wav"), path("o")], 2, "usage", False),
        (["--format", "ac3", "--fast", path("six.wav"), path("o")], 2, "unknown option --fast", False),
        (["--format", "ac3", path("six.wav")], 2, "usage", False),
        (["--format", "ac3", path("six.wav"), path("ro/o")], 1, "cannot write", False),
        # one frame, or one burst: outputs that stay in stdio's buffer until the close
        (["--format", "ac3", path("one.wav"), "/dev/full"], 1, "cannot write /dev/full", False),
        (["--format", "ac3", "--burst", path("one.wav"), "/dev/full"], 1, "cannot write /dev/full", False),
    ]
    for arguments, status, text, written in cases:
        if os.path.exists(path("o")):
            os.remove(path("o"))
        r = subprocess.run([ENCODE, *arguments], capture_output=True, text=True)
        name = " ".join(os.path.basename(a) for a in arguments)
        if r.returncode != status or text not in r.stderr:
            failures.append(f"{name}: exit {r.returncode}, {r.stderr.strip()!r}")
        if os.path.exists(path("o")) != written:
            failures.append(f"{name}: output {'missing' if written else 'written'}")
    # Memory that runs out is named as such, not an abort: 150 MB of samples and their bursts in 225 MB.
    write_sparse_wav(path("sparse.wav"), (150 << 20) // 12 * 12, channels=6)
    r = subprocess.run([ENCODE, "--format", "ac3", "--burst", path("sparse.wav"), path("o")], capture_output=True,
                       text=True, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (225 << 20, 225 << 20)))
    if r.returncode != 1 or r.stderr != "sysfx_encode: out of memory\n":
        failures.append(f"out of memory: exit {r.returncode}, {r.stderr[-200:]!r}")
    r = subprocess.run([ENCODE, "--format", "ac3", "--burst", path("two.wav"), path("b.wav")], capture_output=True)
    data = open(path("b.wav"), "rb").read()
    words = np.frombuffer(data[44:], dtype="<u2")
    if list(words[:5]) != [0xF872, 0x4E1F, 0x0001, 0x5000, 0x0B77] or any(words[1284:3072]) or len(words) % 3072:
        failures.append(f"burst layout: {list(map(hex, words[:5]))}, {len(words)} words")

finish("passed")
