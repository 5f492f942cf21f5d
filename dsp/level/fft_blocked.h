// The blocked transform of orders 18-27 of the build being compiled.
#pragma once

#include "dsp/level/level.h"

namespace DSP_LEVEL_NS {

// The forward transform of 2^nOrder values from pSrc to pDst (which may be pSrc), interleaved
// in natural order, scaled when the record says so. pWork: iWorkSize bytes, 32-byte aligned.
void FftTransformBlocked(const tFftSpec* pSpec, const float* pSrc, float* pDst, int32_t nOrder, float* pWork);

}  // namespace DSP_LEVEL_NS
