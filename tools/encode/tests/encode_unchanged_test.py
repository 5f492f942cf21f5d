"""The coherent-acoustics core's stream of an ordinary programme stays what it was: the programme
is made in integer arithmetic and the encoder's arithmetic does not depend on the processor (no
dispatched code, no contracted products, no library function but the exact ones), so a hash of
the stream stands for every byte of it. A change of the encoder that is meant to alter ordinary
streams writes the new hash here, with the reason in its commit.
    encode_unchanged_test.py SYSFX_ENCODE"""
import hashlib
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from encode_programme import ordinary, run  # noqa: E402

from checks import check, finish
from wav_files import write_wav

ENCODE = sys.argv[1]
CASES = [
    # programme, seconds, SHA-256 of the raw frames
    ("ordinary", 12, "a06b358f7cf2945f349e8bae4afba3ebbdef0db4f17c7a5fe8ad926a91d2e00a"),
]

with tempfile.TemporaryDirectory() as tmp:
    for name, seconds, expected in CASES:
        src, raw = os.path.join(tmp, name + ".wav"), os.path.join(tmp, name + ".dts")
        write_wav(src, ordinary(seconds) / 32767.0, bits=16)
        r = run(ENCODE, "--format", "ca", src, raw)
        if not check(r.returncode == 0, f"{name}: {r.stderr.decode()}"):
            continue
        with open(raw, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        print(f"{name}: {digest}")
        check(digest == expected, f"{name}: the stream changed ({digest}, was {expected})")

finish("the core's stream of an ordinary programme is unchanged")
