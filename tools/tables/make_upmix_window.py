#!/usr/bin/python3
"""Designs UPMIX_WINDOW, the 512-tap window of the up-mixer's 32-band filter bank, and writes it
as engine/upmix_window.cpp.

The window is w(n) = (-1)^floor(n/64) q(n) for a symmetric low-pass prototype q of 512 taps, so
w(511 - n) = -w(n). The design fixes what the window must be: q(255) = q(256) = 0.01788828894
(the peak, at the centre), sum of squares 0.0156261, and the first three taps -1.390191784e-07,
-1.693738625e-07, -2.030677564e-07. Within those it minimises the largest stop-band response
(from pi/32 on) while the filter bank, run exactly as the engine runs it, gives back a unit
impulse at each of the 32 positions of a slice as one sample of 0.70716, 480 samples later, with
no other output sample above ERROR_BOUND.

Steps: a Kaiser-windowed sinc that meets the peak and the energy; a least-squares refinement
towards near-perfect reconstruction; then sequential linear programming on the minimax problem
(linearised about the current design, inside a trust region, with the reconstruction error as a
constraint and a small penalty that keeps the taps smooth). Every property is checked before the
table is written.

    make_upmix_window.py [--check]   (see table_generator.py)
"""
import numpy as np
from scipy.optimize import fsolve, least_squares, linprog
from scipy.signal.windows import kaiser

import table_generator

N = 512          # taps
HALF = N // 2
BANDS = 32
PEAK = 0.01788828894
ENERGY = 0.0156261
FIRST = np.array([-1.390191784e-07, -1.693738625e-07, -2.030677564e-07])
DELAY = 480
GAIN = 0.70716                  # the impulse's one sample, to five places
SCALE = 97184015973.5947 / 2.0**31   # input scale times output scale of the engine
ERROR_BOUND = 2.0e-5            # design target for every other sample; check() allows 3e-5
IDEAL = SCALE * ENERGY          # the impulse's sample that the energy gives, 0.7071566
PEAK_BOUND = 1.4e-6             # keeps every phase's impulse sample at 0.70716 to five places
STOP_EDGE = np.pi / BANDS

# --- the filter bank as the engine runs it ---------------------------------------------------

_j = np.arange(BANDS)
_C = np.cos(np.pi * np.outer(2 * _j + 1, 2 * _j + 1) / 128.0)   # the 32-point type-IV transform
# Analysis and synthesis weigh tap n of band k by w(n) MOD[n % 64, k]: the folding of the
# analysis and the unfolding of the synthesis.
MOD = np.vstack([_C - _C[31 - _j], -(_C + _C[31 - _j])])
GRAM = MOD @ MOD.T
SIGN = (-1.0) ** (np.arange(N) // 64)
PHASE = np.arange(N) % 64
OUT_LEN = 1024


def window_of(v):
    """The window from the first half of the prototype."""
    return SIGN * np.concatenate([v, v[::-1]])


def impulse_responses(w):
    """Output of the filter bank for a unit impulse at each position p of a slice: y[p, t]."""
    y = np.zeros((BANDS, OUT_LEN))
    p = np.arange(BANDS)
    for s in range(16):
        i = p + DELAY - 32 * s                    # history index the impulse sits at in slice s
        y[:, 32 * s:32 * s + N] += SCALE * (w[i][:, None] * w[None, :]) * GRAM[(i % 64)[:, None], PHASE[None, :]]
    return y


def reconstruction(w):
    """The 32 delayed impulse samples and the largest other output sample."""
    y = impulse_responses(w)
    p = np.arange(BANDS)
    peaks = y[p, p + DELAY].copy()
    y[p, p + DELAY] = 0.0
    return peaks, np.abs(y).max(), y


def deviations(w):
    """Every output sample's departure from the ideal delayed impulse, and the bound it is held to."""
    y = impulse_responses(w)
    p = np.arange(BANDS)
    y[p, p + DELAY] -= IDEAL
    bounds = np.full(y.shape, ERROR_BOUND)
    bounds[p, p + DELAY] = PEAK_BOUND
    return y, bounds


def error_gradients(w, rows):
    """Gradients with respect to the half prototype of the output samples y[p, t] listed in rows."""
    grads = np.zeros((len(rows), HALF))
    s = np.arange(16)
    for r, (p, t) in enumerate(rows):
        i = p + DELAY - 32 * s
        n = t - 32 * s
        ok = (n >= 0) & (n < N)
        i, n = i[ok], n[ok]
        gram = GRAM[n % 64, i % 64]
        g = np.zeros(N)
        np.add.at(g, n, SCALE * w[i] * gram)
        np.add.at(g, i, SCALE * w[n] * gram)
        g *= SIGN
        grads[r] = g[:HALF] + g[HALF:][::-1]
    return grads


# --- the prototype's response and conditions -------------------------------------------------

STOP_GRID = np.concatenate([np.linspace(STOP_EDGE, 3 * STOP_EDGE, 800), np.linspace(3 * STOP_EDGE, np.pi, 2400)[1:]])
STOP_MATRIX = 2.0 * np.cos(np.outer(STOP_GRID, (N - 1) / 2.0 - np.arange(HALF)))  # amplitude from the half


def stop_band_db(v, grid=STOP_GRID):
    amplitude = np.abs(2.0 * np.cos(np.outer(grid, (N - 1) / 2.0 - np.arange(HALF))) @ v)
    return 20.0 * np.log10(amplitude.max() / (2.0 * v.sum()))


def equalities(v):
    """Peak, energy and the first three taps, with their gradients."""
    values = np.concatenate([[v[HALF - 1] - PEAK, 2.0 * v @ v - ENERGY], v[:3] - FIRST])
    grads = np.zeros((5, HALF))
    grads[0, HALF - 1] = 1.0
    grads[1] = 4.0 * v
    grads[2, 0] = grads[3, 1] = grads[4, 2] = 1.0
    return values, grads


def reconstruction_conditions(v):
    """Near-perfect reconstruction of a cosine-modulated bank: for each pair of polyphase
    components (k, 32 + k), the sum of their autocorrelations vanishes at every lag but 0 and is
    1/32 of the energy at lag 0. Values and gradients."""
    q = np.concatenate([v, v[::-1]])
    values, grads = [], []
    taps = np.arange(8)
    for k in range(BANDS // 2):
        for d in range(8):
            value = -ENERGY / BANDS if d == 0 else 0.0
            g = np.zeros(N)
            for component in (k + 64 * taps, 32 + k + 64 * taps):
                value += q[component[:8 - d]] @ q[component[d:]]
                g[component[:8 - d]] += q[component[d:]]
                g[component[d:]] += q[component[:8 - d]]
            values.append(value)
            grads.append(g[:HALF] + g[HALF:][::-1])
    return np.array(values), np.array(grads)


# --- design ----------------------------------------------------------------------------------

def kaiser_start():
    n = np.arange(N) - (N - 1) / 2.0

    def proto(cutoff, beta):
        return np.sin(cutoff * n) / (np.pi * n) * kaiser(N, beta)

    def miss(x):
        p = proto(*x)
        return [p[HALF - 1] - PEAK, p @ p - ENERGY]

    cutoff, beta = fsolve(miss, [np.pi / 56, 10.0], xtol=1e-14)
    return proto(cutoff, beta)[:HALF]


def least_squares_refinement(v):
    weight_conditions, weight_equalities = 1e3, 1e5
    for weight_stop in (1e-2, 1e-1, 1.0, 10.0):
        stop = weight_stop / np.sqrt(len(STOP_GRID))

        def residuals(x):
            return np.concatenate([weight_conditions * reconstruction_conditions(x)[0], stop * (STOP_MATRIX @ x),
                                   weight_equalities * equalities(x)[0]])

        def jacobian(x):
            return np.vstack([weight_conditions * reconstruction_conditions(x)[1], stop * STOP_MATRIX,
                              weight_equalities * equalities(x)[1]])

        v = least_squares(residuals, v, jac=jacobian, method='lm', xtol=1e-15, ftol=1e-15, gtol=1e-15,
                          max_nfev=4000).x
    return v


FREE = np.ones(HALF)
FREE[[0, 1, 2, HALF - 1]] = 0.0


def restore_energy(v):
    """Meets the energy exactly by scaling the taps the equalities leave free."""
    u = v * FREE
    a, b, c = 2.0 * u @ u, 4.0 * v @ u, 2.0 * v @ v - ENERGY
    return v + (-b + np.sqrt(b * b - 4.0 * a * c)) / (2.0 * a) * u


STOP_UNIT = 1e-5     # the linear programmes work in these units, near their tolerances' scale
SMOOTH_UNIT = 1e-7
SMOOTH_SPAN = 128    # taps whose second differences are kept small
# The outermost taps weigh more: there the fixed first values meet the free ones.
SMOOTH_WEIGHT = np.where(np.arange(SMOOTH_SPAN - 2) < 32, 2e-2, 2e-3)
PENALTY = 1e3


def merit(v):
    y, bounds = deviations(window_of(v))
    return np.abs(STOP_MATRIX @ v).max() / STOP_UNIT + PENALTY * max(0.0, (np.abs(y) / bounds).max() - 1.0) + \
        SMOOTH_WEIGHT @ np.abs(np.diff(v[:SMOOTH_SPAN], 2)) / SMOOTH_UNIT


def local_peaks(a, fraction):
    """The local maxima of a above fraction of its largest value, with their neighbours."""
    peak = np.zeros(len(a), bool)
    peak[1:-1] = (a[1:-1] >= a[:-2]) & (a[1:-1] >= a[2:])
    peak[0], peak[-1] = a[0] >= a[1], a[-1] >= a[-2]
    peak &= a > fraction * a.max()
    near = peak.copy()
    near[1:] |= peak[:-1]
    near[:-1] |= peak[1:]
    return near


def minimax_refinement(v, iterations, log):
    v = restore_energy(v)
    best = merit(v)
    radius = 1e-6
    second_difference = np.zeros((SMOOTH_SPAN - 2, HALF))
    for n in range(SMOOTH_SPAN - 2):
        second_difference[n, n:n + 3] = [1.0, -2.0, 1.0]
    for it in range(iterations):
        if radius < 1e-11:
            break
        w = window_of(v)
        y, bounds = deviations(w)
        rows = np.argwhere(np.abs(y) > 0.4 * bounds)
        bound = bounds[rows[:, 0], rows[:, 1]]
        errors = y[rows[:, 0], rows[:, 1]] / bound
        grads = error_gradients(w, rows) / bound[:, None]
        amplitude = STOP_MATRIX @ v
        near = local_peaks(np.abs(amplitude), 0.2)
        stop, stop_amp = STOP_MATRIX[near], amplitude[near]
        eq_values, eq_grads = equalities(v)
        smooth = second_difference @ v
        # Variables: step / radius (256, within +-1), t, slack, smoothness bounds (126).
        ns, ne, nd = len(stop_amp), len(errors), len(smooth)
        cols = HALF + 2 + nd
        cost = np.zeros(cols)
        cost[HALF] = 1.0
        cost[HALF + 1] = PENALTY
        cost[HALF + 2:] = SMOOTH_WEIGHT

        def block(a, t=0.0, slack=0.0, aux=None):
            m = np.zeros((a.shape[0], cols))
            m[:, :HALF] = a
            m[:, HALF] = t
            m[:, HALF + 1] = slack
            if aux is not None:
                m[:, HALF + 2:] = aux
            return m

        scaled_stop = stop * radius / STOP_UNIT
        scaled_err = grads * radius
        scaled_smooth = second_difference * radius / SMOOTH_UNIT
        eye = np.eye(nd)
        a_ub = np.vstack([block(scaled_stop, -1.0), block(-scaled_stop, -1.0),
                          block(scaled_err, 0.0, -1.0), block(-scaled_err, 0.0, -1.0),
                          block(scaled_smooth, aux=-eye), block(-scaled_smooth, aux=-eye)])
        b_ub = np.concatenate([-stop_amp / STOP_UNIT, stop_amp / STOP_UNIT, 1.0 - errors, 1.0 + errors,
                               -smooth / SMOOTH_UNIT, smooth / SMOOTH_UNIT])
        eq_scaled = eq_grads * radius
        norms = np.abs(eq_scaled).max(axis=1)
        a_eq = block(eq_scaled / norms[:, None])
        b_eq = -eq_values / norms
        bounds = [(-1.0, 1.0)] * HALF + [(0.0, None)] * (2 + nd)
        result = linprog(cost, A_ub=a_ub, b_ub=b_ub, A_eq=a_eq, b_eq=b_eq, bounds=bounds, method='highs')
        if result.status != 0:
            radius /= 2.0
            continue
        candidate = restore_energy(v + radius * result.x[:HALF])
        value = merit(candidate)
        if value < best:
            v, best = candidate, value
            radius *= 1.5
        else:
            radius /= 2.0
        if log and it % 20 == 0:
            peaks, error, _ = reconstruction(window_of(v))
            print(f'  step {it}: stop band {stop_band_db(v):.2f} dB, impulse {peaks.min():.7f}..{peaks.max():.7f}, '
                  f'largest other sample {error:.3g}', flush=True)
    return v


def polish(v):
    """Exact first taps and peak, then the exact energy."""
    v = v.copy()
    v[:3] = FIRST
    v[HALF - 1] = PEAK
    return restore_energy(v)


# --- checks and output -----------------------------------------------------------------------

def check(w):
    """Every property the window must have; returns the figures reached."""
    assert w.shape == (N,)
    assert np.array_equal(w[::-1], -w), 'antisymmetry'
    magnitude = np.abs(w)
    assert magnitude[HALF - 1] == magnitude.max() and abs(magnitude[HALF - 1] - PEAK) < 5e-12, 'peak at the centre'
    energy = w @ w
    assert abs(energy - ENERGY) < 5e-8 and abs(energy * 64.0 - 1.0) < 1e-4, 'sum of squares'
    assert np.all(np.abs(w[:3] - FIRST) < 5e-17), 'first values'
    peaks, error, _ = reconstruction(w)
    assert np.all(np.abs(peaks - GAIN) < 5e-6), 'gain'
    assert error < 3e-5, 'reconstruction error'
    v = (SIGN * w)[:HALF]
    fine = np.linspace(STOP_EDGE, np.pi, 200001)
    return {'energy': energy, 'gain': (peaks.min(), peaks.max()), 'error': error,
            'stop': stop_band_db(v, fine), 'stop_beyond': stop_band_db(v, fine[fine >= 1.25 * STOP_EDGE])}


def source(w):
    lines = ['// UPMIX_WINDOW, generated by tools/tables/make_upmix_window.py; do not edit.',
             '#include "engine/upmix_tables.h"', '', 'namespace ENGINE_NS {', '',
             'const double UPMIX_WINDOW[kUpmixTaps] = {']
    for i in range(0, N, 4):
        lines.append('    ' + ', '.join(f'{x:.17g}' for x in w[i:i + 4]) + ',')
    lines += ['};', '', '}  // namespace ENGINE_NS', '']
    return '\n'.join(lines)


def render():
    print('Kaiser start, least-squares refinement ...', flush=True)
    v = least_squares_refinement(kaiser_start())
    print('minimax refinement ...', flush=True)
    v = polish(minimax_refinement(v, 800, log=True))
    w = window_of(v)
    figures = check(w)
    print(f'sum of squares {figures["energy"]:.9g}, impulse {figures["gain"][0]:.7f}..{figures["gain"][1]:.7f} '
          f'at {DELAY}, largest other sample {figures["error"]:.3g}')
    print(f'stop band from pi/32: {figures["stop"]:.1f} dB; from 1.25 pi/32: {figures["stop_beyond"]:.1f} dB')
    return source(w)


if __name__ == '__main__':
    table_generator.main({'engine/upmix_window.cpp': render}, __doc__)
