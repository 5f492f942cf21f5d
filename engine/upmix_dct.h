// The unnormalised cosine transforms of the up-mixer's filter bank, by a fast recursive split.
#pragma once

#include "engine/engine_build.h"

namespace ENGINE_NS {

// X(k) = sum over n = 0..31 of x(n) cos(pi (2n + 1)(2k + 1) / 128). Analysis and synthesis both use it.
void UpmixDctIv32(double* pOut, const double* pIn);
// X(k) = sum over n = 0..15 of x(n) cos(pi (2n + 1)(2k + 1) / 64).
void UpmixDctIv16(double* pOut, const double* pIn);
// X(k) = sum over n = 0..7 of x(n) cos(pi n (2k + 1) / 16), x(0) with weight 1.
void UpmixDctIii8(double* pOut, const double* pIn);

// Builds the transforms' constant tables if no one has yet; thread-safe. Set-up calls it so that
// the audio path never does the work.
void UpmixPrepareTransforms();

}  // namespace ENGINE_NS
