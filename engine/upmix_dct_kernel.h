// The fast recursive split behind the up-mixer's cosine transforms, on doubles or on lane packs
// (upmix_lanes.h) that run one transform per lane with the same arithmetic.
#pragma once

#include "engine/upmix_lanes.h"

namespace ENGINE_NS {

// 1 / (2 cos(pi (2k + 1) / 4N)) of the type-IV stages of N = 32, 16, 8, 4, 2 and 1 points, one
// after the other from the largest: stage N begins at 64 - 2N. Each value is there twice, so a
// pair loads it whole. Built once, on first use; never written after.
const double (*UpmixIvScales())[2];

namespace ENGINE_LEVEL_NS {

inline void Scale(double& x, const double (&scale)[2]) { x *= scale[0]; }
template <class V>
inline void Scale(V& x, const double (&scale)[2]) {
  if constexpr (V::kLanes == 2) {
    x = x * V::Load(scale);
  } else {
    x = x * V::Broadcast(scale);
  }
}

// T is double or a lane pack. The stages read their inputs Stride apart, so the even and odd
// halves need no copies, and write their outputs in place; each inlines into the transform that
// uses it (a call per stage costs more than the stage), its loops fully unrolled.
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

// As many 32-point type-IV transforms as V has lanes, side by side: apIn[l] into apOut[l]. Each
// result equals the single transform's bit for bit; inputs may repeat, outputs must not.
template <class V>
void DctIv32Lanes(double* const* apOut, const double* const* apIn) {
  V in[32], out[32];
  V::Gather32(in, apIn);
  DctIv<V, 32, 1>(out, in, UpmixIvScales());
  V::Scatter32(apOut, out);
}

}  // namespace ENGINE_LEVEL_NS
}  // namespace ENGINE_NS
