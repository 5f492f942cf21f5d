#!/usr/bin/env python3
"""Checks the IIR kernels of other sample types against numpy. The per-sample kernels and the
numerator pass fix the order of their operations, so a numpy model that rounds after every
operation in the arithmetic's precision gives the same bits; integer outputs are scaled by
2^-s, rounded to nearest with ties to even and saturated (NaN to 0). The recursion kernel sums
four outputs per step in an order of its own, so it is held to double precision with a
tolerance. scipy's lfilter checks the models themselves. Every kernel runs in pieces of uneven
length, some in place, so the delay is carried from call to call.
Usage: iir_kernels_reference.py PATH_TO_iir_kernel_tool"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter

tool = sys.argv[1]
rng = np.random.default_rng(2024)

# Sample types: numpy storage, element count per sample, complex, integer range.
TYPES = {
    "16s": (np.int16, 1), "32s": (np.int32, 1), "32f": (np.float32, 1), "64f": (np.float64, 1),
    "16sc": (np.int16, 2), "32sc": (np.int32, 2), "32fc": (np.float32, 2), "64fc": (np.float64, 2),
}
REAL = {"32f": np.float32, "64f": np.float64, "32fc": np.float32, "64fc": np.float64}


def is_complex(t):
    return TYPES[t][1] == 2


def is_int(t):
    return np.issubdtype(TYPES[t][0], np.integer)


# Arithmetic rounded after every operation: reals as numpy scalars, complex values as pairs.
class Arith:
    def __init__(self, name):
        self.real = REAL[name]
        self.cplx = is_complex(name)

    def make(self, v):
        return (self.real(v.real), self.real(v.imag)) if self.cplx else self.real(v)

    def add(self, a, b):
        return (a[0] + b[0], a[1] + b[1]) if self.cplx else a + b

    def sub(self, a, b):
        return (a[0] - b[0], a[1] - b[1]) if self.cplx else a - b

    def mul(self, a, b):
        if self.cplx:
            return (a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0])
        return a * b

    def value(self, a):
        return complex(float(a[0]), float(a[1])) if self.cplx else float(a)


def read(path, t):
    storage, parts = TYPES[t]
    v = np.fromfile(path, dtype=storage)
    return v[0::2] + 1j * v[1::2] if parts == 2 and np.issubdtype(storage, np.integer) else \
        v.view(np.complex64 if storage == np.float32 else np.complex128) if parts == 2 else v


def write(path, values, t):
    storage, parts = TYPES[t]
    v = np.asarray(values)
    if parts == 2:
        v = np.stack([v.real, v.imag], axis=-1).reshape(-1)
    v.astype(storage).tofile(path)


def convert(y, t, scale):
    """Results (python numbers in double) to the output type, as the kernels convert them."""
    y = np.asarray(y, dtype=np.complex128 if is_complex(t) else np.float64)
    if not is_int(t):
        return y.astype(np.complex64 if t == "32fc" else np.complex128) if is_complex(t) else y.astype(TYPES[t][0])
    info = np.iinfo(TYPES[t][0])

    def part(v):
        v = np.ldexp(v, -scale)
        v = np.where(np.isnan(v), 0.0, v)
        return np.rint(np.clip(v, info.min, info.max)).astype(np.int64)
    return part(y.real) + 1j * part(y.imag) if is_complex(t) else part(y)


def model_arbitrary(x, taps, order, ar):
    """Per-sample transposed direct form II, as the kernels' step; returns the unscaled outputs."""
    tb = [ar.make(v) for v in taps[:order + 1]]
    ta = [None] + [ar.make(v) for v in taps[order + 1:]]
    zero = ar.make(0)
    d = [zero] * (order + 1)
    out = []
    for xv in x:
        xa = ar.make(xv)
        y = ar.add(ar.mul(xa, tb[0]), d[0])
        for k in range(order):
            d[k] = ar.add(ar.sub(ar.mul(tb[k + 1], xa), ar.mul(ta[k + 1], y)), d[k + 1])
        out.append(ar.value(y))
    return out


def model_biquad(x, taps, sections, ar):
    t = [[ar.make(v) for v in taps[5 * s:5 * s + 5]] for s in range(sections)]
    zero = ar.make(0)
    d = [[zero, zero] for _ in range(sections)]
    out = []
    for xv in x:
        v = ar.make(xv)
        for s in range(sections):
            b0, b1, b2, a1, a2 = t[s]
            y = ar.add(ar.mul(b0, v), d[s][0])
            d[s][0] = ar.sub(ar.add(ar.mul(b1, v), d[s][1]), ar.mul(a1, y))
            d[s][1] = ar.sub(ar.mul(b2, v), ar.mul(a2, y))
            v = y
        out.append(ar.value(v))
    return out


def stable_poly(order, cplx):
    if cplx:  # complex poles, not in conjugate pairs
        poles = 0.8 * rng.uniform(0.2, 1.0, order) * np.exp(2j * np.pi * rng.uniform(0, 1, order))
        return np.poly(poles)
    poles = []
    while len(poles) < order:
        r, w = rng.uniform(0.3, 0.85), rng.uniform(0.2, 2.8)
        poles += [r * np.exp(1j * w), r * np.exp(-1j * w)] if order - len(poles) >= 2 else [rng.uniform(-0.8, 0.8)]
    return np.real(np.poly(poles))


def random_taps(arith, order, gain):
    """Normalised taps tb[0..N], ta[1..N], rounded to the arithmetic's precision."""
    cplx = is_complex(arith)
    b = gain * (rng.uniform(-1, 1, order + 1) + (1j * rng.uniform(-1, 1, order + 1) if cplx else 0))
    a = stable_poly(order, cplx)
    taps = np.concatenate([b, a[1:]])
    real = REAL[arith]
    return (taps.real.astype(real) + 1j * taps.imag.astype(real)) if cplx else taps.astype(real)


def random_input(t, n):
    if is_int(t):
        info = np.iinfo(TYPES[t][0])
        draw = lambda: rng.integers(info.min // 2, info.max // 2, n)
    else:
        draw = lambda: rng.uniform(-1, 1, n)
    if not is_complex(t):
        return draw().astype(TYPES[t][0])
    v = draw() + 1j * draw()
    return v if is_int(t) else v.astype(np.complex64 if t == "32fc" else np.complex128)


def run(args):
    return subprocess.run([tool] + [str(a) for a in args]).returncode


failures = 0


def report(name, ok, detail=""):
    global failures
    failures += not ok
    print(f"{name}: {'ok' if ok else 'FAIL'} {detail}")


def check_per_sample(name, kind, tin, tarith, order, scale, copy, pieces, taps=None, x=None):
    """Runs one per-sample kernel and compares it with the model, bit for bit."""
    taps = random_taps(tarith, order if kind == "ar" else 2 * order, 1.0) if taps is None else taps
    if kind == "bq":  # five per section from random second-order filters
        taps = np.concatenate([random_taps(tarith, 2, 1.0) for _ in range(order)]) if len(taps) != 5 * order else taps
    x = random_input(tin, 700) if x is None else x
    with tempfile.TemporaryDirectory() as tmp:
        paths = {k: os.path.join(tmp, k) for k in ("taps", "in", "out", "copy")}
        write(paths["taps"], taps, tarith)
        write(paths["in"], x, tin)
        rc = run([kind, tin, tarith, order, scale, paths["taps"], paths["in"], paths["out"],
                  paths["copy"] if copy else "-"] + pieces)
        if rc != 0:
            report(name, False, f"tool failed ({rc})")
            return
        y = read(paths["out"], tin)
        ar = Arith(tarith)
        model = model_arbitrary(x, taps, order, ar) if kind == "ar" else model_biquad(x, taps, order, ar)
        want = convert(model, tin, scale)
        ok = np.array_equal(np.asarray(y), want, equal_nan=True)
        if copy:
            c = read(paths["copy"], tarith)
            ok &= np.array_equal(c, convert(model, tarith, 0))
        if kind == "ar" and not is_int(tin):  # the model itself against scipy
            b, a = taps[:order + 1], np.concatenate([[1], taps[order + 1:]])
            ref = lfilter(b.astype(np.complex128 if is_complex(tarith) else np.float64), a, np.asarray(x))
            err = np.linalg.norm(np.asarray(model) - ref) / np.linalg.norm(ref)
            ok &= err < (1e-5 if REAL[tarith] == np.float32 else 1e-12)
        report(name, ok, f"({len(x)} samples, pieces {pieces})")


# kernel number, kind, input type, arithmetic, copy
PER_SAMPLE = [
    (1, "bq", "16s", "32f", False), (2, "ar", "16s", "32f", False), (3, "ar", "16s", "32f", True),
    (4, "ar", "32fc", "32fc", False), (5, "bq", "32fc", "32fc", False), (6, "ar", "16sc", "32fc", False),
    (7, "ar", "16sc", "32fc", True), (8, "bq", "16sc", "32fc", False), (9, "bq", "64f", "64f", False),
    (10, "bq", "16s", "64f", False), (11, "bq", "32s", "64f", False), (12, "bq", "32f", "64f", False),
    (13, "ar", "64f", "64f", False), (14, "ar", "32s", "64f", False), (15, "ar", "32s", "64f", True),
    (16, "ar", "16s", "64f", False), (17, "ar", "16s", "64f", True), (18, "ar", "32f", "64f", False),
    (19, "ar", "32f", "64f", True), (20, "ar", "64fc", "64fc", False), (21, "bq", "64fc", "64fc", False),
    (22, "ar", "32sc", "64fc", False), (23, "ar", "32sc", "64fc", True), (24, "bq", "32sc", "64fc", False),
    (25, "ar", "16sc", "64fc", False), (26, "ar", "16sc", "64fc", True), (27, "bq", "16sc", "64fc", False),
    (28, "ar", "32fc", "64fc", False), (29, "ar", "32fc", "64fc", True), (30, "bq", "32fc", "64fc", False),
]
for number, kind, tin, tarith, copy in PER_SAMPLE:
    order = 5 if number == 4 else 3 if kind == "ar" else 2  # kernel 4 has its own path from order 4
    scales = (0, 1, -1) if is_int(tin) else (0,)
    for scale in scales:
        check_per_sample(f"kernel {number:2d} {kind} {tin}/{tarith} scale {scale:2d}", kind, tin, tarith, order,
                         scale, copy, [100, -37, 1, 300, -262])
# Five sections take the vector path of kernel 5.
check_per_sample("kernel  5 bq 32fc/32fc five sections", "bq", "32fc", "32fc", 5, 0, False, [200, -500])

# Scaling and rounding on an identity filter: y = x exactly, so the conversion alone shows.
ident16 = np.array([1, 0, 0], dtype=np.float64)  # tb0 = 1, tb1 = 0, ta1 = 0
odd = np.array([1, 3, 5, -1, -3, -5, 32767, -32768, 12345, -7], dtype=np.int16)
for scale in (1, 2, -1, -20, 200, -200, 1000, -1000):
    check_per_sample(f"identity 16s/64f scale {scale}", "ar", "16s", "64f", 1, scale, False, [4, 6], taps=ident16,
                     x=odd)
ident32f = np.array([1, 0, 0], dtype=np.float32)
for scale in (1, -16, 150, -150):
    check_per_sample(f"identity 16s/32f scale {scale}", "ar", "16s", "32f", 1, scale, False, [10], taps=ident32f, x=odd)
big = np.array([2147483647, -2147483648, 1073741825, -3, 3, 5], dtype=np.int32)
for scale in (1, -1, 40, -40):
    check_per_sample(f"identity 32s/64f scale {scale}", "ar", "32s", "64f", 1, scale, False, [6],
                     taps=np.array([1, 0, 0], dtype=np.float64), x=big)
# A NaN tap makes every result NaN: integer outputs are 0.
check_per_sample("NaN results 16s/32f", "ar", "16s", "32f", 1, 0, False, [10],
                 taps=np.array([np.nan, 0, 0], dtype=np.float32), x=odd)
check_per_sample("NaN results 32s/64f", "ar", "32s", "64f", 1, 0, False, [6],
                 taps=np.array([np.nan, 0, 0], dtype=np.float64), x=big)


def check_block(number, tin, tarith, order, scale):
    """The numerator pass bit for bit; the recursion against a double-precision model."""
    cplx = is_complex(tarith)
    taps = random_taps(tarith, order, 1.0 if not is_int(tin) else 0.05)
    x = random_input(tin, 600)
    ar = Arith(tarith)
    n = len(x)
    with tempfile.TemporaryDirectory() as tmp:
        p = {k: os.path.join(tmp, k) for k in ("taps", "in", "out", "copy")}
        write(p["taps"], taps[:order + 1], tarith)
        write(p["in"], x, tin)
        rc = run(["num", tin, tarith, order, 0, p["taps"], p["in"], p["out"], "-", 0])
        if rc != 0:
            report(f"kernel {number} numerator", False, f"tool failed ({rc})")
            return
        w = read(p["out"], tarith)
        tb = [ar.make(v) for v in taps[:order + 1]]
        want = []
        for i in range(n - order):
            acc = ar.mul(tb[0], ar.make(x[i + order]))
            for k in range(1, order + 1):
                acc = ar.add(acc, ar.mul(tb[k], ar.make(x[i + order - k])))
            want.append(ar.value(acc))
        report(f"kernel {number:2d} numerator {tin}/{tarith} order {order}", np.array_equal(w, convert(want, tarith, 0)))

        # Recursion from the numerator's work values and a head of N outputs.
        head = (rng.uniform(-1, 1, order) + (1j * rng.uniform(-1, 1, order) if cplx else 0)) * 1000
        write(p["taps"], taps, tarith)
        write(p["in"], np.concatenate([head, w]), tarith)
        rc = run(["rec", tin, tarith, order, scale, p["taps"], p["in"], p["out"], p["copy"], 0])
        if rc != 0:
            report(f"kernel {number + 1} recursion", False, f"tool failed ({rc})")
            return
        out, y = read(p["out"], tin), read(p["copy"], tarith)
        ref = list(head.astype(np.complex128 if cplx else np.float64))
        ta = taps[order + 1:].astype(np.complex128 if cplx else np.float64)
        for m in range(order, n):
            ref.append(w[m - order] - sum(ta[k - 1] * ref[m - k] for k in range(1, order + 1)))
        ref = np.array(ref[order:])
        err = np.max(np.abs(y - ref)) / np.max(np.abs(ref))
        conv = convert(ref, tin, scale)
        off = np.max(np.abs(np.asarray(out) - conv)) if is_int(tin) else 0
        report(f"kernel {number + 1:2d} recursion {tarith}->{tin} order {order} scale {scale}", err < 1e-5 and off <= 1,
               f"(largest relative error {err:.1e}, integer outputs off by {off})")


# Numerator passes 31, 33, 35, 37 and their recursions 32, 34, 36, 38.
check_block(31, "16s", "32f", 2, 2)
check_block(33, "16s", "32f", 5, 0)
check_block(35, "32fc", "32fc", 3, 0)
check_block(37, "16sc", "32fc", 4, -1)

# Argument checks: the tool reports 10 - status.
with tempfile.TemporaryDirectory() as tmp:
    taps = os.path.join(tmp, "taps")
    x = os.path.join(tmp, "in")
    write(taps, np.array([1, 0, 0], dtype=np.float32), "32f")
    write(x, np.array([1, 2], dtype=np.int16), "16s")
    report("order 0 gives -25", run(["ar", "16s", "32f", 0, 0, taps, x, os.path.join(tmp, "o"), "-", 2]) == 35)
    report("a piece of length 0 gives -6", run(["ar", "16s", "32f", 1, 0, taps, x, os.path.join(tmp, "o"), "-", 0]) == 16)
sys.exit(1 if failures else 0)
