// Tables and rules the FFT specification and the transforms share.
#pragma once

#include <cstdint>

#include "dsp/dsp.h"

extern const float FFT_SINE_TABLE_1024[257];

constexpr int32_t kFftMaxOrder = 27;        // N = 2^order must not exceed 0x0FFFFFFF
constexpr int32_t kFftMaxBuiltOrder = 17;   // orders above run the blocked transform, not built

// The radix of the next pass once d bits are covered: radix 8 when the bits still to cover
// are a multiple of 3, else radix 4. The first pass is always radix 4 without twiddles.
static inline int32_t FftPassRadix(int32_t nOrder, int32_t nBitsDone) { return (nOrder - nBitsDone) % 3 == 0 ? 8 : 4; }
