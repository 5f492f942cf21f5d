/*
 * Builds one shared table of type-IV stage scales and runs the 32- and 16-point type-IV and
 * 8-point type-III transforms through the recursive kernel, which reads every stage's scale from
 * that table. The pair entry runs two 32-point transforms in the SSE2 lanes, and
 * UpmixPrepareTransforms only forces the table to be built.
 */
#include "engine/upmix_dct.h"

#include <cmath>
#include <numbers>

#include "engine/upmix_dct_kernel.h"

namespace ENGINE_NS {

namespace {

struct tIvScales {
  double ad[63][2];
  tIvScales() {
    // Stage N fills rows 64 - 2N up to 63 - N, so N = 32 takes rows 0..31, N = 16 takes 32..47,
    // and so on down to N = 1 at row 62: 63 rows in all.
    for (int n = 32; n >= 1; n /= 2) {
      for (int k = 0; k < n; ++k) {
        const double scale = 1.0 / (2.0 * std::cos(std::numbers::pi * (2 * k + 1) / (4.0 * n)));
        ad[64 - 2 * n + k][0] = scale;
        ad[64 - 2 * n + k][1] = scale;
      }
    }
  }
};

}  // namespace

// Under the language's guarantee for local statics.
const double (*UpmixIvScales())[2] {
  static const tIvScales scales;
  return scales.ad;
}

void UpmixDctIv32(double* pOut, const double* pIn) {
  ENGINE_LEVEL_NS::DctIv<double, 32, 1>(pOut, pIn, UpmixIvScales());
}

void UpmixDctIv32Pair(double* pOutA, double* pOutB, const double* pInA, const double* pInB) {
  double* const out[2] = {pOutA, pOutB};
  const double* const in[2] = {pInA, pInB};
  ENGINE_LEVEL_NS::DctIv32Lanes<ENGINE_LEVEL_NS::tPair>(out, in);
}

void UpmixDctIv16(double* pOut, const double* pIn) {
  ENGINE_LEVEL_NS::DctIv<double, 16, 1>(pOut, pIn, UpmixIvScales());
}
void UpmixDctIii8(double* pOut, const double* pIn) {
  ENGINE_LEVEL_NS::DctIii<double, 8, 1>(pOut, pIn, UpmixIvScales());
}

void UpmixPrepareTransforms() { UpmixIvScales(); }

}  // namespace ENGINE_NS
