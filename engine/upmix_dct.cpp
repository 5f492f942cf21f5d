#include "engine/upmix_dct.h"

#include <cmath>
#include <numbers>

namespace ENGINE_NS {

namespace {

// 1 / (2 cos(pi (2k + 1) / 4N)) of the type-IV stages of N = 32, 16, 8, 4, 2 and 1 points, one
// after the other from the largest: stage N begins at 64 - 2N.
struct tIvScales {
  double ad[63];
  tIvScales() {
    for (int n = 32; n >= 1; n /= 2) {
      for (int k = 0; k < n; ++k) ad[64 - 2 * n + k] = 1.0 / (2.0 * std::cos(std::numbers::pi * (2 * k + 1) / (4.0 * n)));
    }
  }
};

// Built once, on first use, under the language's guarantee for local statics; never written after.
const double* IvScales(int n) {
  static const tIvScales scales;
  return &scales.ad[64 - 2 * n];
}

template <int N>
void DctIii(double* out, const double* in);

// Type IV from type III: the sums of neighbouring inputs through a type-III transform give
// X(k) times 2 cos(pi (2k + 1) / 4N).
template <int N>
void DctIv(double* out, const double* in) {
  double sums[N];
  sums[0] = in[0];
  for (int n = 1; n < N; ++n) sums[n] = in[n] + in[n - 1];
  DctIii<N>(out, sums);
  const double* scale = IvScales(N);
  for (int k = 0; k < N; ++k) out[k] *= scale[k];
}

// Type III of N points from the type III of the even inputs and the type IV of the odd ones.
template <int N>
void DctIii(double* out, const double* in) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int kHalf = N / 2;
    double even[kHalf], odd[kHalf], fromEven[kHalf], fromOdd[kHalf];
    for (int m = 0; m < kHalf; ++m) {
      even[m] = in[2 * m];
      odd[m] = in[2 * m + 1];
    }
    DctIii<kHalf>(fromEven, even);
    DctIv<kHalf>(fromOdd, odd);
    for (int k = 0; k < kHalf; ++k) {
      out[k] = fromEven[k] + fromOdd[k];
      out[N - 1 - k] = fromEven[k] - fromOdd[k];
    }
  }
}

}  // namespace

void UpmixDctIv32(double* pOut, const double* pIn) { DctIv<32>(pOut, pIn); }
void UpmixDctIv16(double* pOut, const double* pIn) { DctIv<16>(pOut, pIn); }
void UpmixDctIii8(double* pOut, const double* pIn) { DctIii<8>(pOut, pIn); }

void UpmixPrepareTransforms() { IvScales(1); }

}  // namespace ENGINE_NS
