#!/usr/bin/python3
"""Writes the 16-bit module chain's filter tables (apo/sysfx/dsp/module_chain/module_chain_filters.inc):
the side filter of row 2, the input filter and the three side filters of row 3, and the resonator
sets of row 6, at 48000, 44100 and 32000 Hz.

Every designed value is a multiple of 2^-15 in -1..0.999969, as most of the chain's written-down
coefficients are (two of row 2's written-down taps are not; they are kept as written).
Our design rules:
- Each FIR is one analog target h(t), sampled at each rate (tap n = h(n / fs) / fs, so the
  response stays the same; the fast part below, shorter than a sample at the lower rates, is scaled
  to keep its DC gain), ending in a raised-cosine taper over the second half of its length.
  The target is a fast damped cosine A e^(-t/tau) cos(2 pi f t) plus a slow one that gives the
  filter its length; where the first taps are written down at 48000 Hz, the fast part is fitted
  through them exactly (after the slow part), so at 48000 Hz the whole filter is one smooth
  response. Where written-down taps exist, they are the taps, exactly.
- Row 2's side filter (88, 80, 57 taps; first taps at 48000 Hz 0.977294922, 0.439880401,
  0.160919204): a gentle low shelf, about +4 dB at low frequencies (0.2 dB and 1.7 dB less at
  44100 and 32000 Hz, where its first tap would reach 1).
- Row 3's input filter (35, 33, 25 taps; first three taps written down at each rate): the 48000 Hz
  taps' damped cosine and a small slow part; at 44100 and 32000 Hz the written-down taps lead.
- Row 3's side filters (47, 45, 33 taps; three of them, the room table names one): a direct tap and
  a decorrelating tail, longer and stronger for the larger rooms.
- No filter's gain rises far above that of the written-down taps: at most 2 dB above their own
  largest gain, at every rate (the side filters of row 3, which have none, stay below 1).
- Row 6's resonator sets (three resonant sections and the delay d1 each, twenty sets per rate):
  set 0 at 48000 Hz is written down. Every set at every rate places each section's pole at set 0's
  pole raised to the power 407 / d1 (its angle, the resonance, and its distance from the unit
  circle, the bandwidth, both scale with 407 / d1: the same Q), scales the input coefficients
  k1, k2 by the change of 1 - |pole| (the same peak gain) and keeps k0. Every pole lies inside the
  unit circle.

    make_module_chain_tables.py [--check]   (see table_generator.py)
"""
import numpy as np

import table_generator

RATES = (48000, 44100, 32000)
Q15 = 2.0 ** -15

SIDE_TAPS = (88, 80, 57)
SIDE_QUOTED_48000 = (0.977294922, 0.439880401, 0.160919204)
SIDE_SLOW = (0.012, 0.3e-3, 1200.0)  # amplitude per 48000 Hz tap, decay time (s), frequency (Hz)

INPUT_TAPS = (35, 33, 25)
INPUT_QUOTED = ((0.543121338, 0.0899047852, -0.142852783),
                (0.559997559, 0.0444641113, -0.051940918),
                (0.646728516, -0.167236328, 0.313720703))
INPUT_SLOW = (-0.02, 0.15e-3, 2500.0)

ROOM_SIDE_TAPS = (47, 45, 33)
# direct tap; tail amplitude per 48000 Hz tap, decay time (s), frequency (Hz), phase (rad)
ROOM_SIDE = ((0.55, 0.030, 0.15e-3, 2400.0, 0.5),
             (0.50, 0.045, 0.25e-3, 1700.0, 1.0),
             (0.45, 0.060, 0.35e-3, 1200.0, 1.5))

# Row 6, set 0 at 48000 Hz: k0..k4 of the three resonant sections.
RESONATOR_SET0 = ((-0.497802734, 0, -0.00308227539, 0.996887207, 0.00128173828),
                  (-0.5, -0.00128173828, 0, 0.998718262, 0.00311279297),
                  (-0.00048828125, 0.000762939453, -0.000762939453, 0.998443604, 0.00372314453))
RESONATOR_D1 = (
    (407, 355, 309, 269, 234, 204, 177, 154, 134, 117, 102, 89, 77, 67, 59, 51, 44, 39, 34, 29),
    (374, 326, 284, 247, 215, 187, 163, 142, 123, 107, 94, 81, 71, 62, 54, 47, 41, 35, 31, 27),
    (272, 236, 206, 179, 156, 136, 118, 103, 90, 78, 68, 59, 51, 45, 39, 34, 30, 26, 22, 20),
)

GRID = np.linspace(0, np.pi, 4096)


def q15(x):
    return np.round(np.asarray(x, float) / Q15) * Q15


def within_range(taps):
    """A coefficient of the 16-bit chain lies in -1..0.999969: a filter whose largest tap would not
    is scaled down as a whole (the side filter at the lower rates, whose short fast part gathers
    into its first tap; the side gains of row 2 rise at those rates)."""
    peak = np.max(np.abs(taps))
    return taps * (1 - Q15) / peak if peak > 1 - Q15 else taps


def gain(taps):
    """Largest magnitude of the filter's response."""
    n = np.arange(len(taps))
    return float(np.max(np.abs(np.exp(-1j * np.outer(GRID, n)) @ np.asarray(taps, float))))


def taper(n, length):
    """1 over the first half, a raised cosine to 0 at tap `length` over the second."""
    half = length / 2.0
    x = np.clip((n - half) / half, 0.0, 1.0)
    return 0.5 * (1.0 + np.cos(np.pi * x))


def damped_cosine(amplitude, tau, hz, phase=0.0):
    """A e^(-t/tau) cos(2 pi f t + phase), as a density scaled to 48000 Hz taps."""
    return lambda t: 48000.0 * amplitude * np.exp(-t / tau) * np.cos(2 * np.pi * hz * t + phase)


def fit_fast(quoted, slow):
    """The damped cosine through the three written-down taps less the slow part, at 48000 Hz."""
    n = np.arange(3)
    h = np.asarray(quoted) - slow(n / 48000.0) / 48000.0
    p, q = h[1] / h[0], h[2] / h[0]
    r2 = 2 * p * p - q  # r cos w = p, r^2 cos 2w = q
    if r2 <= 0 or abs(p) > np.sqrt(r2):
        raise SystemExit("written-down taps have no damped cosine through them")
    r = np.sqrt(r2)
    w = np.arccos(p / r)
    return damped_cosine(h[0], -1.0 / (48000.0 * np.log(r)), w * 48000.0 / (2 * np.pi))


def sample(target, fs, length):
    n = np.arange(length)
    return target(n / fs) / fs * taper(n, length)


def sample_fast_slow(fast, slow, fs, length):
    """The fast part is too short for its samples alone to keep its response at the lower rates: it
    is scaled to its DC gain at 48000 Hz (impulse invariance with the usual gain correction)."""
    fast_taps = sample(fast, fs, length)
    dc48 = np.sum(fast(np.arange(4096) / 48000.0) / 48000.0)
    return fast_taps * (dc48 / np.sum(fast_taps)) + sample(slow, fs, length)


def side_filters():
    slow = damped_cosine(*SIDE_SLOW)
    fast = fit_fast(SIDE_QUOTED_48000, slow)
    out = []
    for fs, length in zip(RATES, SIDE_TAPS):
        taps = q15(within_range(sample_fast_slow(fast, slow, fs, length)))
        if fs == 48000:
            taps[:3] = SIDE_QUOTED_48000
        out.append(taps)
    limit = gain(SIDE_QUOTED_48000) * 10 ** (2 / 20)
    for fs, taps in zip(RATES, out):
        if gain(taps) > limit:
            raise SystemExit(f"row 2 side filter at {fs} Hz: gain {gain(taps):.3f} above {limit:.3f}")
    return out


def input_filters():
    slow = damped_cosine(*INPUT_SLOW)
    fast = fit_fast(INPUT_QUOTED[0], slow)
    out = []
    for fs, length, quoted in zip(RATES, INPUT_TAPS, INPUT_QUOTED):
        taps = q15(within_range(sample_fast_slow(fast, slow, fs, length)))
        taps[:3] = quoted
        limit = gain(quoted) * 10 ** (2 / 20)
        if gain(taps) > limit:
            raise SystemExit(f"row 3 input filter at {fs} Hz: gain {gain(taps):.3f} above {limit:.3f}")
        out.append(taps)
    return out


def room_side_filters():
    out = []
    for fs, length in zip(RATES, ROOM_SIDE_TAPS):
        sets = []
        for direct, *tail in ROOM_SIDE:
            taps = sample(damped_cosine(*tail), fs, length)
            taps[0] += direct
            taps = q15(within_range(taps))
            if gain(taps) >= 1.0:
                raise SystemExit(f"row 3 side filter at {fs} Hz: gain {gain(taps):.3f}")
            sets.append(taps)
        out.append(sets)
    return out


def resonator_sets():
    """[rate][set][section] = (k0, k1, k2, k3, k4)."""
    out = []
    for fs, d1s in zip(RATES, RESONATOR_D1):
        sets = []
        for d1 in d1s:
            scale = 407.0 / d1
            sections = []
            for k0, k1, k2, k3, k4 in RESONATOR_SET0:
                z0 = complex(k3, k4)
                z = z0 ** scale
                b = (1 - abs(z)) / (1 - abs(z0))
                sec = q15([k0, k1 * b, k2 * b, z.real, z.imag])
                if np.hypot(sec[3], sec[4]) >= 1.0:
                    raise SystemExit(f"resonator at {fs} Hz, d1 {d1}: pole on or outside the unit circle")
                sections.append(sec)
            if fs == 48000 and d1 == 407:
                sections = [np.asarray(s, float) for s in RESONATOR_SET0]
            sets.append(sections)
        out.append(sets)
    return out


def c_float(v):
    text = f"{v + 0.0:.9g}"  # + 0.0: no negative zero
    return (text if "." in text or "e" in text else text + ".0") + "f"


def c_list(values, indent=None):
    """{a, b, ...}; with an indent, eight values a line."""
    items = [c_float(v) for v in values]
    if indent is None:
        return "{" + ", ".join(items) + "}"
    rows = [", ".join(items[i:i + 8]) for i in range(0, len(items), 8)]
    return "{\n" + ",\n".join(indent + "    " + r for r in rows) + ",\n" + indent + "}"


def render():
    lines = ["// Generated by tools/tables/make_module_chain_tables.py; do not edit.",
             "// The module chain's designed filters, by rate index (0: 48000, 1: 44100, 2: 32000 Hz); see the",
             "// generator for the design rules. Every designed value is a multiple of 2^-15 in -1..0.999969.", ""]
    for r, taps in enumerate(side_filters()):
        lines.append(f"const float SIDE_FILTER_TAPS_{r}[{len(taps)}] = {c_list(taps, '')};")
    lines.append("")
    for r, taps in enumerate(input_filters()):
        lines.append(f"const float ROOM_INPUT_TAPS_{r}[{len(taps)}] = {c_list(taps, '')};")
    lines.append("")
    for r, sets in enumerate(room_side_filters()):
        lines.append(f"const float ROOM_SIDE_TAPS_{r}[3][{len(sets[0])}] = {{")
        lines += [f"    {c_list(taps, '    ')}," for taps in sets]
        lines.append("};")
    lines.append("")
    lines.append("// [rate][set][section]: k0, k1, k2, k3, k4")
    lines.append("const tResonantSection RESONATOR_SETS[3][20][3] = {")
    for sets in resonator_sets():
        lines.append("    {")
        for sections in sets:
            lines.append("        {" + ",\n         ".join(c_list(s) for s in sections) + "},")
        lines.append("    },")
    lines.append("};")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    table_generator.main({"apo/sysfx/dsp/module_chain/module_chain_filters.inc": render}, __doc__)
