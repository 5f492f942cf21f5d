#include "apo/sysfx/dsp/ac3/ac3_transform.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "apo/sysfx/dsp/ac3/ac3_tables.h"

namespace sysfx {

namespace {

// A complex number as {re, im} in one register (copied, as the array is only 8-byte aligned).
static_assert(sizeof(tAc3Complex) == sizeof(tAc3Pair));
tAc3Pair Load(const tAc3Complex& z) {
  tAc3Pair v;
  std::memcpy(&v, &z, sizeof v);
  return v;
}

void Store(tAc3Pair v, tAc3Complex* z) { std::memcpy(z, &v, sizeof v); }

// z w with w and i w = {-w.im, w.re} in registers: {z.re w.re + z.im (-w.im), z.re w.im + z.im w.re},
// the scalar products and sums lane by lane.
tAc3Pair Multiply(tAc3Pair z, tAc3Pair w, tAc3Pair iw) {
  return __builtin_shufflevector(z, z, 0, 0) * w + __builtin_shufflevector(z, z, 1, 1) * iw;
}

void SetRotations(tAc3Complex* pPre, tAc3Complex* pPost, int n) {
  for (int k = 0; k < n / 2; ++k) {
    double pre = -std::numbers::pi * (k + 0.25) / n;
    double post = -std::numbers::pi * k / n;
    pPre[k] = {std::cos(pre), std::sin(pre)};
    pPost[k] = {std::cos(post), std::sin(post)};
  }
}

void SetBitReverse(unsigned char* pTable, int n, int bits) {
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    pTable[i] = static_cast<unsigned char>(r);
  }
}

// out[k] = scale * sum v[i] cos(pi/n (i + 1/2)(k + 1/2)), n = 128 or 256; out may not alias v.
void Dct4(tAc3Transform* t, const double* v, int n, double scale, double* out, int outStride) {
  const bool isLong = n == 256;
  const tAc3Complex* pre = isLong ? t->aLongPre : t->aShortPre;
  const tAc3Complex* post = isLong ? t->aLongPost : t->aShortPost;
  const unsigned char* rev = isLong ? t->aBitReverse128 : t->aBitReverse64;
  const int half = n / 2;
  tAc3Complex* z = t->aWork;
  for (int k = 0; k < half; ++k) {
    double re = v[2 * k], im = v[n - 1 - 2 * k];
    z[rev[k]] = {re * pre[k].re - im * pre[k].im, re * pre[k].im + im * pre[k].re};
  }
  Ac3Fft(t, z, half);
  for (int k = 0; k < half; ++k) {
    double re = z[k].re * post[k].re - z[k].im * post[k].im;
    double im = z[k].re * post[k].im + z[k].im * post[k].re;
    out[(2 * k) * outStride] = scale * re;
    out[(n - 1 - 2 * k) * outStride] = -scale * im;
  }
}

}  // namespace

void SetUpAc3Transform(tAc3Transform* t) {
  SetRotations(t->aLongPre, t->aLongPost, 256);
  SetRotations(t->aShortPre, t->aShortPost, 128);
  for (int k = 0; k < 64; ++k) {
    double a = -2.0 * std::numbers::pi * k / 128.0;
    t->aTwiddle[k] = {std::cos(a), std::sin(a)};
    t->aTwiddleTimesI[k] = {-t->aTwiddle[k].im, t->aTwiddle[k].re};
  }
  SetBitReverse(t->aBitReverse128, 128, 7);
  SetBitReverse(t->aBitReverse64, 64, 6);
}

// Radix-2 decimation in time over data already in bit-reversed order.
void Ac3Fft(const tAc3Transform* t, tAc3Complex* x, int n) {
  const int twiddleStep = 128 / n;
  for (int size = 2; size <= n; size *= 2) {
    const int halfSize = size / 2;
    const int step = twiddleStep * (n / size);
    for (int start = 0; start < n; start += size) {
      for (int j = 0; j < halfSize; ++j) {
        const tAc3Pair a = Load(x[start + j]);
        const tAc3Pair b =
            Multiply(Load(x[start + j + halfSize]), Load(t->aTwiddle[j * step]), Load(t->aTwiddleTimesI[j * step]));
        Store(a + b, &x[start + j]);
        Store(a - b, &x[start + j + halfSize]);
      }
    }
  }
}

void RunAc3Transform(tAc3Transform* t, const double* pPrevious, const double* pCurrent, bool bShort,
                     double* pCoeff) {
  // u[n] = w[n] x[n] over the 512 samples; the window's second half mirrors the first.
  auto u = [&](int i) {
    return i < 256 ? AC3_WINDOW[i] * pPrevious[i] : AC3_WINDOW[511 - i] * pCurrent[i - 256];
  };
  double* v = t->afFold;
  if (!bShort) {
    for (int i = 0; i < 128; ++i) {
      v[i] = -u(383 - i) - u(384 + i);
      v[128 + i] = u(i) - u(255 - i);
    }
    Dct4(t, v, 256, -1.0 / 256.0, pCoeff, 1);
    return;
  }
  for (int i = 0; i < 128; ++i) {
    v[i] = u(i) - u(255 - i);
    v[128 + i] = u(256 + 127 - i) + u(256 + 128 + i);
  }
  Dct4(t, v, 128, -1.0 / 128.0, pCoeff, 2);
  Dct4(t, v + 128, 128, 1.0 / 128.0, pCoeff + 1, 2);
}

}  // namespace sysfx
