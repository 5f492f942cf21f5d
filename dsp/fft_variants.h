// Members of the FFT beside the forward transform of interleaved data: inverse twins, transforms
// of data held as two arrays (real parts, imaginary parts), the quarter-wise transform with its
// last radix-8 pass, the column passes of the blocked transform, bit reversals of other element
// widths and a scalar radix-2 combination of transformed blocks. Nothing in the system calls
// them; the reference (level-2) build alone holds them. They share the set-up record,
// its tables and the split layout (blocks of four positions: four real parts, then four
// imaginary parts). An inverse member computes with e^(+2 pi i nk/N): its forward twin with
// conjugate twiddles and +i for -i. No member scales.
//
// Statuses: -8 for a null pointer, -17 for a dead set-up, -15 for an order the member
// has no case for, -6 for a size it cannot take, -9 when a work buffer it allocates (pWork
// null) cannot be had.
#pragma once

#include <cstdint>

#include "dsp/dsp.h"
#include "dsp/iir_kernels.h"

namespace dsp_l2 {

// The inverse of the fused transform: N interleaved values from pSrc to pDst (may be pSrc) in
// natural order. Orders 0 to 17. pWork: iWorkSize + 32 bytes, or null to allocate.
DSP_STATUS FftInverseFused(const float* pSrc, float* pDst, const tFftSpec* pSpec, void* pWork);

// The inverse transform of interleaved data in bit-reversed order, in place; bInterleave 1 leaves
// the result interleaved, 0 in the split layout. Orders 6 to 17.
DSP_STATUS FftInverseBitReversed(float* pData, const tFftSpec* pSpec, int32_t bInterleave);

// Split arrays in natural order to split arrays; source and destination arrays distinct. Orders 0
// to 17. pWork as FftInverseFused's.
DSP_STATUS FftSplitFusedForward(const float* pSrcRe, const float* pSrcIm, float* pDstRe, float* pDstIm,
                                const tFftSpec* pSpec, void* pWork);
DSP_STATUS FftSplitFusedInverse(const float* pSrcRe, const float* pSrcIm, float* pDstRe, float* pDstIm,
                                const tFftSpec* pSpec, void* pWork);

// Split arrays in bit-reversed order, transformed in place through the work buffer. Orders 6 to 17.
DSP_STATUS FftSplitBitReversedForward(float* pRe, float* pIm, const tFftSpec* pSpec, void* pWork);
DSP_STATUS FftSplitBitReversedInverse(float* pRe, float* pIm, const tFftSpec* pSpec, void* pWork);

// Every pass but the last radix-8 one: N values in natural order (interleaved, or two arrays)
// to N positions in the split layout at pDst, the passes after the first run on one quarter of
// pDst at a time. pDst then holds, in its eighths r = 0..7, the transforms of length N/8 of
// x(8l + rev3(r)); the last radix-8 pass below completes the transform. Orders 7 to 17.
DSP_STATUS FftQuarterFusedForward(const float* pSrc, float* pDst, const tFftSpec* pSpec);
DSP_STATUS FftQuarterFusedInverse(const float* pSrc, float* pDst, const tFftSpec* pSpec);
DSP_STATUS FftQuarterSplitForward(const float* pSrcRe, const float* pSrcIm, float* pDst, const tFftSpec* pSpec);
DSP_STATUS FftQuarterSplitInverse(const float* pSrcRe, const float* pSrcIm, float* pDst, const tFftSpec* pSpec);

// The last radix-8 pass with its twiddles: N positions in the split layout to interleaved values
// or to two arrays. Orders 7 to 17.
DSP_STATUS FftLastRadix8ToInterleavedForward(const float* pSplit, float* pDst, const tFftSpec* pSpec);
DSP_STATUS FftLastRadix8ToInterleavedInverse(const float* pSplit, float* pDst, const tFftSpec* pSpec);
DSP_STATUS FftLastRadix8ToSplitForward(const float* pSplit, float* pDstRe, float* pDstIm, const tFftSpec* pSpec);
DSP_STATUS FftLastRadix8ToSplitInverse(const float* pSplit, float* pDstRe, float* pDstIm, const tFftSpec* pSpec);

// One column pass over nGroups groups of R spans of nSpan positions (a multiple of 4) in the split
// layout, from pIn to pOut (may be pIn): the value at offset t x span of a group belongs to
// residue t with its bits reversed and is multiplied by the twiddle of its position j within the
// span; the R-point DFTs go to offsets q x span. pTw: per block of four positions, for
// r = 1..R-1, cos of the four, then -sin of the four.
DSP_STATUS FftColumnRadix2(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw);
DSP_STATUS FftColumnRadix2Inverse(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw);
DSP_STATUS FftColumnRadix4(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw);
DSP_STATUS FftColumnRadix4Inverse(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw);
DSP_STATUS FftColumnRadix8(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw);
DSP_STATUS FftColumnRadix8Inverse(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw);

// nColumns (a multiple of 4) values of each of nRows rows, nStride apart in two arrays, into the
// work buffer in the split layout, one row after the other; and back.
DSP_STATUS FftGatherColumnsSplit(const float* pRowsRe, const float* pRowsIm, float* pWork, int32_t nStride,
                                 int32_t nRows, int32_t nColumns);
DSP_STATUS FftScatterColumnsSplit(float* pRowsRe, float* pRowsIm, const float* pWork, int32_t nStride, int32_t nRows,
                                  int32_t nColumns);

// Bit reversal over nOrder bits (element n to position n reversed), elements of 4, 8 or 16
// bytes, moved without looking at them. Through the quarter table of FftBuildBitReverseTable
// (orders 2 and above; below, the order is its own reversal):
DSP_STATUS FftBitReverseInPlace32(float* pData, int32_t nOrder, const int32_t* pTable);
DSP_STATUS FftBitReverseCopy32(const float* pSrc, float* pDst, int32_t nOrder, const int32_t* pTable);
DSP_STATUS FftBitReverseInPlace64(double* pData, int32_t nOrder, const int32_t* pTable);
DSP_STATUS FftBitReverseCopy64(const double* pSrc, double* pDst, int32_t nOrder, const int32_t* pTable);
DSP_STATUS FftBitReverseInPlace128(Dsp64fc* pData, int32_t nOrder, const int32_t* pTable);
DSP_STATUS FftBitReverseCopy128(const Dsp64fc* pSrc, Dsp64fc* pDst, int32_t nOrder, const int32_t* pTable);
// Through the swap list of FftBuildSwapList(nOrder): the pairs of groups trade places, each group
// within itself exchanging its top and lowest index bit; group 0 is its own partner.
DSP_STATUS FftBitReverseSwapInPlace32(float* pData, int32_t nOrder, const int32_t* pList);
DSP_STATUS FftBitReverseSwapCopy32(const float* pSrc, float* pDst, int32_t nOrder, const int32_t* pList);
DSP_STATUS FftBitReverseSwapInPlace64(double* pData, int32_t nOrder, const int32_t* pList);
DSP_STATUS FftBitReverseSwapCopy64(const double* pSrc, double* pDst, int32_t nOrder, const int32_t* pList);
DSP_STATUS FftBitReverseSwapInPlace128(Dsp64fc* pData, int32_t nOrder, const int32_t* pList);

// Radix-2 decimation-in-time passes over nCount blocks (a power of two) of nBlockLen interleaved
// values, each block b already the transform of x(nCount l + rev(b)): pairs of blocks combine,
// the block length doubling each pass, until pData holds the transform of all N = nCount x
// nBlockLen values. pTwiddles: N/2 interleaved values e^(-2 pi i t / N), read with a stride that
// halves each pass; each block is worked through nChunk values at a time.
DSP_STATUS FftCombineRadix2Blocks(float* pData, int32_t nCount, int32_t nBlockLen, const float* pTwiddles,
                                  int32_t nChunk);

}  // namespace dsp_l2
