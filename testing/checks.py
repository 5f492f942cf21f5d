"""The failures of a Python test, collected: check() notes a condition that does not hold and goes
on, so one run names every failure; finish() reports them and ends the run with its status."""
import sys

failures = []
_echo = False


def echo_checks():
    """From now on prints every check as it is made, "ok" or "FAIL" before its text."""
    global _echo
    _echo = True


def check(ok, text):
    """Notes text as a failure unless ok; returns ok, so a caller can skip what depends on it."""
    if _echo:
        print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)
    return ok


def finish(passed=None):
    """Prints every failure and exits with status 1 if there is one; otherwise prints passed."""
    if failures:
        for text in failures:
            print("FAIL:", text)
        sys.exit(f"{len(failures)} failed")
    if passed:
        print(passed)
