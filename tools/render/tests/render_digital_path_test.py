"""The digital-output path: a 7.1 or 5.1 stream through the digital-output objects onto the IEC
61937 carrier. The stream is zeros until the first burst, then one burst per period with the stated
preamble and zeros behind it; ffmpeg's IEC 61937 demuxer finds every burst, its decoders take
every frame with their strict checks, and each channel's tone comes out in its own channel.
    render_digital_path_test.py HEADPHONE_RENDER"""
import itertools
import os
import subprocess
import sys
import tempfile

import numpy as np

from checks import check, finish
from wav_files import wav_data, write_wav

render = sys.argv[1]
RATE = 48000
# L, R, C, LFE, Ls, Rs; the LFE tone low enough that both formats' LFE filters pass it whole.
TONES = [440.0, 700.0, 1100.0, 30.0, 1700.0, 2900.0]
AMPLITUDE = 0.25


def run(*args):
    return subprocess.run(list(args), capture_output=True)


def wav_words(path):
    return np.frombuffer(wav_data(path), dtype="<u2")


def amplitude(x, hz):
    """The amplitude of one frequency in x by a least-squares fit of a sine and a cosine."""
    t = np.arange(len(x)) / RATE
    basis = np.stack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return float(np.hypot(*coef))


def programme(seconds, channels=8, active=range(6)):
    t = np.arange(int(seconds * RATE)) / RATE
    x = np.zeros((len(t), channels))
    for c in active:
        x[:, c] = AMPLITUDE * np.sin(2 * np.pi * TONES[c] * t)
    return x


def render_digital(tmp, name, data, codec, *sets):
    src, out = os.path.join(tmp, name + ".wav"), os.path.join(tmp, name + "_out.wav")
    write_wav(src, data, fmt="float")
    args = [render, "--path", "digital", "--codec", codec]
    for s in sets:
        args += ["--set", s]
    r = run(*args, src, out)
    if not check(r.returncode == 0 and not r.stderr, f"{name}: headphone_render: {r.stderr.decode()}"):
        return None
    return wav_words(out)


def check_stream(name, words, period, burst, preamble):
    """Zeros until the first burst, then bursts exactly one period apart, zeros behind each."""
    starts = [i for i in range(len(words) - 1) if words[i] == 0xF872 and words[i + 1] == 0x4E1F]
    if not check(len(starts) > 2, f"{name}: {len(starts)} bursts"):
        return 0
    check(not words[:starts[0]].any(), f"{name}: data before the first burst")
    check(all(b - a == period for a, b in zip(starts, starts[1:])), f"{name}: bursts not {period} words apart")
    for s in starts:
        check(list(words[s:s + len(preamble)]) == preamble, f"{name}: burst at {s} starts {list(map(hex, words[s:s + 6]))}")
        check(not words[s + burst:s + period].any(), f"{name}: data after the burst at {s}")
    # The run may end inside the last burst.
    return sum(1 for s in starts if s + burst <= len(words))


def demux(tmp, name, words, fmt):
    spdif, demuxed = os.path.join(tmp, name + ".spdif"), os.path.join(tmp, name + "." + fmt)
    words.tofile(spdif)
    r = run("ffmpeg", "-v", "error", "-y", "-f", "spdif", "-i", spdif, "-c", "copy", "-f", fmt, demuxed)
    check(r.returncode == 0 and not r.stderr, f"{name}: spdif demuxer: {r.stderr.decode()}")
    return demuxed


def decode(path):
    r = run("ffmpeg", "-v", "error", "-err_detect", "crccheck+bitstream+buffer+explode+careful+compliant+aggressive",
            "-i", path, "-f", "f32le", "-")
    samples = np.frombuffer(r.stdout, dtype="<f4")
    return samples[: len(samples) // 6 * 6].reshape(-1, 6).astype(float), r.stderr.decode(), r.returncode


def probe(path):
    out = run("ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bit_rate",
              "-of", "default=nw=1", path).stdout.decode()
    return dict(line.split("=", 1) for line in out.split())


with tempfile.TemporaryDirectory() as tmp:
    seconds = 2
    # 7.1 files (the back pair silent) and 5.1 files, which the objects take as they come.
    for (codec, fmt, period, burst, preamble, gain, info), channels in itertools.product((
            ("ac3", "ac3", 3072, 1284, [0xF872, 0x4E1F, 0x0001, 0x5000, 0x0B77], 0.49975,
             {"codec_name": "ac3", "sample_rate": "48000", "channels": "6", "bit_rate": "640000"}),
            ("ca", "dts", 1024, 1024, [0xF872, 0x4E1F, 0x000B, 0x3F78, 0x7FFE, 0x8001], 1.0,
             {"codec_name": "dts", "sample_rate": "48000", "channels": "6", "bit_rate": "1536000"})), (8, 6)):
        name = f"tones{channels}_{codec}"
        words = render_digital(tmp, name, programme(seconds, channels), codec)
        if words is None:
            continue
        bursts = check_stream(name, words, period, burst, preamble)
        demuxed = demux(tmp, name, words, fmt)
        frame_bytes = 2560 if codec == "ac3" else 2032
        check(os.path.getsize(demuxed) == bursts * frame_bytes, f"{name}: demuxer found {os.path.getsize(demuxed)} bytes")
        found = probe(demuxed)
        check(found == info, f"{name}: ffprobe {found}")
        decoded, errors, rc = decode(demuxed)
        check(rc == 0 and errors == "", f"{name}: ffmpeg reports {errors!r} (exit {rc})")
        steady = decoded[RATE // 2: RATE // 2 + 5 * RATE // 4]
        if not check(len(steady) == 5 * RATE // 4, f"{name}: {len(decoded)} samples decoded"):
            continue
        # ffmpeg's order for both is L R C LFE Ls Rs, the input's.
        gains, worst = [], -np.inf
        for c, hz in enumerate(TONES):
            own = amplitude(steady[:, c], hz)
            db = 20 * np.log10(max(own, 1e-12) / (gain * AMPLITUDE))
            gains.append(db)
            check(abs(db) < 0.5, f"{name}: channel {c} at {hz} Hz is {db:+.2f} dB")
            for k, other in enumerate(TONES):
                if k != c:
                    leak = 20 * np.log10(max(amplitude(steady[:, k], hz), 1e-12) / max(own, 1e-12))
                    worst = max(worst, leak)
                    check(leak < -40, f"{name}: channel {c}'s tone leaks into channel {k} at {leak:.1f} dB")
        print(f"{name}: {bursts} bursts; gains (dB, L R C LFE Ls Rs) {' '.join(f'{g:+.3f}' for g in gains)};"
              f" worst leakage {worst:.1f} dB")

    # The run goes on until the burst of the input's last frame (its partial frame, the second of
    # silence after the file included) is out whole: every frame reaches a burst, none is torn.
    short = 4321
    for codec, frame_frames, period, burst in (("ac3", 1536, 3072, 1284), ("ca", 512, 1024, 1024)):
        name = "short_" + codec
        words = render_digital(tmp, name, programme(short / RATE), codec)
        if words is None:
            continue
        starts = [i for i in range(0, len(words) - 1, 2) if words[i] == 0xF872 and words[i + 1] == 0x4E1F]
        frames = -(-(short + RATE) // frame_frames)
        check(len(starts) == frames, f"{name}: {len(starts)} bursts for {frames} frames")
        check(bool(starts) and starts[-1] + burst <= len(words), f"{name}: the run ends inside its last burst")

    # Stereo content: the matrix decoder fills the centre and surrounds when its key enables it;
    # the back pair, once it sounds, folds into the surrounds instead.
    stereo = programme(seconds, active=(0, 1))
    for key, filled in (("PKEY_MatrixDecoder_Config=0x80600730", True), ("PKEY_MatrixDecoder_Config=0x00600730", False)):
        name = "stereo_" + ("on" if filled else "off")
        words = render_digital(tmp, name, stereo, "ac3", key)
        if words is None:
            continue
        decoded, errors, rc = decode(demux(tmp, name, words, "ac3"))
        check(rc == 0 and errors == "", f"stereo {key}: ffmpeg reports {errors!r}")
        steady = decoded[RATE // 2: RATE // 2 + 5 * RATE // 4]
        front = np.sqrt(np.mean(steady[:, :2] ** 2))
        for c in (2, 4, 5):
            level = 20 * np.log10(max(np.sqrt(np.mean(steady[:, c] ** 2)), 1e-12) / front)
            if filled:
                check(level > -30, f"stereo up-mixed: channel {c} at {level:.1f} dB")
            else:
                # The decoder dithers the bins the encoder left without bits: about -73 dB here.
                check(level < -60, f"stereo without the decoder: channel {c} at {level:.1f} dB")

    back = programme(seconds, active=(0, 1, 2, 3, 4, 5))
    t = np.arange(len(back)) / RATE
    back[:, 6] = AMPLITUDE * np.sin(2 * np.pi * 3700 * t)
    words = render_digital(tmp, "back", back, "ac3")
    if words is not None:
        decoded, errors, rc = decode(demux(tmp, "back", words, "ac3"))
        steady = decoded[RATE // 2: RATE // 2 + 5 * RATE // 4]
        # Ls = 0.871 Ls + Lb + 0.49 Rs
        ls = amplitude(steady[:, 4], 3700) / (0.49975 * AMPLITUDE)
        check(abs(20 * np.log10(max(ls, 1e-12))) < 0.5, f"back pair: the left back tone in Ls at {ls:.3f}")
        ls_own = amplitude(steady[:, 4], 1700) / (0.49975 * AMPLITUDE)
        check(abs(20 * np.log10(ls_own / 0.871)) < 0.5, f"back pair: Ls's own tone at {ls_own:.3f}, not 0.871")

    # Other layouts are refused with a reason.
    src = os.path.join(tmp, "quad.wav")
    write_wav(src, np.zeros((4800, 4)))
    r = run(render, "--path", "digital", src, os.path.join(tmp, "quad_out.wav"))
    check(r.returncode == 1 and b"7.1 or 5.1" in r.stderr, f"4 channels: {r.returncode} {r.stderr.decode()}")
    r = run(render, "--path", "sysfx", "--codec", "ac3", src, os.path.join(tmp, "x.wav"))
    check(r.returncode == 1 and b"--codec" in r.stderr, f"--codec off the digital path: {r.stderr.decode()}")

finish("passed")
