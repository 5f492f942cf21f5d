#include "apo/sysfx/dsp/ac3/ac3_transform.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "apo/sysfx/dsp/ac3/ac3_tables.h"

namespace sysfx {

namespace {

// A complex number as {re, im} in one register.
static_assert(sizeof(tAc3Complex) == sizeof(tAc3Pair) && alignof(tAc3Complex) == alignof(tAc3Pair));
tAc3Pair Load(const tAc3Complex& z) {
  tAc3Pair v;
  std::memcpy(&v, &z, sizeof v);
  return v;
}

tAc3Pair Load(const double (&a)[2]) {
  tAc3Pair v;
  std::memcpy(&v, a, sizeof v);
  return v;
}

void Store(tAc3Pair v, tAc3Complex* z) { std::memcpy(z, &v, sizeof v); }

// z w = {z.re w.re + z.im (-w.im), z.im w.re + z.re w.im}: the products and sums of the textbook
// form, as adding -x is subtracting x and a sum's order does not change it.
struct tFactor {
  tAc3Pair re, im;
};

// In registers: the work array shares the transform's object with the tables, so the compiler
// would otherwise load a factor again after every store.
tFactor Load(const tAc3Rotation& r) { return {Load(r.afRe), Load(r.afIm)}; }

tAc3Pair Multiply(tAc3Pair z, tFactor w) { return z * w.re + __builtin_shufflevector(z, z, 1, 0) * w.im; }

tAc3Rotation Rotation(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return {{c, c}, {-s, s}};
}

void SetRotations(tAc3Rotation* pPre, tAc3Rotation* pPost, int n) {
  for (int k = 0; k < n / 2; ++k) {
    pPre[k] = Rotation(-std::numbers::pi * (k + 0.25) / n);
    pPost[k] = Rotation(-std::numbers::pi * k / n);
  }
}

void SetBitReverse(unsigned char* pTable, int n, int bits) {
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    pTable[i] = static_cast<unsigned char>(r);
  }
}

// The FFT's stages of size 2 and 4 at once, each four points in registers. Their twiddles are 1,
// whose product changes at most the sign of a zero (which no later step tells apart), and
// exp(-i pi / 2).
void RunFirstStages(const tAc3Transform* t, tAc3Complex* x, int n) {
  const tFactor quarter = Load(t->aTwiddle[32]);
  for (int s = 0; s < n; s += 4) {
    const tAc3Pair a0 = Load(x[s]), a1 = Load(x[s + 1]), a2 = Load(x[s + 2]), a3 = Load(x[s + 3]);
    const tAc3Pair b0 = a0 + a1, b1 = a0 - a1, b2 = a2 + a3, b3 = a2 - a3;
    const tAc3Pair c3 = Multiply(b3, quarter);
    Store(b0 + b2, &x[s]);
    Store(b1 + c3, &x[s + 1]);
    Store(b0 - b2, &x[s + 2]);
    Store(b1 - c3, &x[s + 3]);
  }
}

// The stages of size `size` and 2 size at once: the four points two butterflies of each stage
// share stay in registers, the butterflies' arithmetic is the stages' own.
void RunTwoStages(const tAc3Transform* t, tAc3Complex* x, int n, int size) {
  const int half = size / 2;
  for (int start = 0; start < n; start += 2 * size) {
    for (int j = 0; j < half; ++j) {
      const tFactor w1 = Load(t->aTwiddle[j * (128 / size)]);
      const tFactor w2 = Load(t->aTwiddle[j * (64 / size)]);
      const tFactor w3 = Load(t->aTwiddle[(j + half) * (64 / size)]);
      tAc3Complex* p = x + start + j;
      const tAc3Pair a0 = Load(p[0]), a1 = Load(p[half]), a2 = Load(p[size]), a3 = Load(p[size + half]);
      const tAc3Pair b1 = Multiply(a1, w1), b3 = Multiply(a3, w1);
      const tAc3Pair c0 = a0 + b1, c1 = a0 - b1, c2 = a2 + b3, c3 = a2 - b3;
      const tAc3Pair d2 = Multiply(c2, w2), d3 = Multiply(c3, w3);
      Store(c0 + d2, &p[0]);
      Store(c0 - d2, &p[size]);
      Store(c1 + d3, &p[half]);
      Store(c1 - d3, &p[size + half]);
    }
  }
}

void RunStage(const tAc3Transform* t, tAc3Complex* x, int n, int size) {
  const int half = size / 2;
  for (int start = 0; start < n; start += size) {
    for (int j = 0; j < half; ++j) {
      tAc3Complex* p = x + start + j;
      const tAc3Pair a = Load(p[0]), b = Multiply(Load(p[half]), Load(t->aTwiddle[j * (128 / size)]));
      Store(a + b, &p[0]);
      Store(a - b, &p[half]);
    }
  }
}

// The DCT-IV after its pre-rotation (z in bit-reversed order): out[k] = scale * sum v[i]
// cos(pi/n (i + 1/2)(k + 1/2)), n = 128 or 256.
void FinishDct4(tAc3Transform* t, int n, double scale, double* out, int outStride) {
  const tAc3Rotation* post = n == 256 ? t->aLongPost : t->aShortPost;
  const int half = n / 2;
  tAc3Complex* z = t->aWork;
  Ac3Fft(t, z, half);
  const tAc3Pair scales = {scale, -scale};
  for (int k = 0; k < half; ++k) {
    const tAc3Pair y = scales * Multiply(Load(z[k]), Load(post[k]));
    out[(2 * k) * outStride] = y[0];
    out[(n - 1 - 2 * k) * outStride] = y[1];
  }
}

// A short DCT-IV of 128 values v (out may not alias v).
void ShortDct4(tAc3Transform* t, const double* v, double scale, double* out, int outStride) {
  for (int k = 0; k < 64; ++k) {
    Store(Multiply(tAc3Pair{v[2 * k], v[127 - 2 * k]}, Load(t->aShortPre[k])), &t->aWork[t->aBitReverse64[k]]);
  }
  FinishDct4(t, 128, scale, out, outStride);
}

}  // namespace

void SetUpAc3Transform(tAc3Transform* t) {
  // The long transform's folded input pair k, {v[2k], v[255 - 2k]}, is the first factor times two
  // samples at one index less the second factor times two at another (see RunAc3Transform).
  const double* w = AC3_WINDOW;
  for (int k = 0; k < 64; ++k) {
    const int a = 127 - 2 * k, b = 128 + 2 * k;
    t->aaLongFold[k][0] = {-w[b], w[a]};
    t->aaLongFold[k][1] = {w[a], w[b]};
  }
  for (int k = 64; k < 128; ++k) {
    const int a = 2 * k - 128, b = 383 - 2 * k;
    t->aaLongFold[k][0] = {w[a], -w[b]};
    t->aaLongFold[k][1] = {w[b], w[a]};
  }
  SetRotations(t->aLongPre, t->aLongPost, 256);
  SetRotations(t->aShortPre, t->aShortPost, 128);
  for (int k = 0; k < 64; ++k) t->aTwiddle[k] = Rotation(-2.0 * std::numbers::pi * k / 128.0);
  SetBitReverse(t->aBitReverse128, 128, 7);
  SetBitReverse(t->aBitReverse64, 64, 6);
}

// Radix-2 decimation in time over data already in bit-reversed order, two stages to a pass.
void Ac3Fft(const tAc3Transform* t, tAc3Complex* x, int n) {
  RunFirstStages(t, x, n);
  int size = 8;
  for (; 2 * size <= n; size *= 4) RunTwoStages(t, x, n, size);
  if (size <= n) RunStage(t, x, n, size);
}

void RunAc3Transform(tAc3Transform* t, const double* pPrevious, const double* pCurrent, bool bShort,
                     double* pCoeff) {
  // The windowed 512 samples u[n] = w[n] x[n] folded; the window's second half mirrors the first, so
  // w[256 + i] = w[255 - i].
  const double* w = AC3_WINDOW;
  if (!bShort) {
    // v[i] = -u(383 - i) - u(384 + i) and v[128 + i] = u(i) - u(255 - i), taken in the pairs the
    // pre-rotation takes, {v[2k], v[255 - 2k]}: for k < 64, with a = 127 - 2k and b = 128 + 2k,
    // {-(w[b] cur[a]) - w[a] cur[b], w[a] prev[a] - w[b] prev[b]}; for k >= 64, with a = 2k - 128 and
    // b = 383 - 2k, {w[a] prev[a] - w[b] prev[b], -(w[b] cur[a]) - w[a] cur[b]}. The products and
    // differences are the same (a negated product is the product of the negated factor).
    for (int k = 0; k < 64; ++k) {
      const int a = 127 - 2 * k, b = 128 + 2 * k;
      const tAc3Pair v = Load(t->aaLongFold[k][0]) * tAc3Pair{pCurrent[a], pPrevious[a]} -
                         Load(t->aaLongFold[k][1]) * tAc3Pair{pCurrent[b], pPrevious[b]};
      Store(Multiply(v, Load(t->aLongPre[k])), &t->aWork[t->aBitReverse128[k]]);
    }
    for (int k = 64; k < 128; ++k) {
      const int a = 2 * k - 128, b = 383 - 2 * k;
      const tAc3Pair v = Load(t->aaLongFold[k][0]) * tAc3Pair{pPrevious[a], pCurrent[a]} -
                         Load(t->aaLongFold[k][1]) * tAc3Pair{pPrevious[b], pCurrent[b]};
      Store(Multiply(v, Load(t->aLongPre[k])), &t->aWork[t->aBitReverse128[k]]);
    }
    FinishDct4(t, 256, -1.0 / 256.0, pCoeff, 1);
    return;
  }
  double* v = t->afFold;
  for (int i = 0; i < 128; ++i) {
    v[i] = w[i] * pPrevious[i] - w[255 - i] * pPrevious[255 - i];                 // u(i) - u(255 - i)
    v[128 + i] = w[128 + i] * pCurrent[127 - i] + w[127 - i] * pCurrent[128 + i];  // u(383 - i) + u(384 + i)
  }
  ShortDct4(t, v, -1.0 / 128.0, pCoeff, 2);
  ShortDct4(t, v + 128, 1.0 / 128.0, pCoeff + 1, 2);
}

}  // namespace sysfx
