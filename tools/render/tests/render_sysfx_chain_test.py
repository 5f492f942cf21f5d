"""The render local-effects object's chain through the render harness's sysfx path: each stage's
output against a numpy/scipy model of that stage applied to the main pass's output (the same
render without the stage's keys); the chain's order, by pairs of stages whose order matters; and the
equaliser and environment against the engine path."""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter

from checks import failures, finish
from wav_files import read_wav, write_wav

RENDER = sys.argv[1]
RATE = 48000
M = 480  # the harness's 10 ms buffers


def render(src, dst, settings=(), options=(), path="sysfx"):
    args = [RENDER, "--path", path, *options]
    for s in settings:
        args += ["--set", s]
    r = subprocess.run(args + [src, dst], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"{settings}: {r.stderr.strip()}")
    return read_wav(dst)[1]


def check_close(name, got, want, tol):
    err = np.max(np.abs(got - want)) if got.shape == want.shape else np.inf
    print(f"{name}: max difference {err:.3g} (bound {tol:g})")
    if not err <= tol:
        failures.append(f"{name}: max difference {err:.3g} over {tol:g}")


def band_settings(keys):
    return ["PKEY_SysFx_BandSetEnable=1"] + [f"PKEY_SysFx_BandSet{k}={v:#x}" for k, v in keys.items()]


def gains_and_delays(x, keys):
    """Each channel times its gain, clipped, then delayed by its time's share of M frames."""
    a, b, c, d = (keys.get(k, 0) for k in "ABCD")
    time_bytes = [a & 255, a >> 8 & 255, a >> 16 & 255, None, b >> 16 & 255, b >> 24 & 255, b & 255, b >> 8 & 255]
    gain_bytes = [c & 255, c >> 8 & 255, c >> 16 & 255, None, d >> 16 & 255, d >> 24 & 255, d & 255, d >> 8 & 255]
    want = np.zeros_like(x)
    for ch in range(x.shape[1]):
        tm = 0.0 if time_bytes[ch] is None else min(max(3.4 - time_bytes[ch] / 10, 0.0), 3.4)
        db = 0.0 if gain_bytes[ch] is None else min(max(gain_bytes[ch] / 10 - 3, -3.0), 3.0)
        delay = int(np.floor(np.float32(tm) / np.float32(3.4) * M))
        g = np.float32(10 ** (db / 20))
        scaled = np.clip(x[:, ch] * g, -1, 1)
        want[delay:, ch] = scaled[: len(scaled) - delay]
    return want


def lfe_coefficient(fc):
    b = 1.0 - np.cos(2 * np.pi * fc / RATE)
    return np.float32(b + np.sqrt(b * b + 2 * b))


def low_band(x, k):
    """The tracker state s[n+1] = s[n] + (x[n] - k s[n]) and its low part y = k s (unclipped)."""
    state = lfilter([0.0, 1.0], [1.0, -(1.0 - float(k))], x)
    return float(k) * state


def redirect_bass(x, fc, db):
    """Every channel but 3 loses its low part; the LFE is the mean of the non-zero low parts, x gain."""
    k = lfe_coefficient(fc)
    want = x.astype(np.float64).copy()
    lows = []
    for ch in (0, 1, 2, 4, 5):
        low = low_band(x[:, ch], k)
        want[:, ch] = x[:, ch] - low
        lows.append(low)
    lows = np.array(lows)
    counts = np.count_nonzero(lows, axis=0)
    mean = np.divide(lows.sum(axis=0), counts, out=np.zeros(len(x)), where=counts > 0)
    want[:, 3] = np.clip(mean * 10 ** (db / 20), -1, 1)
    return want


def surround_fill(s, x):
    """Up to the first frame of the input s with sound in channels 2 to 5: L and R from s, the
    centre pair (L + R) / 2, the surround pair L, R; that frame gets only L and R from s, and from
    then on x stays as it reached the stage. (s sounds in L or R in every frame before it.)"""
    s = np.vstack([s, np.zeros((len(x) - len(s), s.shape[1]), s.dtype)])
    sounding = np.flatnonzero(np.any(s[:, 2:6] != 0, axis=1))
    stop = sounding[0] if len(sounding) else len(s)
    want = x.copy()
    want[:stop + 1, :2] = s[:stop + 1, :2]
    L, R = s[:stop, 0], s[:stop, 1]
    want[:stop, 2] = want[:stop, 3] = (L + R) / 2
    want[:stop, 4], want[:stop, 5] = L, R
    return want


def soft_clip(x):
    return np.arctan(x) / np.float32(1.58)


def fir_then_clip(x, h):
    """Every channel through the FIR h, held to +-1, as the equaliser runs its design."""
    return np.clip(lfilter(h, [1.0], x, axis=0), -1, 1)


def mono_mix(x):
    mono = (x[:, :1] + x[:, 1:]) / 2
    return np.hstack([mono, mono])


rng = np.random.default_rng(16)
n = RATE // 2
t = np.arange(n) / RATE
with tempfile.TemporaryDirectory() as tmp:
    def path(name):
        return os.path.join(tmp, name)

    stereo = 0.1 * rng.standard_normal((n, 2))
    stereo[:, 0] += 0.3 * np.sin(2 * np.pi * 440 * t)
    write_wav(path("st.wav"), stereo, fmt="float")
    # Stereo content in a 6-channel stream (the object keeps the stream's channel count).
    six = np.zeros((n, 6))
    six[:, :2] = stereo
    write_wav(path("six.wav"), six, fmt="float", extensible=True)
    multi = 0.1 * rng.standard_normal((n, 6))
    write_wav(path("multi.wav"), multi, fmt="float", extensible=True)

    base2 = render(path("st.wav"), path("b2.wav"))            # the headphone object's output
    base6 = render(path("six.wav"), path("b6.wav"), options=("--device-channels", "6"))  # a copy
    base6m = render(path("multi.wav"), path("b6m.wav"), options=("--device-channels", "6"))
    if not np.array_equal(base6[:n], six.astype(np.float32)):
        failures.append("6 channels without keys: the main pass is not a copy")

    # Per-sample stages on the headphone object's output.
    y = render(path("st.wav"), path("y.wav"), ["PKEY_SysFx_LfxValueB=1"])
    check_close("soft clip", y, soft_clip(base2), 2e-7)
    y = render(path("st.wav"), path("y.wav"), ["PKEY_SysFx_LfxOption=1"])
    check_close("inversion", y, -base2, 0)
    y = render(path("st.wav"), path("y.wav"), ["PKEY_SysFx_LfxModeBits=0x80000000"])
    check_close("mono mix", y, mono_mix(base2), 1e-7)
    y = render(path("six.wav"), path("y.wav"), ["PKEY_SysFx_LfxValueC=1"], ("--device-channels", "6"))
    check_close("channel exchange", y, base6[:, [0, 1, 3, 2, 4, 5]], 0)

    # Gains and delays per channel: time = 3.4 - byte / 10, gain = byte / 10 - 3 dB; delays up to M.
    keys = {"A": 0x00221005, "B": 0x00000A1E, "C": 0x00403C1E, "D": 0x2A140000}
    y = render(path("multi.wav"), path("y.wav"), band_settings(keys), ("--device-channels", "6"))
    check_close("gains and delays (delays up to 480)", y, gains_and_delays(base6m, keys), 1e-6)

    # Bass to the LFE: every channel but 3 loses its low part (100 Hz), the LFE is their mean x 2.
    fc, db = 100, 6
    bass = [f"PKEY_SysFx_Filter={0xC0000000 | db << 16 | fc:#x}"]
    y = render(path("six.wav"), path("y.wav"), bass, ("--device-channels", "6"))
    check_close("bass redirection", y, redirect_bass(base6, fc, db), 1e-6)

    # Surround fill: centre pair (L + R) / 2, surround pair L, R; a frame with real surround
    # content ends it for good.
    fill_src = six.copy()
    stop = n // 2
    fill_src[stop, 4] = 0.25
    write_wav(path("fill.wav"), fill_src, fmt="float", extensible=True)
    fill = ["PKEY_SysFx_LfxValueA=1"]
    y = render(path("fill.wav"), path("y.wav"), fill, ("--device-channels", "6"))
    f32 = fill_src.astype(np.float32)
    check_close("surround fill", y[:n], surround_fill(f32, f32), 1e-7)

    # Widener (pitch enable with bit 27, 0 semitones): three second-order sections.
    y = render(path("st.wav"), path("y.wav"), ["PKEY_SysFx_PitchShift=0x88000006"])
    L, R = base2[:, 0].astype(np.float64), base2[:, 1].astype(np.float64)
    s12 = ([0.0019820309, -0.0037816451, 0.0019820309], [1, 0.7882181, 0.41595244])
    s3 = ([0.00049975299, -0.00099869398, 0.00049975299], [1, -0.9964555, 0.49910012])
    m = lfilter(*s3, (L + R) * 0.5)
    want = np.stack([np.clip(m + lfilter(*s12, L) + (L - R), -1, 1), np.clip(m + lfilter(*s12, R) + (L - R), -1, 1)], 1)
    check_close("widener", y, want, 1e-6)

    # Pitch +6 semitones: a 1 kHz tone comes out at 1414 Hz.
    tone = np.zeros((n, 2))
    tone[:, 0] = tone[:, 1] = 0.25 * np.sin(2 * np.pi * 1000 * t)
    write_wav(path("tone.wav"), tone, fmt="float")
    y = render(path("tone.wav"), path("y.wav"), ["PKEY_SysFx_PitchShift=0x8000000C"],
               ("--device-channels", "2", "--rate", "48000"))
    seg = y[RATE // 8: RATE // 8 + 8192, 0] * np.hanning(8192)
    peak = np.argmax(np.abs(np.fft.rfft(seg))) * RATE / 8192
    print(f"pitch +6: peak at {peak:.0f} Hz (1414 expected)")
    if abs(peak - 1000 * 2 ** 0.5) > 15:
        failures.append(f"pitch +6 semitones: peak at {peak:.0f} Hz, not 1414")

    # Up-mixer on 6 channels: the LFE is the 250 Hz low part of the other five, which it leaves alone.
    y = render(path("six.wav"), path("y.wav"), ["PKEY_Tyvorn_Config=0x80000000"], ("--device-channels", "6"))
    k = lfe_coefficient(250)
    lows = np.array([low_band(y[:, ch], k) for ch in (0, 1, 2, 4, 5)])
    counts = np.count_nonzero(lows, axis=0)
    mean = np.divide(lows.sum(axis=0), counts, out=np.zeros(len(y)), where=counts > 0)
    check_close("up-mixer's derived LFE", y[:, 3], np.clip(mean, -1, 1), 1e-6)
    if np.std(y[RATE // 10:, 2]) < 1e-3 or np.std(y[RATE // 10:, 4]) < 1e-3:
        failures.append("up-mixer: the centre or the surround channel stays silent")

    # The chain's order: two stages whose order matters on together give the later stage's model
    # applied to the earlier stage's output alone.
    six_channels = ("--device-channels", "6")
    stereo_keys = {"A": 0x00002210, "C": 0x00003C0A}  # left 254 frames late at -2 dB, right at +3 dB
    eq = ["PKEY_Eq_Bands0to2=0x80202020", "PKEY_Eq_Bands7to9=0x001a1a1a"]
    upmix = ["PKEY_Tyvorn_Config=0x80000000"]
    # The equaliser's FIR, read off its impulse response on 6 channels (where the main pass is a
    # copy); the impulse is a power of two, so the taps come out exact.
    impulse = np.zeros((n, 6))
    impulse[0] = 2.0 ** -4
    write_wav(path("impulse.wav"), impulse, fmt="float", extensible=True)
    eq_taps = render(path("impulse.wav"), path("y.wav"), eq, six_channels)[:128, 0] / 2.0 ** -4
    for name, src, options, first, second, model, tol in [
        ("equaliser, then soft clip", "st.wav", (), eq, ["PKEY_SysFx_LfxValueB=1"], soft_clip, 2e-7),
        ("soft clip, then gains and delays", "st.wav", (), ["PKEY_SysFx_LfxValueB=1"], band_settings(stereo_keys),
         lambda x: gains_and_delays(x, stereo_keys), 1e-6),
        ("channel exchange, then gains and delays", "multi.wav", six_channels, ["PKEY_SysFx_LfxValueC=1"],
         band_settings(keys), lambda x: gains_and_delays(x, keys), 1e-6),
        ("gains and delays, then mono mix", "st.wav", (), band_settings(stereo_keys),
         ["PKEY_SysFx_LfxModeBits=0x80000000"], mono_mix, 1e-7),
        ("surround fill, then bass redirection", "fill.wav", six_channels, fill, bass,
         lambda x: redirect_bass(x, fc, db), 1e-6),
        # The equaliser's boost drives the fronts into its clip: without it the two stages, linear
        # and (the equaliser) the same filter on every channel, would commute.
        ("bass redirection, then equaliser", "six.wav", six_channels, bass, eq, lambda x: fir_then_clip(x, eq_taps),
         1e-6),
        ("up-mixer, then surround fill", "fill.wav", six_channels, upmix, fill, lambda x: surround_fill(f32, x), 1e-7),
    ]:
        earlier = render(path(src), path("y.wav"), first, options)
        both = render(path(src), path("y.wav"), first + second, options)
        check_close(f"order: {name}", both, model(earlier), tol)

    # Dynamics compress a loud stream, every channel of a frame by one gain (2 channels of 6 here).
    loud = np.zeros((n, 6))
    loud[:, 0] = 0.9 * np.sin(2 * np.pi * 300 * t)
    loud[:, 1] = 0.5 * np.sin(2 * np.pi * 300 * t)
    write_wav(path("loud.wav"), loud, fmt="float", extensible=True)
    y = render(path("loud.wav"), path("y.wav"), ["PKEY_SysFx_LfxValueD=1"], ("--device-channels", "6"))
    ok = np.abs(loud[:, 1]) > 1e-2
    ratio = y[:n, :2][ok] / loud[ok][:, :2].astype(np.float32)
    spread = np.max(np.abs(ratio[:, 0] - ratio[:, 1]))
    print(f"dynamics: per-frame gain spread {spread:.2g}, gain {ratio[-1, 0]:.3f}")
    if spread > 1e-5 or not 0.5 < ratio[-1, 0] < 0.95 or np.any(y[:, 2:]):
        failures.append(f"dynamics: not one gain per frame (spread {spread:.2g}) or no compression")
    # A settings blob given as hex: a compression knee at -20 dB, ratio exponent 0.3, squeezes harder.
    blob = struct.pack("<ii7f", 1, 100, -20.0, 0.3, -1.0, 1.0, -60.0, 0.5, -70.0).hex()
    y2 = render(path("loud.wav"), path("y2.wav"), ["PKEY_SysFx_LfxValueD=1", f"PKEY_SysFx_LfxBlob={blob}"],
                ("--device-channels", "6"))
    gain2 = y2[n - 1, 0] / np.float32(loud[n - 1, 0]) if loud[n - 1, 0] else y2[n - 2, 0] / np.float32(loud[n - 2, 0])
    print(f"dynamics with the blob: gain {gain2:.3f}")
    if not gain2 < ratio[-1, 0] - 0.1:
        failures.append(f"dynamics: the blob's settings did not take (gain {gain2:.3f})")
    with open(path("dyn.bin"), "wb") as f:
        f.write(bytes.fromhex(blob))
    y3 = render(path("loud.wav"), path("y3.wav"), ["PKEY_SysFx_LfxValueD=1", f"PKEY_SysFx_LfxBlob=@{path('dyn.bin')}"],
                ("--device-channels", "6"))
    if not np.array_equal(y2, y3):
        failures.append("a blob from @FILE differs from the same bytes in hex")
    r = subprocess.run([RENDER, "--path", "engine", "--set", f"PKEY_SysFx_LfxBlob={blob}", path("st.wav"), path("z.wav")],
                       capture_output=True, text=True)
    if r.returncode == 0 or "sysfx path only" not in r.stderr:
        failures.append(f"a blob outside the sysfx path was not refused: {r.stderr.strip()}")

    # A device that asks for the virtual-speaker path (capability 0x8 from the scriptable capability
    # library): 6 channels into stereo through the virtual speaker, one 512-frame block late.
    vs = ("--device-channels", "2", "--effect-support", "0x8")
    y = render(path("multi.wav"), path("y.wav"), ["PKEY_SysFx_VirtualSpeaker=0x80000000"], vs)
    first = np.argmax(np.any(y != 0, axis=1))
    print(f"virtual speaker: first sound at frame {first}")
    if first < 512 or first > 600 or np.max(np.abs(y)) > 1:
        failures.append(f"virtual speaker: output starts at frame {first} (one 512-frame block expected)")

    # Equaliser (bands 7-9 at +6 dB) and an environment preset agree with the driver's engine on
    # 16-bit input, with the same latencies. Without them the two paths differ by up to 1.1 steps
    # (the headphone object's float output against the driver's 16-bit one); with them the first
    # measurement gave 3.2 and 3.2 steps: the bound is 4.5.
    src16 = path("in16.wav")
    write_wav(src16, 0.5 * stereo)
    club = ["PKEY_Env_EnableVolume=0x80000000", f"PKEY_Env_DryWet={(15000 << 16) | 15000:#x}",
            f"PKEY_Env_RoomDamp={(27851 << 16) | 11468:#x}", f"PKEY_Env_DelayGain={22936:#x}"]
    for name, keys, bound in [("equaliser", ["PKEY_Eq_Bands0to2=0x80141414", "PKEY_Eq_Bands7to9=0x001a1a1a"], 4.5),
                              ("environment", club, 4.5)]:
        e = render(src16, path("e.wav"), keys, path="engine")
        s = render(src16, path("s.wav"), keys)
        diff = np.max(np.abs(e - s)) * 32768
        print(f"{name}: sysfx against engine, max {diff:.2f} steps of 16 bits (bound {bound})")
        if diff > bound:
            failures.append(f"{name}: sysfx differs from the engine path by {diff:.2f} steps of 16 bits")

finish()
