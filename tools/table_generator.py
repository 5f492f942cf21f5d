"""The command line every table generator in tools/ shares:

    GENERATOR OUT        write the table to OUT
    GENERATOR --check F  fail when F differs from what would be written

render() makes the whole text of the table; it may stop the generator with SystemExit when a design
rule fails, so --check also holds the committed table to the rules.
"""
import sys


def main(render, usage, argv=None):
    argv = sys.argv if argv is None else argv
    if len(argv) == 3 and argv[1] == "--check":
        try:
            with open(argv[2]) as f:
                committed = f.read()
        except OSError as e:
            raise SystemExit(f"cannot read {argv[2]}: {e.strerror}")
        if committed != render():
            raise SystemExit(f"{argv[2]} is not what {argv[0]} writes; run it again")
        return
    if len(argv) != 2 or argv[1].startswith("-"):
        raise SystemExit(usage)
    text = render()
    try:
        with open(argv[1], "w") as f:
            f.write(text)
    except OSError as e:
        raise SystemExit(f"cannot write {argv[1]}: {e.strerror}")
