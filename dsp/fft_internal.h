// Tables and rules the FFT set-up and the transforms share.
#pragma once

#include <cstdint>

#include "dsp/dsp.h"

extern const float FFT_SINE_TABLE_1024[257];

constexpr int32_t kFftMaxOrder = 27;        // N = 2^order must not exceed 0x0FFFFFFF
constexpr int32_t kFftMaxKernelOrder = 17;  // orders above run the blocked transform

// Per order: the stages the blocked transform does as column passes (k), and the log2 of the
// elements one column group takes through the work buffer (g).
inline constexpr int32_t FFT_LARGE_SPLIT[31] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 3, 4, 4, 4, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8};
inline constexpr int32_t FFT_LARGE_GROUP[31] = {0,  0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0,
                                                0,  9, 10, 10, 10, 13, 15, 15, 15, 15, 15, 15, 15, 15, 15};

// The radix of the next pass once d bits are covered: radix 8 when the bits still to cover
// are a multiple of 3, else radix 4. The first pass is always radix 4 without twiddles.
static inline int32_t FftPassRadix(int32_t nOrder, int32_t nBitsDone) { return (nOrder - nBitsDone) % 3 == 0 ? 8 : 4; }
// The radix of the next column pass of the blocked transform, nDone of its k stages done.
static inline int32_t FftColumnRadix(int32_t k, int32_t nDone) { return k - nDone == 2 || k - nDone == 4 ? 4 : 8; }

// Entry i = 2 x (i with its lowest order-2 bits reversed), i < N/4; entry N/4 = 0. Returns the
// first 32-byte boundary after the table.
uint8_t* FftBuildBitReverseTable(int32_t nOrder, int32_t* pTable);
// The swap list of the bit reversal over nBits bits (nBits >= 2). An index splits into its top
// bit, nBits - 2 middle bits k and its lowest bit; the four elements of one k form a group,
// named by the list as 4k (2 x the index of its first element, an offset in floats for
// complex elements). The reversal maps group k onto group c(k), c = k reversed over nBits - 2
// bits, and within that exchanges the top and the lowest bit. The list: the pairs 4k, 4c(k)
// with k < c(k) in increasing k, a 0, then the groups with k = c(k) > 0 from the end of an
// area of 2^(nBits-2) entries downwards, so they follow the 0 directly; entry 2^(nBits-2) is
// 0. Group 0 maps onto itself and is not listed: 0 ends the lists. Returns the entry after.
int32_t* FftBuildSwapList(int32_t nBits, int32_t* pList);

// The transform behind DspFftForward, source and destination given apart (they may be the
// same); dispatched by processor level.
DSP_STATUS FftForwardComplex(const float* pSrc, float* pDst, const tFftSpec* pSpec, void* pWork);
