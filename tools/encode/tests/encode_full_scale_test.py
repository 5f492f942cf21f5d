"""The coherent-acoustics core on full-scale square waves and sines on every channel, decoded by
libdca (dcadec) and by ffmpeg, against the delay-aligned input: SNR and peak over 20 Hz..15 kHz,
and the peak low-passed at 22 kHz against full scale; beside ffmpeg's own encoder of the format at
the same rate (plain, and with its prediction). Prints the table, with the whole band's peak too.

At full scale the subband samples pass 24 bits (a square's fundamental alone is 4/pi of full
scale). libdca keeps such samples whole; ffmpeg's decoder saturates every subband sample at 24
bits, whoever encoded the stream, which bounds a square through it for any encoder at this input
scale: there ours must do as well as ffmpeg's own encoder. A stream whose prediction reached past
24 bits decoded as loud crackle in both.

Over the whole band a decoded full-scale square peaks near 1.45 of full scale: the high subbands'
random vector indices put content above 22.4 kHz, which is no part of the signal. Below 22 kHz the
band-limited square itself peaks at 1.08..1.13, so the peak there is held under 1.2; through
ffmpeg's saturating decoder a square peaks there at up to 1.27 whoever encoded it, so there ours is
held to ffmpeg's own encoder's peak, as for the other measures.
    encode_full_scale_test.py SYSFX_ENCODE [--levels 0.25,0.5,...]"""
import argparse
import os
import sys
import tempfile

import numpy as np
import scipy.signal

sys.path.insert(0, os.path.dirname(__file__))
from encode_programme import LFE, RATE, align, band_noise, decode, decode_libdca, run  # noqa: E402

from checks import check, finish
from wav_files import write_wav

parser = argparse.ArgumentParser()
parser.add_argument("encode")
parser.add_argument("--levels", default="1.0", help="comma-separated levels; the checks hold at 1.0")
args = parser.parse_args()

NAMES = ["L", "R", "C", "LFE", "Ls", "Rs"]
FULL_BAND = [c for c in range(6) if c != LFE]
# Per waveform, one frequency per channel (L R C LFE Ls Rs); the LFE carries a sine in both. The
# sines near a subband's edge (821, 2100 Hz) reach furthest into the 24-bit range.
WAVES = {
    "square": [313.0, 440.0, 1000.0, 40.0, 2100.0, 97.0],
    "sine": [821.0, 440.0, 1000.0, 40.0, 2100.0, 97.0],
}
LEAD = RATE // 2  # noise in front, for an unambiguous delay
SECONDS = 2.5
BAND = scipy.signal.butter(8, [20, 15000], "bandpass", fs=RATE, output="sos")
BELOW_22K = scipy.signal.butter(8, 22000, fs=RATE, output="sos")
SNR_FLOOR = 35.0
PEAK_MARGIN = 1.05  # of the input's own peak in the same band
FFMPEG_MARGIN = 0.5  # dB below ffmpeg's own encoder, through ffmpeg's decoder
FFMPEG_PEAK_MARGIN = 1.02  # of ffmpeg's own encoder's peak, through ffmpeg's decoder
PEAK_BELOW_22K_CEILING = 1.2  # of full scale: the band-limited square's own peak and a little
ENCODERS = {
    "ours": lambda src, out: [args.encode, "--format", "ca", src, out],
    "ffmpeg dca": lambda src, out: ["ffmpeg", "-v", "error", "-i", src, "-strict", "-2", "-c:a", "dca",
                                    "-b:a", "1536k", "-f", "dts", out],
    "ffmpeg dca adpcm": lambda src, out: ["ffmpeg", "-v", "error", "-i", src, "-strict", "-2", "-c:a", "dca",
                                          "-b:a", "1536k", "-dca_adpcm", "1", "-f", "dts", out],
}
PEER = "ffmpeg dca"  # ffmpeg's encoder as it comes; with its prediction it decodes worse still


def programme(wave, level):
    t = np.arange(int(SECONDS * RATE)) / RATE
    tones = []
    for c, freq in enumerate(WAVES[wave]):
        s = np.sin(2 * np.pi * freq * t + 0.3 * c)
        tones.append(np.sign(s) if wave == "square" and c != LFE else s)
    lead = band_noise(np.random.default_rng(3), LEAD / RATE, rms=0.1)
    return level * np.concatenate([lead, np.stack(tones, axis=1)])


def measure(reference, decoded):
    """Per channel: (SNR dB over 20 Hz..15 kHz, decoded peak in that band, the input's peak in
    it, decoded peak low-passed at 22 kHz, decoded peak over the whole band) over the tone, the
    lead's delay taken out."""
    n = len(reference)
    keep = slice(LEAD + RATE // 4, n - RATE // 4)
    out = {}
    for c in range(6):
        delay = align(reference[:LEAD, c], decoded[:, c])
        y = np.zeros(n)
        got = decoded[delay:delay + n, c]
        y[:len(got)] = got
        ref_band = scipy.signal.sosfiltfilt(BAND, reference[:, c])[keep]
        dec_band = scipy.signal.sosfiltfilt(BAND, y)[keep]
        snr = 10 * np.log10(np.sum(ref_band ** 2) / max(np.sum((dec_band - ref_band) ** 2), 1e-30))
        below_22k = scipy.signal.sosfiltfilt(BELOW_22K, y)[keep]
        out[c] = (snr, np.max(np.abs(dec_band)), np.max(np.abs(ref_band)), np.max(np.abs(below_22k)),
                  np.max(np.abs(y[keep])))
    return out


levels = [float(v) for v in args.levels.split(",")]
rows = []
with tempfile.TemporaryDirectory() as tmp:
    for wave in WAVES:
        for level in levels:
            src = os.path.join(tmp, f"{wave}{level}.wav")
            reference = programme(wave, level)
            write_wav(src, reference, fmt="float", extensible=True)
            results = {}
            for coder, command in ENCODERS.items():
                out = os.path.join(tmp, f"{wave}{level}_{coder.replace(' ', '_')}.dts")
                r = run(*command(src, out))
                if r.returncode != 0:
                    check(coder != "ours", f"ours {wave} {level}: {r.stderr.decode()}")
                    print(f"{coder}: not available ({r.stderr.decode().strip()})")
                    continue
                for decoder in ("dcadec", "ffmpeg"):
                    decoded, errors, rc = decode_libdca(out) if decoder == "dcadec" else decode(out, 6)
                    if coder == "ours":
                        ok = rc == 0 and (decoder == "dcadec" or not errors)
                        check(ok, f"ours {wave} {level} through {decoder}: {errors!r} (exit {rc})")
                    if len(decoded) == 0:
                        continue
                    results[coder, decoder] = measure(reference, decoded)
                    rows.append((coder, wave, level, decoder, results[coder, decoder]))
            if level != 1.0 or ("ours", "dcadec") not in results or ("ours", "ffmpeg") not in results:
                check(level != 1.0, f"ours {wave}: not decoded")
                continue
            for decoder in ("dcadec", "ffmpeg"):
                ours = results["ours", decoder]
                theirs = results.get((PEER, decoder))
                # Saturated subbands bound every encoder of a square through ffmpeg: there ours
                # must be no worse than ffmpeg's own where that falls short of the targets.
                bounded = wave == "square" and decoder == "ffmpeg" and theirs
                for c in range(6):
                    snr, peak, ref_peak, peak_below_22k, _ = ours[c]
                    snr_floor, peak_ceiling = SNR_FLOOR, PEAK_MARGIN * ref_peak
                    below_22k_ceiling = PEAK_BELOW_22K_CEILING
                    if bounded:
                        snr_floor = min(snr_floor, theirs[c][0] - FFMPEG_MARGIN)
                        peak_ceiling = max(peak_ceiling, theirs[c][1] * FFMPEG_PEAK_MARGIN)
                        below_22k_ceiling = max(below_22k_ceiling, theirs[c][3] * FFMPEG_PEAK_MARGIN)
                    label = f"ours {wave} {NAMES[c]} through {decoder}"
                    check(c == LFE or snr >= snr_floor, f"{label}: SNR {snr:.1f} dB, at least {snr_floor:.1f}")
                    check(peak <= peak_ceiling, f"{label}: peak over 20 Hz..15 kHz {peak:.3f}, at most {peak_ceiling:.3f}")
                    check(peak_below_22k <= below_22k_ceiling,
                          f"{label}: peak below 22 kHz {peak_below_22k:.3f}, at most {below_22k_ceiling:.3f}")

print("| encoder | wave | level | decoder | SNR dB L R C Ls Rs (20 Hz-15 kHz) | lowest | peak / input's peak, 20 Hz-15 kHz "
      "| peak below 22 kHz | peak, whole band |")
print("|---|---|---|---|---|---|---|---|---|")
for coder, wave, level, decoder, m in rows:
    snrs = [m[c][0] for c in FULL_BAND]
    ratio = max(m[c][1] / m[c][2] for c in FULL_BAND)
    below_22k = max(m[c][3] for c in range(6))
    raw = max(m[c][4] for c in FULL_BAND)
    print(f"| {coder} | {wave} | {level:g} | {decoder} | {' '.join(f'{s:.1f}' for s in snrs)} | {min(snrs):.1f} "
          f"| {ratio:.3f} | {below_22k / level:.3f} x level | {raw / level:.3f} x level |")
finish("the core's full-scale squares and sines decode within their floors and ceilings")
