"""The committed head-related filters against the character they are designed to (the
generator's own targets, repeated here so the table is held to the values themselves, not to
whatever the generator holds), their bass balance and smoothness, and the spectra the engine
builds from them against numpy's FFT.

Usage: virtualizer_table_test.py PROBE TAPS_FILE TOOL_DIR
"""
import subprocess
import sys

import numpy as np

from checks import failures, finish

PROBE, TAPS_FILE, TOOL_DIR = sys.argv[1:4]
sys.path.insert(0, TOOL_DIR)
from make_virtualizer_filters import model_filters, read_table, third_octave_db  # noqa: E402

TAPS = read_table(TAPS_FILE)

# (speaker, ear): energy of h in dB, first tap above a tenth of the peak, peak at tap 2: the
# generator's ENERGY_DB, FIRST_TAP and PEAK_AT_2 targets.
TARGETS = [("L", "left", -4.7, 0, True), ("L", "right", -8.6, 10, False),
          ("R", "left", -8.9, 11, False), ("R", "right", -4.5, 0, True),
          ("Ls", "left", -3.5, 0, True), ("Ls", "right", -14.6, 24, False),
          ("Rs", "left", -13.1, 24, False), ("Rs", "right", -3.7, 0, True),
          ("C", "left", -5.9, 1, False), ("C", "right", -6.5, 0, False)]

if TAPS.shape != (10, 1024) or not np.all(np.isfinite(TAPS)):
    failures.append(f"table shape {TAPS.shape}")
for h, (speaker, ear, energy_db, first, peak_at_2) in zip(TAPS, TARGETS):
    name = f"({speaker}, {ear})"
    energy = 10 * np.log10(np.sum(h ** 2))
    magnitude = np.abs(h)
    got_first = int(np.flatnonzero(magnitude > 0.1 * magnitude.max())[0])
    print(f"{name:<12} energy {energy:6.2f} dB (target {energy_db}), first tap {got_first} (target {first}), "
          f"peak at {int(np.argmax(magnitude))}")
    if abs(energy - energy_db) > 0.3:
        failures.append(f"{name}: energy {energy:.2f} dB, target {energy_db}")
    if got_first != first:
        failures.append(f"{name}: first tap above a tenth of the peak at {got_first}, target {first}")
    if peak_at_2 and int(np.argmax(magnitude)) != 2:
        failures.append(f"{name}: peak at {int(np.argmax(magnitude))}, not 2")

# (L, left)'s low-frequency values, from the committed taps as the engine transforms them: (partition,
# bin, value), the generator's LOW_VALUES targets. They leave the early part nearly free of DC and
# let the tail carry the DC gain.
LOW_VALUES = [(0, 0, -0.0179145895), (0, 1, complex(-0.114384703, 0.0230121203)), (1, 0, 0.510686815)]
for p, k, want in LOW_VALUES:
    got = np.fft.rfft(TAPS[0, 512 * p:512 * (p + 1)], 1024)[k]
    print(f"(L, left) partition {p} bin {k}: {got.real:.9g}{got.imag:+.9g}i (target {want})")
    if abs(got - want) > 1e-6 * abs(want):
        failures.append(f"(L, left) partition {p} bin {k}: {got:.9g}, target {want}")

# Bass balance: at low frequencies the head is small against the wavelength, so a speaker's two ears
# get the same DC gain, and a source fed to L and R is as loud at DC in either ear.
# (speaker, left-ear filter, right-ear filter)
PAIRS = [("L", 0, 1), ("R", 2, 3), ("Ls", 4, 5), ("Rs", 6, 7), ("C", 8, 9)]
dc = TAPS.sum(axis=1)
for speaker, left, right in PAIRS:
    ratio_db = 20 * np.log10(abs(dc[left] / dc[right]))
    if dc[left] <= 0 or dc[right] <= 0 or abs(ratio_db) > 1.0:
        failures.append(f"{speaker}: DC gain left {dc[left]:.4f}, right {dc[right]:.4f}")
centred_db = 20 * np.log10(abs((dc[0] + dc[2]) / (dc[1] + dc[3])))
print(f"centred source (L + R) DC gain: left ear {dc[0] + dc[2]:.4f}, right ear {dc[1] + dc[3]:.4f}")
if abs(centred_db) > 0.5:
    failures.append(f"centred source: DC gain {centred_db:+.2f} dB left over right")

# Smooth bass: the low-frequency terms may lower the bass like a low shelf (the values above set its DC
# gain) but must add no notch or bump of their own. Per filter, the third-octave change from the model
# without those terms, 50 to 500 Hz, less the best-fitting first-order shelf with that DC gain, stays
# within BASS_RIPPLE_DB in every band. A low-frequency term that all ten filters share would otherwise
# be heard as an equaliser, not as a room.
BASS_RIPPLE_DB = 4.0
BANDS = np.array([50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500], dtype=float)
for h, model, (speaker, ear, *_) in zip(TAPS, model_filters(), TARGETS):
    change = third_octave_db(h, BANDS) - third_octave_db(model, BANDS)
    dc_gain = h.sum() / model.sum()
    ripple = []
    for corner in np.geomspace(10.0, 300.0, 200):
        x = 1j * BANDS / corner
        ripple.append(change - 20 * np.log10(np.abs((dc_gain + x) / (1 + x))))
    ripple = min(ripple, key=lambda r: np.max(np.abs(r)))
    worst = int(np.argmax(np.abs(ripple)))
    print(f"({speaker}, {ear}) bass ripple about the best low shelf: {ripple[worst]:+.2f} dB at {BANDS[worst]:g} Hz")
    if abs(ripple[worst]) > BASS_RIPPLE_DB:
        failures.append(f"({speaker}, {ear}): bass {ripple[worst]:+.2f} dB at {BANDS[worst]:g} Hz "
                        "off a smooth low shelf")

# The spectra the engine convolves with: partition p is the unscaled transform of taps
# 512p..512p+511 followed by 512 zeros, bins 0..512; bins 0 and 512 real.
raw = subprocess.run([PROBE, "--table"], capture_output=True, check=True).stdout
table = np.frombuffer(raw, "<f4").reshape(10, 2, 513, 2)
spectra = table[..., 0].astype(np.float64) + 1j * table[..., 1]
for f in range(10):
    for p in range(2):
        want = np.fft.rfft(TAPS[f, 512 * p:512 * (p + 1)], 1024)
        error = np.max(np.abs(spectra[f, p] - want)) / np.max(np.abs(want))
        if error > 1e-5:
            failures.append(f"filter {f} partition {p}: spectrum off by {error:.2g} of its peak")
        if table[f, p, 0, 1] != 0 or table[f, p, 512, 1] != 0:
            failures.append(f"filter {f} partition {p}: imaginary part of bin 0 or 512 not zero")

finish()
