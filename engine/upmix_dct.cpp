#include "engine/upmix_dct.h"

#include <emmintrin.h>

#include <cmath>
#include <numbers>

namespace ENGINE_NS {

namespace {

// 1 / (2 cos(pi (2k + 1) / 4N)) of the type-IV stages of N = 32, 16, 8, 4, 2 and 1 points, one
// after the other from the largest: stage N begins at 64 - 2N. Each value is there twice, for
// the two lanes of a pair.
struct tIvScales {
  double ad[63][2];
  tIvScales() {
    for (int n = 32; n >= 1; n /= 2) {
      for (int k = 0; k < n; ++k) {
        const double scale = 1.0 / (2.0 * std::cos(std::numbers::pi * (2 * k + 1) / (4.0 * n)));
        ad[64 - 2 * n + k][0] = scale;
        ad[64 - 2 * n + k][1] = scale;
      }
    }
  }
};

// Built once, on first use, under the language's guarantee for local statics; never written after.
const double (*IvScales())[2] {
  static const tIvScales scales;
  return scales.ad;
}

// Two values transformed side by side, each lane with a double's arithmetic.
struct tPair {
  __m128d v;
};
inline tPair operator+(tPair a, tPair b) { return {_mm_add_pd(a.v, b.v)}; }
inline tPair operator-(tPair a, tPair b) { return {_mm_sub_pd(a.v, b.v)}; }
inline void Scale(double& x, const double (&scale)[2]) { x *= scale[0]; }
inline void Scale(tPair& x, const double (&scale)[2]) { x.v = _mm_mul_pd(x.v, _mm_loadu_pd(scale)); }

// T is double or tPair. The stages read their inputs Stride apart, so the even and odd halves
// need no copies, and write their outputs in place; each inlines into the transform that uses it
// (a call per stage costs more than the stage), its loops fully unrolled.
template <class T, int N, int Stride>
void DctIii(T* out, const T* in, const double (*scales)[2]);

// Type IV from type III: the sums of neighbouring inputs through a type-III transform give
// X(k) times 2 cos(pi (2k + 1) / 4N).
template <class T, int N, int Stride>
[[gnu::always_inline]] inline void DctIv(T* out, const T* in, const double (*scales)[2]) {
  T sums[N];
  sums[0] = in[0];
#pragma GCC unroll 32
  for (int n = 1; n < N; ++n) sums[n] = in[Stride * n] + in[Stride * (n - 1)];
  DctIii<T, N, 1>(out, sums, scales);
  const double(*scale)[2] = scales + 64 - 2 * N;
#pragma GCC unroll 32
  for (int k = 0; k < N; ++k) Scale(out[k], scale[k]);
}

// Type III of N points from the type III of the even inputs (into the first half of out) and the
// type IV of the odd ones (into the second half): out(k) = even(k) + odd(k) and
// out(N - 1 - k) = even(k) - odd(k). Joining k with kHalf - 1 - k lets the two overwrite
// exactly the odd values they have read (at N = 2 they are one and the same).
template <class T, int N, int Stride>
[[gnu::always_inline]] inline void DctIii(T* out, const T* in, const double (*scales)[2]) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int kHalf = N / 2;
    DctIii<T, kHalf, 2 * Stride>(out, in, scales);
    DctIv<T, kHalf, 2 * Stride>(out + kHalf, in + Stride, scales);
#pragma GCC unroll 16
    for (int k = 0; k < (kHalf + 1) / 2; ++k) {
      const int m = kHalf - 1 - k;
      const T evenK = out[k], oddK = out[kHalf + k], evenM = out[m], oddM = out[kHalf + m];
      out[k] = evenK + oddK;
      out[N - 1 - k] = evenK - oddK;
      out[m] = evenM + oddM;
      out[N - 1 - m] = evenM - oddM;
    }
  }
}

}  // namespace

void UpmixDctIv32(double* pOut, const double* pIn) { DctIv<double, 32, 1>(pOut, pIn, IvScales()); }

void UpmixDctIv32Pair(double* pOutA, double* pOutB, const double* pInA, const double* pInB) {
  tPair in[32], out[32];
  for (int n = 0; n < 32; n += 2) {
    const __m128d a = _mm_loadu_pd(pInA + n), b = _mm_loadu_pd(pInB + n);
    in[n].v = _mm_unpacklo_pd(a, b);
    in[n + 1].v = _mm_unpackhi_pd(a, b);
  }
  DctIv<tPair, 32, 1>(out, in, IvScales());
  for (int k = 0; k < 32; k += 2) {
    _mm_storeu_pd(pOutA + k, _mm_unpacklo_pd(out[k].v, out[k + 1].v));
    _mm_storeu_pd(pOutB + k, _mm_unpackhi_pd(out[k].v, out[k + 1].v));
  }
}

void UpmixDctIv16(double* pOut, const double* pIn) { DctIv<double, 16, 1>(pOut, pIn, IvScales()); }
void UpmixDctIii8(double* pOut, const double* pIn) { DctIii<double, 8, 1>(pOut, pIn, IvScales()); }

void UpmixPrepareTransforms() { IvScales(); }

}  // namespace ENGINE_NS
