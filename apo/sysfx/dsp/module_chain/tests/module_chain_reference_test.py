#!/usr/bin/python3
"""The module chain's modules against scipy and numpy, each alone at every rate through the probe.

- The tables built in are those written down (latencies, delays, rooms, gain sets, the quoted first
  taps and resonator set), and the designed ones keep their rules: lengths, poles inside the unit
  circle, resonances at set 0's scaled by 407 / d1.
- Resonant sections as scipy's lfilter of their state-space form, FIRs as numpy.convolve, delays as
  shifts; the room, the blend and the envelope gains as plain per-sample models.
"""
import json
import subprocess
import sys

import numpy as np
import scipy.signal as sg

from checks import check, echo_checks, finish

PROBE = sys.argv[1]
RNG = np.random.default_rng(5)
RATES = (48000, 44100, 32000)
N = 4000
echo_checks()


def run(rate, row, columns, mid, side):
    args = [PROBE, "module", str(rate), str(row)] + [str(c) for c in columns]
    data = np.float32(np.stack([mid, side], axis=1)).tobytes()
    out = np.frombuffer(subprocess.run(args, input=data, capture_output=True, check=True).stdout, np.float32)
    return out[0::2].astype(float), out[1::2].astype(float)


def clip(x):
    return np.clip(x, -1.0, 1.0)


def delay(x, d):
    return np.concatenate([np.zeros(d), x[:len(x) - d]]) if d else x.copy()


def resonant(k, x):
    """y = 2 (c + d - k0 x); c' = k3 c + k4 d + k2 x; d' = -k4 c + k3 d + k1 x, through scipy."""
    k0, k1, k2, k3, k4 = k
    b, a = sg.ss2tf([[k3, k4], [-k4, k3]], [[k2], [k1]], [[2.0, 2.0]], [[-2.0 * k0]])
    return sg.lfilter(b[0], a, x)


def envelope_gain(p, rise, fall, k, offset, gamma):
    """The envelope gain, sample by sample: the gains gamma."""
    e, out = 0.0, np.empty(len(p))
    for i, v in enumerate(p):
        d = min(max(v - e, -1.0), 1.0)
        e = min(max(e + rise * d + fall * abs(d), -1.0), 1.0)
        w = min(max(e + offset, -1.0), 1.0)
        gamma = min(max(2 * gamma * (1 - min(0.75, k * gamma * w)), -1.0), 1.0)
        out[i] = gamma
    return out


def signals(level=0.12):
    t = np.arange(N) / 48000
    mid = level * (np.sin(2 * np.pi * 180 * t) + 0.5 * RNG.standard_normal(N))
    side = level * (0.4 * np.sin(2 * np.pi * 700 * t + 1) + 0.3 * RNG.standard_normal(N))
    return mid, side


T = json.loads(subprocess.run([PROBE, "tables"], capture_output=True, check=True).stdout)

# --- what is written down ---
LATENCY = [[0, 384, 87, 1569, 0, 0, 814], [0, 384, 79, 1348, 0, 0, 814], [0, 384, 56, 1050, 0, 0, 814]]
PSEUDO_DELAYS = [[38, 77, 269, 0], [35, 71, 247, 31], [26, 51, 179, 128]]
ROOM_DELAYS = [[551, 388, 327, 216], [471, 331, 279, 184], [367, 258, 218, 144]]
INPUT_FIRST = [[0.543121338, 0.0899047852, -0.142852783], [0.559997559, 0.0444641113, -0.051940918],
               [0.646728516, -0.167236328, 0.313720703]]
SET0 = [[-0.497802734, 0, -0.00308227539, 0.996887207, 0.00128173828],
        [-0.5, -0.00128173828, 0, 0.998718262, 0.00311279297],
        [-0.00048828125, 0.000762939453, -0.000762939453, 0.998443604, 0.00372314453]]
D1_FIRST_LAST = [(407, 29), (374, 27), (272, 20)]
for r, rt in enumerate(T["rates"]):
    lat = rt["latency"]
    check(lat == LATENCY[r] and sum(lat) + 32 == (2886, 2657, 2336)[r], f"{RATES[r]} Hz: latencies, line {sum(lat) + 32}")
    check(rt["pseudo"]["delays"] == PSEUDO_DELAYS[r] and sum(PSEUDO_DELAYS[r]) == 384, f"{RATES[r]} Hz: row 1 delays")
    room = rt["room"]
    region = (sum(d + 1 for d, _, _ in room["lines"]) + len(room["input"]) - 1 + len(room["side"][0]) - 1 + 3)
    check([l[0] for l in room["lines"]] == ROOM_DELAYS[r] and region == lat[3],
          f"{RATES[r]} Hz: room delays, its region {region} = its latency")
    check(len(rt["side_filter"]["taps"]) == (88, 80, 57)[r] and len(rt["side_filter"]["taps"]) - 1 == lat[2]
          and len(room["input"]) == (35, 33, 25)[r] and all(len(s) == (47, 45, 33)[r] for s in room["side"])
          and np.allclose(room["input"][:3], INPUT_FIRST[r], rtol=0, atol=1e-9),
          f"{RATES[r]} Hz: filter lengths and the written-down first input taps")
    d1 = rt["resonator"]["d1"]
    check((d1[0], d1[-1]) == D1_FIRST_LAST[r] and len(d1) == 20, f"{RATES[r]} Hz: resonator delays")
    # every designed tap a multiple of 2^-15 in the 16-bit range (row 2's written-down first taps at
    # 48000 Hz are kept as written, two of them between the steps)
    side_taps = rt["side_filter"]["taps"][3:] if r == 0 else rt["side_filter"]["taps"]
    taps = np.concatenate([side_taps, room["input"]] + room["side"])
    check(np.all(np.abs(taps * 32768 - np.round(taps * 32768)) < 1e-4) and np.max(np.abs(taps)) < 1,
          f"{RATES[r]} Hz: filter taps in 2^-15 steps within -1..1")
check(np.allclose(T["rates"][0]["side_filter"]["taps"][:3], [0.977294922, 0.439880401, 0.160919204], atol=1e-9),
      "48000 Hz: the written-down first side-filter taps")
check(np.allclose(T["rates"][0]["resonator"]["sets"][0], SET0, atol=1e-9), "48000 Hz: resonator set 0 as written down")
check(T["gain_sets"][0] == [0.751647949, 0.192993164, 2, 2] and T["gain_sets"][20] == [0.569335938, 0.00216674805, 8, 4],
      "linked gain sets, first and last")
check(np.isclose(T["resonator_offsets"][0][0], 0.142889395, rtol=1e-6)
      and np.isclose(T["resonator_offsets"][6][6], 0.00134896289, rtol=1e-6), "resonator offsets, first and last")

# Designed resonators: every pole inside the unit circle, at set 0's angle x 407 / d1.
angles0 = [np.arctan2(k[4], k[3]) for k in SET0]
worst = 0.0
inside = True
for r, rt in enumerate(T["rates"]):
    for s, sections in enumerate(rt["resonator"]["sets"]):
        for i, k in enumerate(sections):
            inside &= np.hypot(k[3], k[4]) < 1
            want = angles0[i] * 407 / rt["resonator"]["d1"][s]
            worst = max(worst, abs(np.arctan2(k[4], k[3]) / want - 1))
check(inside and worst < 0.02, f"resonator sets: poles inside the unit circle, resonances within {100 * worst:.2f} % "
      "of set 0's scaled by 407 / d1")

# --- the modules ---
for r, rt in enumerate(T["rates"]):
    fs = RATES[r]
    mid, side = signals()

    # Row 1, pseudo-stereo, without and with the adaptive blend.
    ps = rt["pseudo"]
    a, b, c, _ = ps["delays"]
    n_sum = (resonant(ps["sections"][0], delay(mid, a + b + c)) + resonant(ps["sections"][1], delay(mid, a + b))
             + resonant(ps["sections"][2], delay(mid, a)))
    p, q, rr = ps["mid"]
    new_mid = sg.lfilter([p, q], [1, -rr], mid)
    m, s = run(r, 1, [0], mid, side)
    err = max(np.max(np.abs(m - new_mid)), np.max(np.abs(s - n_sum)))
    check(err < 2e-5, f"{fs} Hz row 1: mid section and side from the delayed mid, {err:.1e}")

    quiet = side * np.where(np.arange(N) < N // 2, 0.05, 1.0)  # a weak real side, then a strong one
    env, rem_w, blended = [0.0, 0.0], 0.0, np.empty(N)
    for i in range(N):
        env[0] = 0.999969482 * env[0] + 0.000122070312 * abs(mid[i])
        env[1] = 0.999969482 * env[1] + 0.000122070312 * abs(quiet[i])
        threshold = 0.200012207 - 0.149993896 * rem_w
        rem_w = min(1.0, rem_w + 3.05175781e-05) if env[1] < threshold * env[0] else max(0.0, rem_w - 3.05175781e-05)
        blended[i] = quiet[i] + rem_w * n_sum[i]
    m, s = run(r, 1, [1], mid, quiet)
    err = np.max(np.abs(s - blended))
    check(err < 1e-4 and np.max(np.abs(s - quiet)) > 0.01, f"{fs} Hz row 1: adaptive blend, {err:.1e}")

    # Row 2, the side filter, both gain sets.
    sf = rt["side_filter"]
    for gain_set in (0, 1):
        m, s = run(r, 2, [gain_set], mid, side)
        want = np.convolve(sf["gains"][gain_set] * side, sf["taps"])[:N]
        err = max(np.max(np.abs(s - want)), np.max(np.abs(m - T["side_mid_gain"][gain_set] * mid)))
        check(err < 2e-6, f"{fs} Hz row 2, gain set {gain_set}: side filter as numpy.convolve, {err:.1e}")

    # Row 3, the room: four lines with plain histories.
    room = rt["room"]
    for entry in (0, 4, 6):
        G, I, O, side_index = T["room_table"][entry]
        e = resonant(room["section"], mid)
        X = clip(np.convolve(clip(2 * I * mid), room["input"])[:N])
        b0, b1, aa = room["lowpass"]
        Y = sg.lfilter([b0, b1], [1, -aa], X)
        lines = [np.zeros(N) for _ in range(4)]
        front, diff = np.zeros(N), np.zeros(N)
        for i in range(N):
            pv, tv = [], []
            for k, (d, la, lb) in enumerate(room["lines"]):
                pk = lines[k][i - d] if i >= d else 0.0
                qk = lines[k][i - d - 1] if i >= d + 1 else 0.0
                pv.append(pk)
                tv.append(min(max(la * pk + lb * qk, -1), 1))
            u = min(max(tv[0] + room["feed"] * e[i], -1), 1)
            h = min(max(-0.5 * (u + tv[1] + tv[2] + tv[3]), -1), 1)
            for k, v in enumerate((u + h, tv[2] + h, tv[1] + h, tv[3] + h)):
                lines[k][i] = min(max(v, -1), 1)
            front[i] = min(max(4 * G * sum(pv), -1), 1)
            diff[i] = min(max(4 * G * ((pv[0] + pv[2]) - (pv[1] + pv[3])), -1), 1)
        want_mid = clip(2 * O * clip(Y) + X + front)
        want_side = clip(clip(np.convolve(clip(2 * I * side), room["side"][side_index])[:N]) + diff)
        m, s = run(r, 3, [entry], mid, side)
        err = max(np.max(np.abs(m - want_mid)), np.max(np.abs(s - want_side)))
        check(err < 1e-4 and np.max(np.abs(front)) > 1e-3, f"{fs} Hz row 3, room {entry}: as the model, {err:.1e}")

    # Row 4, the linked gain: a loud stretch in the middle.
    loud_mid, loud_side = mid * np.where((np.arange(N) > 1500) & (np.arange(N) < 2500), 6.0, 1.0), side
    for gset, variant in ((0, 0), (3, 1), (6, 2)):
        gain, offset, s1, s2 = T["gain_sets"][3 * gset + variant]
        base = T["gain_sets"][0]
        gamma0 = min(max((1 / 64) / 2 ** max(-1, min(1, s2 - base[3])), -1), 1)
        rise, fall = rt["linked_gain"]
        g = envelope_gain(np.maximum(np.abs(loud_mid), np.abs(loud_side)), rise, fall, 2 ** s1, offset, gamma0)
        m, s = run(r, 4, [gset, variant], loud_mid, loud_side)
        want_mid = clip(clip(gain * loud_mid) * g * 2 ** s2)
        want_side = clip(clip(gain * loud_side) * g * 2 ** s2)
        err = max(np.max(np.abs(m - want_mid)), np.max(np.abs(s - want_side)))
        check(err < 1e-4, f"{fs} Hz row 4, set {gset} variant {variant}: envelope gain as the model, {err:.1e}")

    # Row 5, the fixed gain, Q31.
    m, s = run(r, 5, [-1 << 30], mid, side)
    err = max(np.max(np.abs(m + 0.5 * mid)), np.max(np.abs(s + 0.5 * side)))
    check(err < 1e-6, f"{fs} Hz row 5: gain -2^30 / 2^31, {err:.1e}")

    # Row 6, the resonator: sections 1, 2 then 3, the delayed mid and side, the envelope gain.
    res = rt["resonator"]
    for cset, index, pair in ((0, 4, 0), (10, 2, 3), (19, 6, 6)):
        k = res["sets"][cset]
        d1 = res["d1"][cset]
        cc = resonant(k[1], resonant(k[0], mid))
        mm = resonant(k[2], cc)
        gain, shift = T["resonator_gains"][pair]
        offset = T["resonator_offsets"][pair][index]
        g = envelope_gain(np.abs(mm), res["rise_fall"][0], res["rise_fall"][1], 512, offset, 1 / 1024)
        want_mid = clip(delay(cc, d1) + clip(clip(gain * mm) * g * 2 ** shift))
        m, s = run(r, 6, [cset, index, pair], mid, side)
        err = max(np.max(np.abs(m - want_mid)), np.max(np.abs(s - delay(side, d1))))
        check(err < 1e-4, f"{fs} Hz row 6, set {cset} index {index} pair {pair}: as the model, {err:.1e}")

finish()
