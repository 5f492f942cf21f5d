"""The command line every table generator in this folder shares. A generator makes its outputs in
memory, each a file of the tree (text or bytes):

    make_<what>.py            writes them where they are committed
    make_<what>.py --check    compares them with the committed files instead; exits non-zero naming
                              every file that differs

A generator may stop with SystemExit when a design rule fails, so --check also holds the committed
tables to the rules.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _bytes(content):
    return content.encode() if isinstance(content, str) else content


def main(outputs, usage, matches=None, argv=None):
    """outputs: {path from the tree root: function making the file's text or bytes}. matches(committed,
    made), on bytes, says whether a committed file is what was made; by default byte for byte."""
    argv = sys.argv if argv is None else argv
    check = argv[1:] == ["--check"]
    if not check and argv[1:]:
        raise SystemExit(usage)
    differ = []
    for relative, make in outputs.items():
        path = os.path.join(ROOT, relative)
        made = _bytes(make())
        if not check:
            with open(path, "wb") as f:
                f.write(made)
            print(f"wrote {relative}")
            continue
        try:
            with open(path, "rb") as f:
                committed = f.read()
        except OSError as e:
            raise SystemExit(f"cannot read {relative}: {e.strerror}")
        if not (matches or bytes.__eq__)(committed, made):
            differ.append(relative)
    if differ:
        raise SystemExit(f"not what {os.path.basename(argv[0])} makes: {', '.join(differ)}; run it again")
    if check:
        print(f"{', '.join(outputs)}: what {os.path.basename(argv[0])} makes")
