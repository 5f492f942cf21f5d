#!/usr/bin/env python3
"""Checks DspIirFilter against scipy.signal.lfilter (double precision) for orders 1 to 4 and a
high order, at every level the processor runs, in one call, in 512-sample blocks, in pieces at
the per-sample threshold and in place; and its two biquad cascade forms against
scipy.signal.sosfilt, and bit for bit against a single-precision model of their per-sample
steps where those fix the order of operations. Usage: iir_reference.py PATH_TO_iir_filter_tool"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter, sosfilt

tool = sys.argv[1]
rng = np.random.default_rng(1234)


def stable_taps(order):
    # Complex-conjugate and real poles well inside the unit circle.
    poles = []
    while len(poles) < order:
        r, w = rng.uniform(0.3, 0.85), rng.uniform(0.1, 3.0)
        if order - len(poles) >= 2:
            poles += [r * np.exp(1j * w), r * np.exp(-1j * w)]
        else:
            poles.append(rng.uniform(-0.85, 0.85))
    a = np.real(np.poly(poles)) * rng.uniform(0.5, 2.0)
    b = rng.uniform(-1, 1, order + 1)
    return np.concatenate([b, a]).astype(np.float32)


def run(name, taps, x, x_path, tolerance, piece_sets, form=None, exact=None):
    """Filters x at every level in each set of pieces; counts the results off the reference
    (lfilter of the taps, or sosfilt of six taps per section for a biquad form). exact(pieces)
    gives the outputs the filter must match bit for bit, or None."""
    failures = 0
    taps_path = os.path.join(tmp, "taps.f32")
    taps.tofile(taps_path)
    if form is None:
        order = len(taps) // 2 - 1
        b, a = taps[: order + 1].astype(np.float64), taps[order + 1:].astype(np.float64)
        ref = lfilter(b, a, x.astype(np.float64))
    else:
        sos = taps.astype(np.float64).reshape(-1, 6)
        ref = sosfilt(sos / sos[:, 3:4], x.astype(np.float64))  # sosfilt wants a0 = 1
    for pieces in piece_sets:
        want = exact(pieces) if exact else None
        for level in range(5):
            out_path = os.path.join(tmp, "out.f32")
            rc = subprocess.run([tool] + (["--biquad", form] if form else []) +
                                [str(level), taps_path, x_path, out_path] + pieces).returncode
            if rc == 77:
                continue
            if rc != 0:
                print(f"{name} level {level} pieces {pieces}: tool failed ({rc})")
                failures += 1
                continue
            y32 = np.fromfile(out_path, dtype=np.float32)
            y = y32.astype(np.float64)
            err = np.linalg.norm(y - ref) / np.linalg.norm(ref)
            ok = err < tolerance(pieces)
            same = "" if want is None else " bit-exact" if np.array_equal(y32, want) else " NOT BIT-EXACT"
            ok &= want is None or np.array_equal(y32, want)
            failures += not ok
            print(f"{name} level {level} pieces {' '.join(pieces):>8}: relative L2 {err:.2e}{same} {'ok' if ok else 'FAIL'}")
    return failures


def biquad_taps(sections):
    """Six taps per section, a0 other than 1, poles inside radius 0.9."""
    rows = []
    for _ in range(sections):
        r, w = rng.uniform(0.3, 0.9), rng.uniform(0.1, 3.0)
        a0 = rng.uniform(0.5, 2.0)
        rows += list(rng.uniform(-1, 1, 3)) + [a0, -2 * r * np.cos(w) * a0, r * r * a0]
    return np.array(rows, dtype=np.float32)


def biquad_model(form, taps, x):
    """The per-sample step of a biquad form in single precision, one rounding per operation."""
    f = np.float32
    sections = []
    for t in taps.reshape(-1, 6):
        inv = f(1) / t[3]
        sections.append([t[0] * inv, t[1] * inv, t[2] * inv, t[4] * inv, t[5] * inv])
    state = [[f(0)] * 4 for _ in sections]
    y = np.empty(len(x), dtype=np.float32)
    for i, v in enumerate(x):
        for (b0, b1, b2, a1, a2), h in zip(sections, state):
            if form == "II02":
                out = b0 * v + h[0]
                h[0] = (b1 * v + h[1]) - a1 * out
                h[1] = b2 * v - a2 * out
            else:  # II29: h = x[n-2], x[n-1], y[n-2], y[n-1]
                out = (((b1 * h[1] + b2 * h[0]) - a1 * h[3]) - a2 * h[2]) + b0 * v
                h[0], h[1], h[2], h[3] = h[1], v, h[3], out
            v = out
        y[i] = v
    return y


failures = 0
with tempfile.TemporaryDirectory() as tmp:
    x = rng.uniform(-1, 1, 2500).astype(np.float32)
    x_path = os.path.join(tmp, "in.f32")
    x.tofile(x_path)
    for order in (1, 2, 3, 4, 12):
        pieces = (["2500"], ["512"], [str(4 * order)], ["-700", "300"])
        failures += run(f"order {order:2d}", stable_taps(order), x, x_path, lambda _: 2e-6 if order <= 4 else 2e-5, pieces)

    # The bass enhancer's third-order 100 Hz low-pass at 48 kHz: poles near z = 1 make it
    # sensitive to rounding. The block path's error comes mostly from the look-ahead weights
    # rounded to single precision, the per-sample path's (chunks of 12) is ten times smaller;
    # the bounds keep either from getting worse. A second of noise, so the low band dominates.
    lowpass = np.array([2.76732095e-07, 8.30196427e-07, 8.30196427e-07, 2.76732095e-07,
                        1, -2.97381997, 2.94798207, -0.974159598], dtype=np.float32)
    noise = np.random.default_rng(99).uniform(-1, 1, 48000).astype(np.float32)
    noise_path = os.path.join(tmp, "noise.f32")
    noise.tofile(noise_path)
    failures += run("100 Hz low-pass", lowpass, noise, noise_path, lambda p: 6e-3 if p == ["12"] else 6e-2,
                    (["512"], ["-512"], ["12"]))

    # The biquad forms on three sections. 'II02' runs each sample through every section in
    # calls of up to 4 x 3 samples (its step is fixed: bit-exact), sections one after the other
    # with a four-output recursion above; 'II29' is per sample throughout.
    sos = biquad_taps(3)
    model = {form: biquad_model(form, sos, x) for form in ("II02", "II29")}
    failures += run("II02 biquads", sos, x, x_path, lambda _: 2e-6,
                    (["2500"], ["512"], ["-700", "300"], ["12"], ["13"], ["12", "-1", "11"]), form="II02",
                    exact=lambda p: model["II02"] if all(abs(int(n)) <= 12 for n in p) else None)
    failures += run("II29 biquads", sos, x, x_path, lambda _: 2e-6,
                    (["2500"], ["256"], ["-700", "300"], ["1", "-5"]), form="II29", exact=lambda _: model["II29"])
sys.exit(1 if failures else 0)
