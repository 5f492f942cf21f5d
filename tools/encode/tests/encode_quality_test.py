"""Decoded quality of both encoders against the delay-aligned input, per channel, beside ffmpeg's
own encoders at the same bit rates on the same programme (tones, then band-limited noise):
gain, channel mapping and SNR. Prints the table.
    encode_quality_test.py SYSFX_ENCODE"""
import os
import sys
import tempfile

import numpy as np
import scipy.signal

sys.path.insert(0, os.path.dirname(__file__))
from encode_programme import LFE, RATE, TONES, align, band_noise, decode, run, tones  # noqa: E402

from checks import check, finish
from wav_files import write_wav

ENCODE = sys.argv[1]
AC3_GAIN = 0.49975
# The AC-3 encoder's LFE low-pass as stated: (f, a, b, g, h) per section.
AC3_LFE_SECTIONS = [(-0.994436, 0.988917, 0.063059, -0.063037, 0.063059),
                    (-0.9974555, 0.995118, 0.222851, -0.222748, 0.222851),
                    (-0.9957155, 0.99155, 0.008162, -0.008103, 0.008162),
                    (-0.999094, 0.998448, 0.134852, -0.1347225, 0.134852)]
AC3_LFE_SOS = np.array([[b, 2 * g, h, 1.0, 2 * f, a] for f, a, b, g, h in AC3_LFE_SECTIONS])
NAMES = ["L", "R", "C", "LFE", "Ls", "Rs"]


def measure(reference, decoded):
    """(gain dB, SNR dB) of decoded against the aligned reference over the middle of a segment."""
    g = np.dot(reference, decoded) / np.dot(reference, reference)
    err = decoded - g * reference
    return 20 * np.log10(abs(g)), 10 * np.log10(np.sum((g * reference) ** 2) / max(np.sum(err ** 2), 1e-30))


def tone_level(x, freq):
    t = np.arange(len(x)) / RATE
    return abs(np.dot(x, np.exp(-2j * np.pi * freq * t))) * 2 / len(x)


rng = np.random.default_rng(5)
seg = 2 * RATE
programme = np.concatenate([tones(2), band_noise(rng, 2)])
rows = []
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "in.wav")
    write_wav(src, programme, fmt="float", extensible=True)
    coders = {
        "ours AC-3": ([ENCODE, "--format", "ac3", src], "ac3", AC3_GAIN, True),
        "ffmpeg ac3 640k": (["ffmpeg", "-v", "error", "-i", src, "-c:a", "ac3", "-b:a", "640k"], "ac3", 1.0, False),
        "ours CA": ([ENCODE, "--format", "ca", src], "dts", 1.0, True),
        "ffmpeg dca 1536k": (["ffmpeg", "-v", "error", "-i", src, "-strict", "-2", "-c:a", "dca", "-b:a", "1536k"],
                             "dts", 1.0, False),
    }
    for name, (command, ext, gain, ours) in coders.items():
        out = os.path.join(tmp, name.replace(" ", "_") + "." + ext)
        r = run(*command, out)
        if not ours and r.returncode != 0:
            print(f"{name}: not available ({r.stderr.decode().strip()})")
            continue
        check(r.returncode == 0, f"{name}: {r.stderr.decode()}")
        decoded, errors, rc = decode(out, 6)
        check(rc == 0 and not errors, f"{name}: decoder: {errors}")
        reference = programme * gain
        if name == "ours AC-3":
            reference[:, LFE] = scipy.signal.sosfilt(AC3_LFE_SOS, reference[:, LFE])
        row = {"name": name}
        for c in range(6):
            # Delay from the noise part, which has one unambiguous peak.
            delay = align(reference[seg:, c], decoded[seg:, c])
            part = {}
            for label, start in (("tone", 0), ("noise", seg)):
                middle = slice(start + RATE // 4, start + seg - RATE // 4)
                ref = reference[middle, c]
                # A filter's delay differs between the tone and the noise: within half the
                # tone's period of the noise's delay, the best match.
                spread = int(RATE / TONES[c] / 2) if label == "tone" else 0
                best = max(range(delay - spread, delay + spread + 1),
                           key=lambda d: np.dot(ref, decoded[middle.start + d:middle.stop + d, c]))
                part[label] = measure(ref, decoded[middle.start + best:middle.stop + best, c])
            tone = decoded[RATE // 4 + delay:seg - RATE // 4 + delay]
            own = tone_level(tone[:, c], TONES[c])
            leak = max(tone_level(tone[:, k], TONES[c]) for k in range(6) if k != c)
            row[c] = (part["tone"][0], part["tone"][1], part["noise"][1], 20 * np.log10(max(leak, 1e-12) / own))
            if ours:
                if name == "ours AC-3" or c != LFE:
                    check(abs(part["tone"][0]) < 0.1, f"{name} {NAMES[c]}: gain {part['tone'][0]:.3f} dB")
                check(row[c][3] < -40, f"{name} {NAMES[c]}: tone leaks into another channel at {row[c][3]:.1f} dB")
                # The core's LFE leaves the encoder flat (its decimation filter is -0.001 dB at
                # 60 Hz), but the decoders' 64x interpolation rolls off (-0.35 dB at 30 Hz, -1.4 at
                # 60, -3.4 at 90; ffmpeg and libdca alike), which bounds its gain and its SNR on
                # noise against the flat input; its tone still counts.
                noise_floor = 5 if (name == "ours CA" and c == LFE) else 15
                check(part["tone"][1] > 25 and part["noise"][1] > noise_floor,
                      f"{name} {NAMES[c]}: SNR {part['tone'][1]:.1f} / {part['noise'][1]:.1f} dB")
        rows.append(row)

print("| coder | channel | gain dB | SNR tone dB | SNR noise dB | leakage dB |")
print("|---|---|---|---|---|---|")
for row in rows:
    for c in range(6):
        g, st, sn, leak = row[c]
        print(f"| {row['name']} | {NAMES[c]} | {g:+.3f} | {st:.1f} | {sn:.1f} | {leak:.1f} |")
finish("passed")
