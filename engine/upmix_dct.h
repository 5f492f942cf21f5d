// The unnormalised cosine transforms of the up-mixer's filter bank, by a fast recursive split.
#pragma once

#include "engine/engine_build.h"

namespace ENGINE_NS {

// X(k) = sum over n = 0..31 of x(n) cos(pi (2n + 1)(2k + 1) / 128). Analysis and synthesis both use
// it, two or four side by side (upmix_dct_kernel.h).
void UpmixDctIv32(double* pOut, const double* pIn);
// Two of them side by side, in the two lanes of SSE2 pairs, as the filter bank runs them: the same
// arithmetic, so each result equals UpmixDctIv32's bit for bit. pInB may equal pInA.
void UpmixDctIv32Pair(double* pOutA, double* pOutB, const double* pInA, const double* pInB);
// X(k) = sum over n = 0..15 of x(n) cos(pi (2n + 1)(2k + 1) / 64).
void UpmixDctIv16(double* pOut, const double* pIn);
// X(k) = sum over n = 0..7 of x(n) cos(pi n (2k + 1) / 16), x(0) with weight 1.
void UpmixDctIii8(double* pOut, const double* pIn);

// Builds the transforms' constant tables if no one has yet; thread-safe. Set-up calls it so that
// the audio path never does the work.
void UpmixPrepareTransforms();

}  // namespace ENGINE_NS
