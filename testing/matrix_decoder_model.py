"""A plain Python model of the matrix decoder, written from the decoder's description alone: the
wrapper on an interleaved buffer and the core's groups of 8 frames in saturated arithmetic. Slow
but direct; the tests hold the built decoder against it."""
import math

import numpy as np

QMAX = 0.999969

# rate: (ring delay, first band section, second band section, rear low-pass, first-order section)
# sections a1, a2, b0, b1, b2; first-order c0, c1, c2.
RATES = [
    (32000, 320, (1.31897259, 0.500956233, 0.352491103, 0.704982206, 0.352491103),
     (-1.67333467, 0.678114619, 0.890609982, -1.67572465, 0.785114664),
     (-0.230396253, 0.18097223, 0.237643994, 0.475287989, 0.237643994), (-0.469243185, 0.689342225, -0.15858541)),
    (44100, 440, (0.411880695, 0.208514226, 0.202549365, 0.40509873, 0.202549365),
     (-1.75286245, 0.755497064, 0.917156803, -1.75417976, 0.837022953),
     (-0.680740702, 0.254714569, 0.143493467, 0.286986934, 0.143493467), (-0.594419751, 0.662874807, -0.257294558)),
    (48000, 480, (0.226534312, 0.187758256, 0.176786571, 0.353573142, 0.176786571),
     (-1.77083928, 0.773085703, 0.923165903, -1.77196249, 0.848796586),
     (-0.779970626, 0.28124186, 0.125317809, 0.250635617, 0.125317809), (-0.622688391, 0.656897666, -0.279586058)),
    (64000, 640, (-0.293956377, 0.193897169, 0.112492599, 0.224985198, 0.112492599),
     (-1.82350103, 0.82480186, 0.940785605, -1.82415144, 0.883365839),
     (-1.06726371, 0.380658827, 0.07834878, 0.156697561, 0.07834878), (-0.706004206, 0.639281314, -0.34528552)),
    (88200, 882, (-0.731156361, 0.273567772, 0.067801426, 0.135602853, 0.067801426),
     (-1.86901886, 0.869720761, 0.956033885, -1.86936981, 0.913335923),
     (-1.3125645, 0.49457101, 0.045501627, 0.091003253, 0.045501627), (-0.779111709, 0.623823414, -0.402935123)),
    (96000, 960, (-0.827451473, 0.300796656, 0.059168148, 0.118336296, 0.059168148),
     (-1.87907013, 0.879665777, 0.959403258, -1.87936795, 0.919964695),
     (-1.36640782, 0.523524747, 0.039279233, 0.078558465, 0.039279233), (-0.79544753, 0.620369357, -0.415816887)),
    (176400, 1764, (-1.34268342, 0.513464913, 0.021347686, 0.042695373, 0.021347686),
     (-1.9324768, 0.932658209, 0.977319115, -1.9325675, 0.95524839),
     (-1.65021818, 0.702875723, 0.013164385, 0.026328769, 0.013164385), (-0.883748672, 0.601698904, -0.485447576)),
    (192000, 1920, (-1.394543, 0.541844199, 0.01841265, 0.0368253, 0.01841265),
     (-1.93780601, 0.937959563, 0.979108019, -1.93788279, 0.95877477),
     (-1.67827767, 0.72329535, 0.01125442, 0.02250884, 0.01125442), (-0.89271831, 0.599802357, -0.492520667)),
]

SETS = {
    0: [[0.37, 0, 0.262, 0.262, 0, 0.37, 0.2685, -0.2685, 0.2685, -0.2685],
        [0.16, 0, -0.27, 0, 0, 0, -0.273, 0, -0.273, 0],
        [0, 0, 0, -0.27, 0, 0.16, 0, 0.273, 0, 0.273],
        [-0.19055, -0.19055, 0.1125, 0.1125, -0.19055, -0.19055, 0, 0, 0, 0],
        [-0.19055, 0.19055, 0, 0, 0.19055, -0.19055, 0, 0, 0, 0],
        [0] * 10, [0] * 10],
    1: [[0.37, 0, 0.262, 0.262, 0, 0.37, 0.38, -0.085, -0.085, 0.38],
        [0.16, 0, -0.27, 0, 0, 0, -0.386, 0, 0.096, 0],
        [0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, -0.386],
        [-0.19065, -0.19065, 0.112, 0.112, -0.19065, -0.19065, -0.1465, -0.1465, -0.1465, -0.1465],
        [-0.19245, 0.19245, 0, 0, 0.19245, -0.19245, 0.03485, -0.03485, -0.03485, 0.03485],
        [-0.1425, 0.1425, 0, 0, 0, 0, 0.1755, -0.1755, 0.185, -0.185],
        [0, 0, 0, 0, 0.1425, -0.1425, -0.185, 0.185, -0.1755, 0.1755]],
    3: [[0.37, 0, 0.262, -0.262, 0, 0.37, 0.38, 0.085, 0.085, 0.38],
        [0.16, 0, -0.27, 0, 0, 0, -0.386, 0, -0.096, 0],
        [0, 0, 0, 0.27, 0, 0.16, 0, -0.096, 0, -0.386],
        [-0.19245, -0.19245, 0, 0, -0.19245, -0.19245, 0.03485, 0.03485, 0.03485, 0.03485],
        [-0.19065, 0.19065, 0.112, -0.112, 0.19065, -0.19065, -0.1465, 0.1465, 0.1465, -0.1465],
        [-0.1425, -0.1425, 0, 0, 0, 0, 0.1755, 0.1755, -0.185, -0.185],
        [0, 0, 0, 0, -0.1425, -0.1425, -0.185, -0.185, 0.1755, 0.1755]],
}
SETS[2] = [list(row) for row in SETS[1]]
SETS[2][1] = [0.16, 0, -0.27, 0, 0, 0, 0.127, 0, 0.096, 0]
SETS[2][2] = [0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, 0.127]

PRE = [0.8125, 0.875, 0.9375, 0.999969, 0.9375, 0.875, 0.8125, -0.1875, -0.125, -0.0625, 0, 0.0625, 0.125, 0.1875]
CENTRE = [0, 0.35511, 0.46947, 0.58779, 0.80902, 0.88295, 0.93483, 0.999969]
# Channels each layout code writes: L, C, R, Ls, Rs, -, Lb, Rb.
LAYOUTS = {0: "L R", 1: "C", 2: "L R", 3: "L C R", 4: "L R Ls", 5: "L C R Ls", 6: "L R Ls Rs", 7: "L C R Ls Rs",
           8: "L C R Ls Rs Lb", 9: "L C R Ls Rs Lb Rb"}
PLANE = {"L": 0, "C": 1, "R": 2, "Ls": 3, "Rs": 4, "Lb": 6, "Rb": 7}


def sat(x):
    if x != x:
        return 0.0
    return -1.0 if x < -1.0 else (QMAX if x > QMAX else x)


def log2q(x):
    if x >= QMAX:
        return 0.0
    if x <= 2.0 ** -16:
        return -1.0
    a = 0
    while x < 0.5:
        x *= 2
        a += 1
    return (0.99642469 * x - 0.6654749 - 0.3309498 * x * x) / 4 - a / 16


def exp2q(x):
    if x <= -1:
        return 2.0 ** -16
    if x >= 0:
        return QMAX
    a = 16 * x
    n = int(-16 * x)
    y = QMAX + 0.6715729 * (n + a) + 0.1715729 * (n + a) ** 2
    return y / 2 ** n


class Section:
    def __init__(self, c):
        self.a1, self.a2, self.b0, self.b1, self.b2 = c
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def __call__(self, x):
        y = sat(self.b0 * x + self.b1 * self.x1 + self.b2 * self.x2 - self.a1 * self.y1 - self.a2 * self.y2)
        self.x2, self.x1, self.y2, self.y1 = self.x1, x, self.y1, y
        return y


class FirstOrder:
    def __init__(self, c):
        self.c0, self.c1, self.c2 = c
        self.x1 = self.y1 = 0.0

    def __call__(self, x):
        y = sat(-self.c0 * self.y1 + self.c1 * x + self.c2 * self.x1)
        self.x1, self.y1 = x, y
        return y


class Core:
    def __init__(self):
        self.initialised = False
        # switches a mode may keep
        self.reset_gains = False
        self.mode_rear = None
        self.table = 0

    def clear(self):
        self.initialised = True
        self.reset_gains, self.mode_rear, self.table = False, None, 0
        self.gain = [0.707106781, 0.707106781]
        self.k = [0.0707106781] * 4
        self.env = [0.0] * 4
        self.e = self.f = 0.0
        self.boost = 0.0
        self.coef = [0.0] * 10
        self.inc = [0.0] * 10
        self.ring = [0.0] * 2048
        self.pos = 0
        self.hold = 0
        self.sections = None

    def setup(self, w1, w2, out_gain):
        if not self.initialised:
            self.clear()
        self.layout = w1 & 15
        self.mode = (w1 >> 5) & 15
        rate = RATES[(w1 >> 12) & 7]
        self.rate, self.delay = rate[0], rate[1]
        if self.sections is None or self.sections_rate != self.rate:
            # states carry over a rate change; only the coefficients are the new rate's
            old = self.sections
            self.sections = {"l1": Section(rate[2]), "l2": Section(rate[3]), "r1": Section(rate[2]),
                             "r2": Section(rate[3]), "rear": Section(rate[4])}
            self.first = [FirstOrder(rate[5]) for _ in range(4)]
            if old is not None:
                for name, s in self.sections.items():
                    o = old[name]
                    s.x1, s.x2, s.y1, s.y2 = o.x1, o.x2, o.y1, o.y2
                for s, o in zip(self.first, self.old_first):
                    s.x1, s.y1 = o.x1, o.y1
            self.sections_rate = self.rate
        self.old_first = self.first
        khz = self.rate / 1000
        self.u, self.t = 1.25 / khz, 1 - 1.25 / khz
        self.sigma = math.exp(-3200 / self.rate)
        self.step = 0.128424 / khz
        self.hold_groups = int(7.5 * khz)
        self.out_gain = out_gain
        flag_b, flag_a, param_b, param_a, bit12 = w2 & 7, (w2 >> 3) & 1, (w2 >> 4) & 15, (w2 >> 8) & 15, (w2 >> 12) & 1
        width, centre, inverted, fixed = 7, 0, False, False
        self.rs_invert = False
        m = self.mode
        if m == 0:
            self.reset_gains, self.mode_rear, self.table = False, "lowpass", 0
        elif m == 1:
            self.reset_gains, self.mode_rear, self.table = False, None, 1
        elif m == 2:
            self.reset_gains, self.mode_rear, self.table = True, "first", 1
            fixed, centre, width, inverted = bool(flag_a), param_b, param_a, bool(bit12)
        elif m == 3:
            self.reset_gains, self.mode_rear, self.table, self.rs_invert = False, None, 1, True
            inverted = bool(bit12)
        elif m == 4:
            self.reset_gains, self.mode_rear, self.table = True, "first", 1
            self.out_gain *= 0.79
        elif m == 5:
            self.reset_gains, self.mode_rear, self.table, self.layout = True, None, 1, 3
        elif m == 7:
            self.reset_gains = bool(flag_b & 1)
            self.mode_rear = "first" if flag_b & 2 else None
            self.rs_invert = bool(flag_b & 4)
            self.table = 1
            fixed, centre, width = bool(flag_a), param_b, param_a
        elif m == 8:
            inverted, self.layout = True, 3
        elif m == 9:
            self.reset_gains, self.mode_rear, self.table, self.layout = True, None, 1, 6
        elif m == 10:
            inverted, self.layout = True, 7
        # (mode 6 and codes beyond 10 keep the previous switches)
        centre = min(centre, 7)
        if width > 14:
            width = 7
        if fixed:
            self.table = 2
        if inverted:
            self.table, self.reset_gains, self.mode_rear, self.rs_invert, width = 3, True, None, False, 7
        if self.reset_gains:
            self.gain = [0.707106781, 0.707106781]
        self.rear = self.mode_rear
        self.width, self.phi = width, 0.0
        if 4 <= width <= 10:
            self.pre = width - 4
        elif width > 10:
            self.pre, self.phi = 17 - width, (width - 10) / 4
        else:
            self.rear, self.pre, self.phi = None, 3 - width, width / 4
        self.centre = centre
        self.g, self.g_rest = CENTRE[centre], CENTRE[7 - centre]
        self.outputs = {9: 8, 8: 7}.get(self.layout, 6)
        self.planes = [PLANE[n] for n in LAYOUTS.get(self.layout, "").split()]

    @property
    def inverted(self):
        return self.table == 3

    def front(self, left, right, out):
        """One group: left, right are 8 inputs; out is a list of 8 planes (lists) to write."""
        s = self.sections
        lp, rp = [], []
        for x, y in zip(left, right):
            a, b = sat(x * self.gain[0]), sat(y * self.gain[1])
            if self.pre != 3:
                p, q = PRE[self.pre], PRE[self.pre + 7]
                a, b = sat(p * a + q * b), sat(p * b + q * a)
            lp.append(a)
            rp.append(b)
        for a, b in zip(lp, rp):
            lf = s["l2"](s["l1"](a))
            rf = s["r2"](s["r1"](b))
            S, D = sat(0.5 * lf + 0.5 * rf), sat(0.5 * rf - 0.5 * lf)
            sig = [lf, rf, S, D]
            for i in range(4):
                c = sat(sig[i] - self.k[i] * sig[i])
                self.env[i] = sat(self.t * self.env[i] + self.u * abs(c))
        delayed = []
        for a, b in zip(lp, rp):
            pair = []
            for v in (a, b):
                self.ring[(self.pos + self.delay) % 2048] = v
                pair.append(self.ring[self.pos])
                self.pos = (self.pos + 1) % 2048
            delayed.append(pair)
        for n, (x, y) in enumerate(delayed):
            c = self.coef
            L = sat(2 * sat(c[0] * x + c[1] * y))
            C = sat(2 * sat(c[2] * x + c[3] * y))
            R = sat(2 * sat(c[4] * x + c[5] * y))
            f = sat(c[6] * x + c[7] * y)
            g = sat(c[8] * x + c[9] * y)
            Lb = Rb = 0.0
            if self.outputs == 6:
                Ls, Rs = sat(2 * f), sat(2 * (-g if self.rs_invert else g))
            elif self.outputs == 7:
                back = sat((f - g) * 0.51582216507231)
                if self.rs_invert:
                    g = -g
                Ls, Rs, Lb = sat(2 * f), sat(2 * g), sat(2 * back)
            else:
                if self.rs_invert:
                    g = -g
                Lb, Rb = sat(2 * 0.74989420933246 * f), sat(2 * 0.74989420933246 * g)
                Ls, Rs = sat(2 * 0.81752303794365 * f), sat(2 * 0.81752303794365 * g)
            if self.outputs >= 7 and self.boost > 0:
                b = self.boost
                side = 0.27321725755621 * b * b - 0.87511008700272 * b + 1
                backs = 0.02977700638048 * b * b + 0.22914840541369 * b + 1
                Ls, Rs, Lb, Rb = sat(Ls * side), sat(Rs * side), sat(Lb * backs), sat(Rb * backs)
            self.coef = [sat(c[i] + self.inc[i]) for i in range(10)]
            if self.rear == "lowpass":
                Ls = s["rear"](Ls)
                Rs, Lb, Rb = Ls, 0.0, 0.0
            elif self.rear == "first" and self.table != 2:
                Ls, Rs, Lb, Rb = (flt(v) for flt, v in zip(self.first, (Ls, Rs, Lb, Rb)))
            values = [L, C, R, Ls, Rs, 0.0, Lb, Rb]
            for p in self.planes:
                out[p][n] = sat(self.out_gain * values[p])

    def steer(self):
        lev = [sat(0.795683 * log2q(sat(E + 1.5556349182e-5))) for E in self.env]

        def shape(v):
            if abs(v) < 0.240714:
                return sat(2.871432 * v)
            return sat(0.406707 * v + 0.593293) if v > 0 else sat(0.406707 * v - 0.593293)

        a, b = shape(sat(128 * (lev[0] - lev[1]))), shape(sat(128 * (lev[2] - lev[3])))
        self.e = e = sat(self.sigma * self.e + (1 - self.sigma) * a)
        self.f = f = sat(self.sigma * self.f + (1 - self.sigma) * b)
        W, X = sat(-0.2375 * e), sat(-0.2375 * f)
        k = [exp2q(sat(-0.24 - W)), exp2q(sat(W - 0.24)), exp2q(sat(-0.24 - X)), exp2q(sat(X - 0.24))]
        self.boost = max(0.0, sat(-f - abs(sat(0.75 * e)))) if (f < 0 and self.mode != 0) else 0.0
        h = sat(0.79 * f)
        if self.inverted:
            h = -h

        def further(v):
            return sat(1.21927 * sat(exp2q(sat(2 * -0.15415 * min(0.0, sat(0.7255 * v)) - 0.15415))
                                     - 0.1798371156511683))

        G5, G6 = further(max(h, -e)), further(max(e, h))
        if self.table == 2:
            G5 = G6 = 0.0
        if self.mode == 4:
            k, G5, G6 = [0.0] * 4, 0.0, 0.0
        self.k = list(k)
        k1, k2, k3, k4 = k
        A, phi = self.width, self.phi
        if A > 10:
            k4, G5, G6 = k4 * (1 - phi), G5 * (1 - phi), G6 * (1 - phi)
        elif A < 4:
            k3, k4, G5, G6 = k3 * phi * phi, k4 * phi * phi, G5 * phi, G6 * phi
        before_limit = k3 if self.inverted else k4
        if self.layout == 3:
            if self.inverted:
                k3 = min(k3, 0.06961370028)
            else:
                k4 = min(k4, 0.06961370028)
            G5 = G6 = 0.0
        C = SETS[self.table]
        weights = [1.0, k1, k2, k3, k4, G5, G6]
        T = [sat(sum(w * C[j][i] for j, w in enumerate(weights))) for i in range(10)]
        if self.layout == 3:
            c = before_limit - 0.20884110084
            if c > 0:
                T[0], T[5] = sat(T[0] + 0.185 * c), sat(T[5] + 0.185 * c)
        if 1 not in self.planes:
            r = -1 if self.inverted else 1
            T[0], T[1] = sat(T[0] + 0.707106781 * T[2]), sat(T[1] + 0.707106781 * T[3])
            T[4], T[5] = sat(T[4] + r * 0.707106781 * T[2]), sat(T[5] + r * 0.707106781 * T[3])
            T[2] = T[3] = 0.0
        g, g2 = self.g, self.g_rest
        if self.centre != 0 or A < 4 or A > 10:
            if self.inverted and self.layout == 6:
                T[0], T[1], T[4], T[5] = (sat(T[i] + g * T[j]) for i, j in ((0, 6), (1, 7), (4, 8), (5, 9)))
                T[6:10] = [sat(v * g2) for v in T[6:10]]
            else:
                if A < 4:
                    T[6] = sat(T[0] * 0.941559724 - T[2] * 0.871668312 + T[6])
                    T[9] = sat(T[5] * 0.941559724 - T[3] * 0.871668312 + T[9])
                    T[7], T[8] = sat(T[7] * phi), sat(T[8] * phi)
                v = sat((k3 - 0.06961370028) * 0.271240572 * g)
                for i in (0, 1, 4, 5):
                    T[i] = sat(T[i] + v)
                T[2], T[3] = sat(T[2] * g2), sat(T[3] * g2)
                if A < 4:
                    T[0], T[5] = sat(T[0] * phi * phi), sat(T[5] * phi * phi)
                    T[1], T[4] = sat(T[1] * phi), sat(T[4] * phi)
                    T[2], T[3] = sat(T[2] * (2 - phi) * phi), sat(T[3] * (2 - phi) * phi)
                elif A > 10:
                    for i, j in ((0, 6), (1, 7), (4, 8), (5, 9)):
                        T[i] = sat(T[i] + T[j] * phi / 3)
                    T[6:10] = [sat(v * (1 - phi * phi)) for v in T[6:10]]
        if self.layout == 3:
            T[6:10] = [0.0] * 4
        self.inc = [sat((T[i] - self.coef[i]) * 0.125) for i in range(10)]
        if not self.reset_gains:
            self.balance()

    def balance(self):
        g, step = self.gain, self.step
        if self.f >= 0.87515:
            if self.e > 8.4e-4 and g[0] > 0.546576867:
                g[0], g[1] = sat(g[0] - step), sat(g[1] + step)
            elif self.e < -8.4e-4 and g[1] > 0.546576867:
                g[1], g[0] = sat(g[1] - step), sat(g[0] + step)
            self.hold = self.hold_groups
        elif self.hold > 0:
            self.hold -= 1
        elif abs(g[0] - g[1]) <= 2 * step:
            g[0] = g[1] = (g[0] + g[1]) / 2
        elif g[0] > g[1]:
            g[0], g[1] = sat(g[0] - step), sat(g[1] + step)
        else:
            g[0], g[1] = sat(g[0] + step), sat(g[1] - step)


def write_plan(channels, side_pair, alternate, swap):
    """(left, right, [(channel, plane, replace)]) or None when a channel lies outside the frame."""
    L, C, R, Ls, Rs, Lb, Rb = 0, 1, 2, 3, 4, 6, 7
    left = 4 if side_pair else 0
    right = left + (2 if alternate else 1)
    if side_pair:
        if not alternate:
            lr, sur = ((6, 7), (4, 5)) if swap else ((4, 5), (6, 7))
        else:
            lr, sur = ((3, 4), (6, 7)) if swap else ((6, 7), (3, 4))
        plan = [(lr[0], L, True), (lr[1], R, True), (sur[0], Ls, True), (sur[1], Rs, True)]
    elif not alternate:
        plan = [(0, L, True), (1, R, True)]
        if channels == 4:
            plan += [(2, Ls, False), (3, Rs, False)]
        elif channels == 6:
            plan += [(2, C, False), (4, Ls, False), (5, Rs, False)]
        elif channels == 8:
            plan += [(2, C, False), (4, Lb if swap else Ls, False), (5, Rb if swap else Rs, False),
                     (6, Ls if swap else Lb, False), (7, Rs if swap else Rb, False)]
    else:
        plan = [(0, L, True), (2, R, True)]
        if channels == 4:
            plan += [(3, Ls, False), (4, Rs, False)]
        elif channels in (5, 6):
            plan += [(1, C, False), (3, Ls, False), (4, Rs, False)]
        elif channels == 8:
            plan += [(1, C, False), (3, Lb if swap else Ls, False), (4, Rb if swap else Rs, False),
                     (6, Ls if swap else Lb, False), (7, Rs if swap else Rb, False)]
    if max([left, right] + [ch for ch, _, _ in plan]) >= channels:
        return None
    return left, right, plan


class Decoder:
    """The wrapper: config (mode, rate index, layout, param A, param B, flag A, flag B)."""

    def __init__(self):
        self.core = Core()

    def run(self, config, buf, channels, side_pair=0, alternate=0):
        """buf: float32 array frames x channels, changed in place; False when refused."""
        mode, rate, layout, pa, pb, fa, fb = config
        frames = buf.shape[0]
        if frames > 1920:
            return False
        plan = write_plan(channels, side_pair, alternate, fa != 0)
        if plan is None:
            return False
        left, right, entries = plan
        groups = frames // 8
        w1 = (layout & 31) | ((mode & 127) << 5) | ((rate & 7) << 12)
        w2 = (fb & 7) | ((1 if fa else 0) << 3) | ((pb & 15) << 4) | ((pa & 15) << 8) | ((1 if side_pair else 0) << 12)
        self.core.setup(w1, w2, 1.0)
        planes = [[0.0] * (groups * 8) for _ in range(8)]
        x = np.nan_to_num(buf[:, left].astype(float), nan=0.0, posinf=np.inf, neginf=-np.inf)
        y = np.nan_to_num(buf[:, right].astype(float), nan=0.0, posinf=np.inf, neginf=-np.inf)
        for grp in range(groups):
            n0 = grp * 8
            out = [[0.0] * 8 for _ in range(8)]
            for p in range(8):
                out[p] = planes[p][n0:n0 + 8]
            out[0] = [float(v) for v in x[n0:n0 + 8]]
            out[2] = [float(v) for v in y[n0:n0 + 8]]
            self.core.front(out[0][:], out[2][:], out)
            for p in range(8):
                planes[p][n0:n0 + 8] = out[p]
            self.core.steer()
        done = groups * 8
        block = buf[:done].astype(float)
        for ch, p, replace in entries:
            v = np.array(planes[p][:done])
            if replace:
                block[:, ch] = np.float32(1.414 * v if side_pair else v)
            else:
                block[:, ch] = np.float32(block[:, ch] + v)
        block = np.nan_to_num(block, nan=0.0)
        buf[:done] = np.clip(block, -1, 1).astype(np.float32)
        return True
