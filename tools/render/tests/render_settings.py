#!/usr/bin/env python3
"""headphone_render with equaliser and environment settings: each --set acts on the engine's
output as the driver's stream path does.

Usage: render_settings.py HEADPHONE_RENDER
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile
from scipy.signal import welch

from checks import check, finish

RENDER = sys.argv[1]
RATE = 48000

CLUB = ["PKEY_Env_EnableVolume=0x80000000", "PKEY_Env_DryWet=0x3A983A98", "PKEY_Env_RoomDamp=0x6CCB2CCC",
        "PKEY_Env_DelayGain=0x00005998"]


def render(source, settings, tmp, name):
    out = os.path.join(tmp, name + ".wav")
    args = [RENDER]
    for s in settings:
        args += ["--set", s]
    run = subprocess.run(args + [source, out], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{name}: headphone_render failed: {run.stderr}")
    rate, data = wavfile.read(out)
    assert rate == RATE and data.shape[1] == 2
    return data.astype(np.float64), run.stderr


def band_db(x, low, high):
    f, p = welch(x[:, 0], fs=RATE, nperseg=4096)
    return 10 * np.log10(np.sum(p[(f >= low) & (f < high)]) + 1e-20)


with tempfile.TemporaryDirectory() as tmp:
    t = np.arange(2 * RATE) / RATE
    rng = np.random.default_rng(5)
    music = np.stack([0.2 * np.sin(2 * np.pi * 220 * t) + 0.05 * rng.standard_normal(t.size),
                      0.2 * np.sin(2 * np.pi * 330 * t) + 0.05 * rng.standard_normal(t.size)], axis=1)
    source16 = os.path.join(tmp, "in16.wav")
    wavfile.write(source16, RATE, np.round(music * 32767).astype(np.int16))
    base, _ = render(source16, [], tmp, "base")
    frames = base.shape[0]

    # A flat equaliser switched on: the engine's output 16 frames later, sample for sample.
    flat, _ = render(source16, ["PKEY_Eq_Bands0to2=0x80141414"], tmp, "flat")
    check(np.array_equal(flat[16:], base[:-16]) and not flat[:16].any(), "flat equaliser is not a 16-frame delay")

    # +20 dB on the top band: the highs rise by about 20 dB, the lows stay.
    boost, _ = render(source16, ["PKEY_Eq_Bands0to2=0x80141414", "PKEY_Eq_Bands7to9=0x00281414"], tmp, "boost")
    high = band_db(boost, 16000, 20000) - band_db(base, 16000, 20000)
    low = band_db(boost, 100, 1000) - band_db(base, 100, 1000)
    check(15 < high < 22 and abs(low) < 1.5, f"band 9 at +20 dB: highs {high:+.1f} dB, lows {low:+.1f} dB")

    # The reverb on, dry only: 480 frames of latency, within one step of the float round trip.
    dry, _ = render(source16, ["PKEY_Env_EnableVolume=0x80000000", "PKEY_Env_DryWet=0x7FFF0000"], tmp, "dry")
    check(not dry[:480].any() and np.max(np.abs(dry[480:] - base[:-480])) <= 1, "dry-only reverb is not a 480-frame delay")

    # "Club": a tail after the input has ended, where the engine alone is silent.
    club, _ = render(source16, CLUB, tmp, "club")
    end = 2 * RATE + 512 + 480 + 2400  # input end, the two blocks, 50 ms
    tail, quiet = np.sqrt(np.mean(club[end:end + 9600] ** 2)), np.sqrt(np.mean(base[end:end + 9600] ** 2))
    check(tail > 50 and quiet < 5, f"Club tail rms {tail:.1f}, engine alone {quiet:.1f}")
    check(not club[:480].any(), "Club output starts before the reverb's block")

    # A float stream: the equaliser cannot run there, and the harness says so.
    source_float = os.path.join(tmp, "in_float.wav")
    wavfile.write(source_float, RATE, music.astype(np.float32))
    base_float, _ = render(source_float, [], tmp, "base_float")
    eq_float, note = render(source_float, ["PKEY_Eq_Bands0to2=0x80282828"], tmp, "eq_float")
    check(np.array_equal(eq_float, base_float), "equaliser changed a float stream")
    check("16-bit streams only" in note, f"no note about the equaliser on a float stream: {note!r}")

finish("headphone_render: equaliser and environment settings act as in the driver")
