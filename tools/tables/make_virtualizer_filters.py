#!/usr/bin/python3
"""Makes the headphone virtualiser's ten head-related filters (engine/virtualizer_filter_taps.inc).

The filters are binaural room impulse responses of a modelled listener: five loudspeakers on a
circle of 1.8 m around the head (L +30 deg, R -30 deg, C 0 deg, Ls +110 deg, Rs -110 deg, ear
height) in a small room, heard at the two ears, 48000 Hz, 1024 taps each.

The model (head_room_model.py, at 48000 Hz, in its default room: 6 x 5.5 x 2.8 m, fairly damped,
wall response 0.55 per bounce):
- Late reverberation: from 4 ms on, a noise tail decaying at RT60 = 0.35 s with the interaural
  coherence of a diffuse field, faded out over the last 128 taps.
- Low frequencies: below the room's modal region the image model alone is not a measured
  response; its reflections all add in phase at DC. The table fixes three low-frequency values of
  (L, left), LOW_VALUES: partition p of h is taps 512p..512p+511 followed by 512 zeros,
  transformed unscaled over 1024 points, and the values are partition 0's bins 0 and 1 and
  partition 1's bin 0. They leave the first 10.7 ms nearly free of DC and let the later part carry
  it, as a room's slowly built-up bass does. Every filter gets them scaled to its own level (its
  DC gain without these terms, over that of (L, left)), so the balance between ears and speakers
  at DC stays that of the model. Two sets of terms, with free weights, give the model that low end:
  the loudspeaker's bass response, as its direct sound and reflections through first-order
  low-passes at LOUDSPEAKER_CORNERS_HZ; and the room's low-frequency field, cosines and sines every
  ROOM_FIELD_STEP_HZ up to ROOM_FIELD_TOP_HZ under the late reverberation's envelope. The weights
  meet the values exactly and otherwise keep the response smooth: its 1/6-octave response over
  FIT_HZ is fitted, in log power, to the model's times a first-order low shelf (corner SHELF_HZ,
  its DC gain what the values give), with a small penalty on the weights.
Each speaker's responses are timed so that its nearer ear's direct sound arrives at T0 samples.

Fitting the table's character (ENERGY_DB, FIRST_TAP, PEAK_AT_2), per speaker: the depth of the head's shadow at the farther ear (a
treble gain above the shadow's corner, so low frequencies keep the model's balance) sets the
level difference between the ears; the model's time of arrival at each ear is trimmed by the
smallest shift (at most MAX_TRIM samples) that puts the first tap above a tenth of the peak where
the table puts it (and the same-side peak at tap 2); one gain for the pair sets the energies.
The low-frequency weights are fitted at that gain; the gain is then set again with them (the least
change of the weights keeps the values, which the gain scales), and the farther ear's treble is
fitted again. After rounding to float, a last correction of the weights brings the values back
to float precision. The treble gains, trims, gains, largest weights and values are printed, the
DC gain at each ear of a centred source (L + R) with and without the low-frequency terms, and the
third-octave change the terms make to (L, left) and (C, left).

    make_virtualizer_filters.py [--check]   (see table_generator.py)
The committed table passes --check when every filter is within 1e-6 of its peak of what the model
makes.
"""
import re

import numpy as np
from scipy import signal

import table_generator
from head_room_model import EARS, SHADOW_CORNER, HeadRoomModel

FS = 48000.0
T0 = 0.35
TAIL_LEVEL_DB = -16.0
MAX_TRIM = 3.0
TAPS = 1024
MODEL = HeadRoomModel(FS)

# The table's order, azimuths and character: energy of h in dB and the first tap above a
# tenth of the peak, per (speaker, ear); the same-side filters peak at tap 2.
SPEAKERS = (("L", 30.0), ("R", -30.0), ("Ls", 110.0), ("Rs", -110.0), ("C", 0.0))
ENERGY_DB = {("L", "left"): -4.7, ("L", "right"): -8.6, ("R", "left"): -8.9, ("R", "right"): -4.5,
             ("Ls", "left"): -3.5, ("Ls", "right"): -14.6, ("Rs", "left"): -13.1, ("Rs", "right"): -3.7,
             ("C", "left"): -5.9, ("C", "right"): -6.5}
FIRST_TAP = {("L", "left"): 0, ("L", "right"): 10, ("R", "left"): 11, ("R", "right"): 0,
             ("Ls", "left"): 0, ("Ls", "right"): 24, ("Rs", "left"): 24, ("Rs", "right"): 0,
             ("C", "left"): 1, ("C", "right"): 0}
PEAK_AT_2 = {("L", "left"), ("R", "right"), ("Ls", "left"), ("Rs", "right")}
# The table's low-frequency values of (L, left): partition 0's bins 0 and 1, partition 1's bin 0.
LOW_VALUES = (-0.0179145895, complex(-0.114384703, 0.0230121203), 0.510686815)
LOUDSPEAKER_CORNERS_HZ = (5.0, 10.0, 20.0, 40.0, 80.0, 160.0)
ROOM_FIELD_STEP_HZ, ROOM_FIELD_TOP_HZ = 12.0, 300.0
SHELF_HZ = 60.0
FIT_HZ = (45.0, 2000.0)
WEIGHT_PENALTY = 1e-3


def first_tap(h):
    return int(np.argmax(np.abs(h) > 0.1 * np.max(np.abs(h))))


def margin(h, key):
    """How clearly h has its first tap (and peak) where the table puts it, as a fraction of its peak; < 0 when not."""
    a = np.abs(h) / np.max(np.abs(h))
    n = FIRST_TAP[key]
    m = min(a[n] - 0.1, 0.1 - (np.max(a[:n]) if n > 0 else 0.0))
    if key in PEAK_AT_2:
        m = min(m, a[2] - np.max(np.delete(a, 2)))
    return m


_FADE = np.concatenate([np.ones(TAPS - 128), np.hanning(256)[128:]])


def make_filter(speaker, axis, tail, trim, treble):
    """The filter without its low-frequency terms, and its direct sound and reflections alone."""
    shelf = MODEL.one_pole_zero(SHADOW_CORNER / treble, SHADOW_CORNER)
    early = speaker.early_response(axis, T0 + trim, shelf)[:TAPS]
    return (early + tail) * _FADE, early


_T = np.arange(TAPS) / FS
_ROOM_FIELD = [MODEL.tail_envelope(_T) * _FADE * wave(2 * np.pi * f * _T)
               for f in np.arange(0.0, ROOM_FIELD_TOP_HZ + 1e-9, ROOM_FIELD_STEP_HZ)
               for wave in ((np.cos, np.sin) if f > 0 else (np.cos,))]


def low_frequency_shapes(early):
    """The low-frequency shapes of a filter, as columns of unit norm: its direct sound and reflections
    through first-order low-passes at LOUDSPEAKER_CORNERS_HZ, then the room's low-frequency field."""
    columns = [signal.lfilter(*signal.bilinear([2 * np.pi * f], [1, 2 * np.pi * f], FS), early) * _FADE
               for f in LOUDSPEAKER_CORNERS_HZ] + _ROOM_FIELD
    shapes = np.array(columns).T
    return shapes / np.linalg.norm(shapes, axis=0)


# Rows giving partition 0's bin 0, bin 1 (real, imaginary) and partition 1's bin 0 of a filter.
_HALF = np.arange(TAPS // 2)
_LOW_ROWS = np.zeros((4, TAPS))
_LOW_ROWS[0, :TAPS // 2] = 1.0
_LOW_ROWS[1, :TAPS // 2] = np.cos(2 * np.pi * _HALF / TAPS)
_LOW_ROWS[2, :TAPS // 2] = -np.sin(2 * np.pi * _HALF / TAPS)
_LOW_ROWS[3, TAPS // 2:] = 1.0


def low_values(h):
    """Partition 0's bins 0 and 1 (real, imaginary) and partition 1's bin 0 of h."""
    return _LOW_ROWS @ np.asarray(h, dtype=np.float64)


def stated_low_values(level):
    return np.array([LOW_VALUES[0], LOW_VALUES[1].real, LOW_VALUES[1].imag, LOW_VALUES[2]]) * level


# The bass fit: the response on a dense grid, averaged in 1/6-octave bins from FIT_HZ[0] to FIT_HZ[1].
_FIT_FREQS = np.geomspace(FIT_HZ[0] * 2 ** (-1 / 12), FIT_HZ[1] * 2 ** (1 / 12), 1200)
_FIT_DTFT = np.exp(-2j * np.pi * np.outer(_FIT_FREQS, np.arange(TAPS)) / FS)
_FIT_CENTRES = FIT_HZ[0] * 2 ** (np.arange(round(6 * np.log2(FIT_HZ[1] / FIT_HZ[0])) + 1) / 6)
_FIT_BINS = np.array([(np.abs(np.log2(_FIT_FREQS / c)) < 1 / 12) for c in _FIT_CENTRES], dtype=float)
_FIT_BINS /= _FIT_BINS.sum(axis=1, keepdims=True)
# Above the bass the response must stay the model's: those bins count five times.
_FIT_WEIGHTS = np.where(_FIT_CENTRES >= 400.0, 5.0, 1.0)


def low_shelf(f, dc_gain):
    """The first-order low shelf from dc_gain at DC to 1, corner SHELF_HZ."""
    x = 1j * np.asarray(f) / SHELF_HZ
    return (dc_gain + x) / (1 + x)


def fit_low_frequency_weights(model, early, gain, wanted):
    """The weights of the low-frequency shapes that give gain * (model + shapes @ weights) the values
    wanted, with its binned response as close as they allow (in log power) to the model's times
    the low shelf whose DC gain the values set: Levenberg-Marquardt in the null space of the value rows."""
    shapes = low_frequency_shapes(early)
    model_response, shape_responses = _FIT_DTFT @ model, _FIT_DTFT @ shapes
    shelf = low_shelf(_FIT_CENTRES, (wanted[0] + wanted[3]) / (gain * model.sum()))
    target = np.log(_FIT_BINS @ np.abs(model_response) ** 2) + 2 * np.log(np.abs(shelf))
    rows = _LOW_ROWS @ shapes
    base = np.linalg.lstsq(rows, wanted / gain - low_values(model), rcond=None)[0]
    null = np.linalg.svd(rows)[2][len(rows):].T
    null_responses = shape_responses @ null

    def residual(z):
        weights = base + null @ z
        response = model_response + shape_responses @ weights
        power = _FIT_BINS @ np.abs(response) ** 2
        r = _FIT_WEIGHTS * (np.log(power) - target)
        return r, r @ r + WEIGHT_PENALTY * weights @ weights, weights, response, power

    z, damping = np.zeros(null.shape[1]), 1e-2
    r, cost, weights, response, power = residual(z)
    for _ in range(60):
        jacobian = _FIT_WEIGHTS[:, None] * (_FIT_BINS @ (2 * np.real(np.conj(response)[:, None] * null_responses))) / \
            power[:, None]
        normal = jacobian.T @ jacobian + WEIGHT_PENALTY * null.T @ null
        gradient = jacobian.T @ r + WEIGHT_PENALTY * null.T @ weights
        while damping < 1e8:
            step = np.linalg.solve(normal + damping * np.diag(np.diag(normal) + 1e-9), -gradient)
            trial = residual(z + step)
            if trial[1] < cost:
                z, (r, cost, weights, response, power) = z + step, trial
                damping = max(damping / 3, 1e-9)
                break
            damping *= 4
        else:
            break
    return weights


def with_low_frequency(model, early, gain, wanted, fitted):
    """gain * (model + its low-frequency terms): the fitted weights, corrected by the least change that
    gives the low values wanted; and the weights."""
    shapes = low_frequency_shapes(early)
    correction = np.linalg.lstsq(_LOW_ROWS @ shapes, wanted / gain - low_values(model + shapes @ fitted), rcond=None)[0]
    weights = fitted + correction
    return gain * (model + shapes @ weights), weights


def round_to_float(h, early, gain, wanted):
    """h as floats, its low-frequency weights corrected for the rounding (a few passes, the closest kept)."""
    shapes = gain * low_frequency_shapes(early)
    rows = _LOW_ROWS @ shapes
    best = None
    for _ in range(8):
        rounded = h.astype(np.float32)
        error = np.max(np.abs(low_values(rounded) - wanted) / np.abs(wanted))
        if best is None or error < best[0]:
            best = (error, rounded)
        h = h + shapes @ np.linalg.lstsq(rows, wanted - low_values(rounded), rcond=None)[0]
    return best[1]


def energy_db(h):
    return 10 * np.log10(np.sum(np.asarray(h, dtype=np.float64) ** 2))


def fit_treble(make, target_db):
    """The treble gain (above the head's shadow corner) that gives make(treble) the energy target_db."""
    lo, hi = np.log(0.02), np.log(50.0)
    for _ in range(50):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if energy_db(make(np.exp(mid))) < target_db else (lo, mid)
    return np.exp((lo + hi) / 2)


def fit_trim(make, key):
    """The smallest trim that gives make(trim) its first tap (and peak) with a clear margin."""
    candidates = sorted(np.arange(-MAX_TRIM, MAX_TRIM + 1e-9, 0.025), key=abs)
    return max(candidates, key=lambda trim: min(margin(make(trim), key), 0.04))


def fit_plain(index, name, azimuth):
    """One speaker's pair without the low-frequency terms: per-ear makers, trims, treble and gain."""
    speaker = MODEL.speaker(azimuth)
    near, far = (0, 1) if azimuth >= 0 else (1, 0)
    direct_energy = np.sum(speaker.early_response(EARS[near][1], T0)[:40] ** 2)
    tails = MODEL.diffuse_tails(1000 + index, np.sqrt(direct_energy) * 10 ** (TAIL_LEVEL_DB / 20), TAPS)
    keys = [(name, ear) for ear, _ in EARS]
    trims, treble = [0.0, 0.0], 1.0

    def make(ear, trim, treble_gain):
        return make_filter(speaker, EARS[ear][1], tails[ear], trim, treble_gain if ear == far else 1.0)

    for _ in range(2):  # the trims hardly change the energies; a second pass settles both
        near_db = energy_db(make(near, trims[near], 1.0)[0])
        wanted = near_db + ENERGY_DB[keys[far]] - ENERGY_DB[keys[near]]
        treble = fit_treble(lambda g: make(far, trims[far], g)[0], wanted)
        trims = [fit_trim(lambda t: make(ear, t, treble)[0], keys[ear]) for ear in (0, 1)]
    gain = 10 ** ((ENERGY_DB[keys[near]] - energy_db(make(near, trims[near], treble)[0])) / 20)
    plain = [gain * make(ear, trims[ear], treble)[0] for ear in (0, 1)]
    return dict(make=make, near=near, far=far, keys=keys, trims=trims, treble=treble, gain=gain, plain=plain)


def fit_pairs():
    return [fit_plain(index, name, azimuth) for index, (name, azimuth) in enumerate(SPEAKERS)]


def model_filters():
    """The ten filters in table order without their low-frequency terms (before rounding)."""
    return [h for pair in fit_pairs() for h in pair["plain"]]


def fit_low_frequency(pair, levels):
    """The pair with its low-frequency terms: the gain that keeps the nearer ear's energy with its
    terms, then the farther ear's treble again with its own; levels scale LOW_VALUES per ear."""
    make, near, far, keys, trims = pair["make"], pair["near"], pair["far"], pair["keys"], pair["trims"]
    wanted = [stated_low_values(level) for level in levels]
    fitted = [fit_low_frequency_weights(*make(ear, trims[ear], pair["treble"]), pair["gain"], wanted[ear])
              for ear in (0, 1)]

    def make_low(ear, treble, gain):
        model, early = make(ear, trims[ear], treble)
        return with_low_frequency(model, early, gain, wanted[ear], fitted[ear]) + (early,)

    gain = pair["gain"]
    for _ in range(30):  # the terms move the energy a little; the gain settles in a few passes
        step_db = ENERGY_DB[keys[near]] - energy_db(make_low(near, pair["treble"], gain)[0])
        gain *= 10 ** (step_db / 20)
        if abs(step_db) < 1e-10:
            break
    treble = fit_treble(lambda g: make_low(far, g, gain)[0], ENERGY_DB[keys[far]])
    out = []
    for ear in (0, 1):
        h, weights, early = make_low(ear, treble, gain)
        out.append((round_to_float(h, early, gain, wanted[ear]), weights))
    return out, treble, gain


THIRD_OCTAVES = (10, 12.5, 16, 20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000)


def third_octave_db(h, centres=THIRD_OCTAVES):
    """Mean power of h's response in third-octave bands, in dB."""
    power = np.abs(np.fft.rfft(np.asarray(h, dtype=np.float64), 1 << 17)) ** 2
    f = np.fft.rfftfreq(1 << 17, 1.0 / FS)
    return np.array([10 * np.log10(np.mean(power[(f >= c * 2 ** (-1 / 6)) & (f < c * 2 ** (1 / 6))]))
                     for c in centres])


def centred_dc(filters):
    """DC gain at the left and right ear of one signal fed to L and R."""
    return filters[0].sum() + filters[2].sum(), filters[1].sum() + filters[3].sum()


def fit_filters():
    """The ten filters in table order, fitted to their character: per speaker, the treble of
    the farther ear (the right one for the centre) sets the level difference, trims set the first
    taps, one gain sets both energies, and low-frequency terms set the low-frequency values."""
    pairs = fit_pairs()
    plain = [np.asarray(h, dtype=np.float64) for pair in pairs for h in pair["plain"]]
    reference_dc = plain[0].sum()  # (L, left)
    filters, report = [], []
    for index, ((name, _), pair) in enumerate(zip(SPEAKERS, pairs)):
        levels = [plain[2 * index + ear].sum() / reference_dc for ear in (0, 1)]
        fitted, treble, gain = fit_low_frequency(pair, levels)
        for ear, ((h, weights), key) in enumerate(zip(fitted, pair["keys"])):
            if margin(h.astype(np.float64), key) <= 0:
                raise SystemExit(f"no trim within {MAX_TRIM} samples gives {key} its first tap {FIRST_TAP[key]}")
            filters.append(h)
            low = low_values(h)
            report.append(f"{name:>2} {key[1]:<5} trim {pair['trims'][ear]:+6.3f} samples, treble "
                          f"{20 * np.log10(treble) if ear == pair['far'] else 0.0:+5.2f} dB, "
                          f"gain {20 * np.log10(gain):+5.2f} dB, energy {energy_db(h):6.2f} dB, "
                          f"first tap {first_tap(h)}, peak at {int(np.argmax(np.abs(h)))}\n"
                          f"         low-frequency level {levels[ear]:.4f}, largest weight "
                          f"{np.max(np.abs(weights)):.4f}, values {low[0]:.9g}, "
                          f"{low[1]:.9g}{low[2]:+.9g}i, {low[3]:.9g}, DC {h.astype(np.float64).sum():.4f} "
                          f"(was {plain[2 * index + ear].sum():.4f})")
    report.append("third-octave response against the model without low-frequency terms, dB:")
    report.append("            " + " ".join(f"{c:>5g}" for c in THIRD_OCTAVES))
    for k, label in ((0, "(L, left)"), (8, "(C, left)")):
        change = third_octave_db(filters[k]) - third_octave_db(plain[k])
        report.append(f"  {label:<10}" + " ".join(f"{d:5.1f}" for d in change))
    for label, table in (("without low-frequency terms", plain), ("with them", filters)):
        left, right = centred_dc([np.asarray(h, dtype=np.float64) for h in table])
        report.append(f"centred source (L + R), DC gain {label}: left ear {left:.4f}, right ear {right:.4f}, "
                      f"{20 * np.log10(left / right):+.3f} dB left over right")
    return filters, report


def c_float(v):
    """A float literal that reads back as the same single-precision value."""
    text = f"{float(v):.9g}"
    return (text if "." in text or "e" in text else text + ".0") + "f"


def format_table(filters):
    lines = ["// Generated by tools/tables/make_virtualizer_filters.py; do not edit.",
             "// The virtualiser's head-related filters, 48000 Hz, 1024 taps each, in the order",
             "// (L, left ear), (L, right ear), (R, left), (R, right), (Ls, left), (Ls, right),",
             "// (Rs, left), (Rs, right), (C, left), (C, right)."]
    for (name, _), pair in zip(SPEAKERS, zip(filters[0::2], filters[1::2])):
        for ear, h in zip(("left", "right"), pair):
            lines.append(f"{{  // ({name}, {ear} ear)")
            values = [c_float(v) for v in h]
            lines += ["  " + ", ".join(values[i:i + 6]) + "," for i in range(0, TAPS, 6)]
            lines.append("},")
    return "\n".join(lines) + "\n"


def parse_table(text):
    """The taps of a table's text, 10 x 1024."""
    text = "\n".join(line.split("//")[0] for line in text.splitlines())
    values = [float(v) for v in re.findall(r"[-+]?[0-9.]+(?:e[-+]?[0-9]+)?(?=f)", text)]
    return np.array(values).reshape(10, TAPS)


def read_table(path):
    """The taps of a table file, 10 x 1024."""
    with open(path) as f:
        return parse_table(f.read())


def render():
    filters, report = fit_filters()
    print("\n".join(report))
    return format_table(filters)


def same_filters(committed, made):
    committed, made = parse_table(committed.decode()), parse_table(made.decode())
    return all(np.max(np.abs(c - h)) <= 1e-6 * np.max(np.abs(h)) for c, h in zip(committed, made))


if __name__ == "__main__":
    table_generator.main({"engine/virtualizer_filter_taps.inc": render}, __doc__, matches=same_filters)
