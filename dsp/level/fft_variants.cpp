// The FFT members beside the forward transform (see dsp/fft_variants.h), on the pass machinery
// of the transforms; compiled for the reference level only.
#include "dsp/fft_variants.h"

#include <cstring>
#include <utility>

#include "dsp/level/fft_passes.h"

#if DSP_LEVEL != 2
#error "the variants belong to the reference build"
#endif

namespace dsp_l2 {
namespace {

DSP_STATUS CheckSpec(const tFftSpec* pSpec, int32_t nMinOrder, int32_t nMaxOrder) {
  if (pSpec == nullptr) return DSP_STATUS_NULL_POINTER;
  if (pSpec->iId != FFT_SPEC_ID) return DSP_STATUS_WRONG_CONTEXT;
  if (pSpec->iOrder < nMinOrder || pSpec->iOrder > nMaxOrder) return DSP_STATUS_BAD_FFT_ORDER;
  return DSP_STATUS_OK;
}

// The work buffer of a call: the caller's, aligned, or one of iWorkSize bytes for the call.
class CWork {
 public:
  // Allocates only when the caller passes no buffer. Either pointer is rounded up to the next
  // multiple of 32 bytes, e.g. 0x1004 becomes 0x1020, so up to 31 bytes at the start of a caller's
  // buffer go unused. A failed allocation leaves both the base and the rounded pointer null, and
  // Ok() reports false.
  CWork(void* pWork, int32_t cbSize) : m_pOwn(pWork == nullptr ? DspMalloc(cbSize) : nullptr) {
    void* p = pWork != nullptr ? pWork : m_pOwn;
    m_p = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
    m_bOk = p != nullptr;
  }
  // Frees only the block this object allocated. Copying is deleted because two copies would both
  // free the same block.
  ~CWork() { DspFree(m_pOwn); }
  CWork(const CWork&) = delete;
  CWork& operator=(const CWork&) = delete;
  bool Ok() const { return m_bOk; }
  float* Get() const { return m_p; }

 private:
  // The block this object allocated, or null when the caller's buffer is used; it is set before
  // m_p and m_bOk are derived from it.
  void* m_pOwn;
  float* m_p = nullptr;
  bool m_bOk = false;
};

// Orders 0-5 from and to split arrays, through the straight-line kernels.
template <bool kInverse>
void SmallSplit(const float* pSrcRe, const float* pSrcIm, float* pDstRe, float* pDstIm, int32_t nOrder) {
  // 64 floats hold the 32 interleaved complex values of order 5, the largest order this path is
  // called for.
  float buffer[64];
  const int32_t n = 1 << nOrder;
  for (int32_t i = 0; i < n; ++i) buffer[2 * i] = pSrcRe[i], buffer[2 * i + 1] = pSrcIm[i];
  SmallKernel<kInverse>(buffer, buffer, nOrder, false, 0.0f);
  for (int32_t i = 0; i < n; ++i) pDstRe[i] = buffer[2 * i], pDstIm[i] = buffer[2 * i + 1];
}

// Orders 0 to 5 go through SmallSplit on the stack and never touch pWork. Larger orders run
// Transform from a PermutedSource over both split inputs and the spec's bit-reversal table, and
// write through SplitArraySink, so no interleaved copy is kept.
template <bool kInverse>
DSP_STATUS SplitFused(const float* pSrcRe, const float* pSrcIm, float* pDstRe, float* pDstIm, const tFftSpec* pSpec,
                      void* pWork) {
  if (const DSP_STATUS status = CheckSpec(pSpec, 0, kFftMaxKernelOrder); status != DSP_STATUS_OK) return status;
  if (pSrcRe == nullptr || pSrcIm == nullptr || pDstRe == nullptr || pDstIm == nullptr) return DSP_STATUS_NULL_POINTER;
  const int32_t nOrder = pSpec->iOrder;
  if (nOrder <= 5) {
    SmallSplit<kInverse>(pSrcRe, pSrcIm, pDstRe, pDstIm, nOrder);
    return DSP_STATUS_OK;
  }
  // The buffer lives until return, so an allocated one is released on every path after this line.
  CWork w(pWork, pSpec->iWorkSize);
  if (!w.Ok()) return DSP_STATUS_NO_MEMORY;
  Transform<kInverse>(PermutedSource{pSrcRe, pSrcIm, pSpec->pBitRevTable, 1 << nOrder}, w.Get(),
                      SplitArraySink{pDstRe, pDstIm}, nOrder, pSpec->pTwiddles, nOrder);
  return DSP_STATUS_OK;
}

// The minimum order of 6 leaves no small-kernel path here. The two arrays are both the
// BitReversedSource and the SplitArraySink, so the transform runs in place.
template <bool kInverse>
DSP_STATUS SplitBitReversed(float* pRe, float* pIm, const tFftSpec* pSpec, void* pWork) {
  if (const DSP_STATUS status = CheckSpec(pSpec, 6, kFftMaxKernelOrder); status != DSP_STATUS_OK) return status;
  if (pRe == nullptr || pIm == nullptr) return DSP_STATUS_NULL_POINTER;
  CWork w(pWork, pSpec->iWorkSize);
  if (!w.Ok()) return DSP_STATUS_NO_MEMORY;
  const int32_t nOrder = pSpec->iOrder;
  Transform<kInverse>(BitReversedSource{pRe, pIm, 1 << nOrder}, w.Get(), SplitArraySink{pRe, pIm}, nOrder,
                      pSpec->pTwiddles, nOrder);
  return DSP_STATUS_OK;
}

// The plans of orders 7 and above end with a radix-8 pass.
template <bool kInverse, class Source>
DSP_STATUS QuarterWise(Source src, float* pDst, const tFftSpec* pSpec) {
  // The plan runs only to order iOrder - 3, e.g. to 7 for order 10, which leaves the final factor
  // of 8 for the radix-8 pass. pDst serves as both the work area and the split sink.
  Transform<kInverse>(src, pDst, SplitSink{pDst}, pSpec->iOrder, pSpec->pTwiddles, pSpec->iOrder - 3, 4);
  return DSP_STATUS_OK;
}

// Runs one radix-8 pass over all n values as a single group, with the twiddles found by
// PassTwiddleOffset for the pass at the full order. The inverse adds the third template flag and
// wraps the sink in SwappedSink.
template <bool kInverse, class Sink>
DSP_STATUS LastRadix8(const float* pSplit, Sink sink, const tFftSpec* pSpec) {
  const int32_t nOrder = pSpec->iOrder, n = 1 << nOrder;
  const float* pTw = pSpec->pTwiddles + PassTwiddleOffset(nOrder, nOrder);
  if constexpr (kInverse) {
    Pass<8, true, true>(const_cast<float*>(pSplit), SwappedSink<Sink>{sink}, n, n, pTw);
  } else {
    Pass<8, true>(const_cast<float*>(pSplit), sink, n, n, pTw);
  }
  return DSP_STATUS_OK;
}

// Example: R = 8, nSpan = 4, nGroups = 3 gives n = 96 values in three groups of R * nSpan = 32.
// nSpan = 6 is refused because it is not a multiple of 4.
template <int32_t R, bool kInverse>
DSP_STATUS ColumnPass(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw) {
  if (pIn == nullptr || pOut == nullptr || pTw == nullptr) return DSP_STATUS_NULL_POINTER;
  // No column stage spans more values than the largest transform; a larger count would also
  // overflow the pass's element positions.
  if (nSpan < 4 || nSpan % 4 != 0 || nGroups < 1 || int64_t{nGroups} * R * nSpan > (int64_t{1} << kFftMaxOrder)) {
    return DSP_STATUS_BAD_SIZE;
  }
  float* wa = const_cast<float*>(pIn);  // read only, unless pOut is pIn
  // This cannot overflow, because the product was bounded above in 64 bits.
  const int32_t n = nGroups * R * nSpan;
  if constexpr (kInverse) {
    Pass<R, true, true>(wa, SwappedSink<SplitSink>{SplitSink{pOut}}, n, R * nSpan, pTw);
  } else {
    Pass<R, true>(wa, SplitSink{pOut}, n, R * nSpan, pTw);
  }
  return DSP_STATUS_OK;
}

// The checks and the walk of the split gather and scatter: fn(index in the two arrays, offset in
// floats in the work buffer) for each block of four columns of each row.
template <class Fn>
DSP_STATUS ForEachColumnBlock(const float* pRowsRe, const float* pRowsIm, const float* pWork, int32_t nStride,
                              int32_t nRows, int32_t nColumns, Fn fn) {
  // Requiring nStride >= nColumns keeps rows from overlapping in the arrays. In the work buffer
  // the rows are packed at 2 * nColumns floats each. Example: nStride = 10, nColumns = 8, row 1, c
  // = 4 gives array index 14 and work offset 2 * (8 + 4) = 24.
  if (pRowsRe == nullptr || pRowsIm == nullptr || pWork == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nRows < 1 || nColumns < 4 || nColumns % 4 != 0 || nStride < nColumns) return DSP_STATUS_BAD_SIZE;
  for (int32_t r = 0; r < nRows; ++r) {
    for (int32_t c = 0; c < nColumns; c += 4) fn(int64_t{r} * nStride + c, 2 * (int64_t{r} * nColumns + c));
  }
  return DSP_STATUS_OK;
}

// ---- Permutations ----------------------------------------------------------------------------

struct Element128 {
  // A plain 16-byte element, so complex doubles are moved as raw bits by the generic permutations.
  uint64_t a, b;
};

// Swaps the two low bits of q: 1 and 2 trade places, while 0 and 3 stay.
int32_t Rev2(int32_t q) { return ((q & 1) << 1) | (q >> 1); }

// n = q N/4 + i moves to 4 r(i) + rev2(q), r(i) = table entry i / 2.
template <class E>
void QuarterReverseCopy(const E* pSrc, E* pDst, int32_t nOrder, const int32_t* pTable) {
  // pTable is read only at indexes below N/4. Each of the four quarters of the source lands in the
  // same set of four-element slots, at lane Rev2(q) of each slot.
  const int32_t nQuarter = (1 << nOrder) / 4;
  for (int32_t q = 0; q < 4; ++q) {
    for (int32_t i = 0; i < nQuarter; ++i) pDst[4 * (pTable[i] / 2) + Rev2(q)] = pSrc[q * nQuarter + i];
  }
}
template <class E>
void QuarterReverseInPlace(E* p, int32_t nOrder, const int32_t* pTable) {
  const int32_t nQuarter = (1 << nOrder) / 4;
  for (int32_t q = 0; q < 4; ++q) {
    for (int32_t i = 0; i < nQuarter; ++i) {
      const int32_t n = q * nQuarter + i, m = 4 * (pTable[i] / 2) + Rev2(q);
      if (n < m) std::swap(p[n], p[m]);
    }
  }
}

// Group k of the swap list: elements 2k + a0 + a1 N/2. It belongs at group c, with its top bit
// a1 and its lowest bit a0 trading places; a pair's two groups are read before either is
// written, so the permutation may run in place.
template <class E>
void SwapListReverse(const E* pSrc, E* pDst, int32_t nOrder, const int32_t* pList) {
  // nHalf splits the data by its top index bit. For n < 4 there is nothing to trade, and in place
  // nothing needs to move.
  const int32_t n = 1 << nOrder, nHalf = n / 2;
  if (n < 4) {
    if (pSrc != pDst) std::memcpy(pDst, pSrc, n * sizeof(E));  // one or two elements: their own reversal
    return;
  }
  // Group k holds elements 2k, 2k+1, nHalf+2k and nHalf+2k+1. put stores u[1] at 2g+1 and u[2] at
  // nHalf+2g, which trades the top and lowest bits. Example: order 3 (nHalf = 4), group 0: element
  // 1 goes to 4, element 4 goes to 1, and element 5 stays.
  auto group = [&](int32_t k, int32_t c) {
    const E v[4] = {pSrc[2 * k], pSrc[nHalf + 2 * k], pSrc[2 * k + 1], pSrc[nHalf + 2 * k + 1]};
    const E w[4] = {pSrc[2 * c], pSrc[nHalf + 2 * c], pSrc[2 * c + 1], pSrc[nHalf + 2 * c + 1]};
    auto put = [&](int32_t g, const E* u) {
      pDst[2 * g] = u[0], pDst[2 * g + 1] = u[1], pDst[nHalf + 2 * g] = u[2], pDst[nHalf + 2 * g + 1] = u[3];
    };
    put(c, v);
    if (c != k) put(k, w);
  };
  group(0, 0);  // 0 ends the lists, so group 0 is never listed
  const int32_t* p = pList;
  // The list holds pairs of entries up to a 0, then single entries up to a second 0, and each
  // entry divided by 4 names a group. Pairs trade groups; singles are groups that map onto
  // themselves, so only one put runs. Both terminators are required.
  for (; *p != 0; p += 2) group(p[0] / 4, p[1] / 4);
  for (++p; *p != 0; ++p) group(*p / 4, *p / 4);
}

template <class E>
DSP_STATUS QuarterCopy(const E* pSrc, E* pDst, int32_t nOrder, const int32_t* pTable) {
  // The table is needed only from order 2. Pointers are checked before the order, so a bad order
  // given together with a null pointer reports NULL_POINTER.
  if (pSrc == nullptr || pDst == nullptr || (nOrder >= 2 && pTable == nullptr)) return DSP_STATUS_NULL_POINTER;
  if (nOrder < 0 || nOrder > kFftMaxOrder) return DSP_STATUS_BAD_FFT_ORDER;
  if (nOrder < 2) {
    std::memcpy(pDst, pSrc, (size_t{1} << nOrder) * sizeof(E));
  } else {
    QuarterReverseCopy(pSrc, pDst, nOrder, pTable);
  }
  return DSP_STATUS_OK;
}
template <class E>
DSP_STATUS QuarterInPlace(E* p, int32_t nOrder, const int32_t* pTable) {
  // Orders 0 and 1 are their own reversal, so nothing moves.
  if (p == nullptr || (nOrder >= 2 && pTable == nullptr)) return DSP_STATUS_NULL_POINTER;
  if (nOrder < 0 || nOrder > kFftMaxOrder) return DSP_STATUS_BAD_FFT_ORDER;
  if (nOrder >= 2) QuarterReverseInPlace(p, nOrder, pTable);
  return DSP_STATUS_OK;
}
template <class E>
DSP_STATUS SwapList(const E* pSrc, E* pDst, int32_t nOrder, const int32_t* pList) {
  if (pSrc == nullptr || pDst == nullptr || (nOrder >= 2 && pList == nullptr)) return DSP_STATUS_NULL_POINTER;
  if (nOrder < 0 || nOrder > kFftMaxOrder) return DSP_STATUS_BAD_FFT_ORDER;
  SwapListReverse(pSrc, pDst, nOrder, pList);
  return DSP_STATUS_OK;
}

}  // namespace

// Orders up to 5 run SmallKernel straight from pSrc to pDst, with no work buffer. Larger orders
// read the interleaved input through the bit-reversal table, using a null imaginary pointer, and
// write interleaved output.
DSP_STATUS FftInverseFused(const float* pSrc, float* pDst, const tFftSpec* pSpec, void* pWork) {
  if (const DSP_STATUS status = CheckSpec(pSpec, 0, kFftMaxKernelOrder); status != DSP_STATUS_OK) return status;
  if (pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  const int32_t nOrder = pSpec->iOrder;
  if (nOrder <= 5) {
    SmallKernel<true>(pSrc, pDst, nOrder, false, 0.0f);
    return DSP_STATUS_OK;
  }
  CWork w(pWork, pSpec->iWorkSize);
  if (!w.Ok()) return DSP_STATUS_NO_MEMORY;
  Transform<true>(PermutedSource{pSrc, nullptr, pSpec->pBitRevTable, 1 << nOrder}, w.Get(), InterleavedSink{pDst},
                  nOrder, pSpec->pTwiddles, nOrder);
  return DSP_STATUS_OK;
}

// No work buffer is used: pData is the source, the work area and the sink. bInterleave only
// selects the layout written back into the same memory.
DSP_STATUS FftInverseBitReversed(float* pData, const tFftSpec* pSpec, int32_t bInterleave) {
  if (const DSP_STATUS status = CheckSpec(pSpec, 6, kFftMaxKernelOrder); status != DSP_STATUS_OK) return status;
  if (pData == nullptr) return DSP_STATUS_NULL_POINTER;
  const int32_t nOrder = pSpec->iOrder, n = 1 << nOrder;
  // The last pass reads a group's values before it stores over them, so it may write in place.
  if (bInterleave) {
    Transform<true>(BitReversedSource{pData, nullptr, n}, pData, InterleavedSink{pData}, nOrder, pSpec->pTwiddles, nOrder);
  } else {
    Transform<true>(BitReversedSource{pData, nullptr, n}, pData, SplitSink{pData}, nOrder, pSpec->pTwiddles, nOrder);
  }
  return DSP_STATUS_OK;
}

// These four entry points only fix the direction of the shared templates, including their checks.
DSP_STATUS FftSplitFusedForward(const float* pSrcRe, const float* pSrcIm, float* pDstRe, float* pDstIm,
                                const tFftSpec* pSpec, void* pWork) {
  return SplitFused<false>(pSrcRe, pSrcIm, pDstRe, pDstIm, pSpec, pWork);
}
DSP_STATUS FftSplitFusedInverse(const float* pSrcRe, const float* pSrcIm, float* pDstRe, float* pDstIm,
                                const tFftSpec* pSpec, void* pWork) {
  return SplitFused<true>(pSrcRe, pSrcIm, pDstRe, pDstIm, pSpec, pWork);
}
DSP_STATUS FftSplitBitReversedForward(float* pRe, float* pIm, const tFftSpec* pSpec, void* pWork) {
  return SplitBitReversed<false>(pRe, pIm, pSpec, pWork);
}
DSP_STATUS FftSplitBitReversedInverse(float* pRe, float* pIm, const tFftSpec* pSpec, void* pWork) {
  return SplitBitReversed<true>(pRe, pIm, pSpec, pWork);
}

// The spec is checked before the pointers, with a minimum order of 7. The macro expands to two
// statements, so it must stand as a full statement inside a block, never as the body of an
// unbraced if.
#define DSP_CHECK_QUARTER(...)                                                                         \
  if (const DSP_STATUS status = CheckSpec(pSpec, 7, kFftMaxKernelOrder); status != DSP_STATUS_OK) return status; \
  if (__VA_ARGS__) return DSP_STATUS_NULL_POINTER

// The Fused pair reads interleaved input (null imaginary pointer); the Split pair below reads
// separate arrays. All four leave the split result in pDst.
DSP_STATUS FftQuarterFusedForward(const float* pSrc, float* pDst, const tFftSpec* pSpec) {
  DSP_CHECK_QUARTER(pSrc == nullptr || pDst == nullptr);
  return QuarterWise<false>(PermutedSource{pSrc, nullptr, pSpec->pBitRevTable, 1 << pSpec->iOrder}, pDst, pSpec);
}
DSP_STATUS FftQuarterFusedInverse(const float* pSrc, float* pDst, const tFftSpec* pSpec) {
  DSP_CHECK_QUARTER(pSrc == nullptr || pDst == nullptr);
  return QuarterWise<true>(PermutedSource{pSrc, nullptr, pSpec->pBitRevTable, 1 << pSpec->iOrder}, pDst, pSpec);
}
DSP_STATUS FftQuarterSplitForward(const float* pSrcRe, const float* pSrcIm, float* pDst, const tFftSpec* pSpec) {
  DSP_CHECK_QUARTER(pSrcRe == nullptr || pSrcIm == nullptr || pDst == nullptr);
  return QuarterWise<false>(PermutedSource{pSrcRe, pSrcIm, pSpec->pBitRevTable, 1 << pSpec->iOrder}, pDst, pSpec);
}
DSP_STATUS FftQuarterSplitInverse(const float* pSrcRe, const float* pSrcIm, float* pDst, const tFftSpec* pSpec) {
  DSP_CHECK_QUARTER(pSrcRe == nullptr || pSrcIm == nullptr || pDst == nullptr);
  return QuarterWise<true>(PermutedSource{pSrcRe, pSrcIm, pSpec->pBitRevTable, 1 << pSpec->iOrder}, pDst, pSpec);
}

// All four apply the same single radix-8 pass; they differ only in direction and in whether the
// sink is interleaved or a pair of arrays.
DSP_STATUS FftLastRadix8ToInterleavedForward(const float* pSplit, float* pDst, const tFftSpec* pSpec) {
  DSP_CHECK_QUARTER(pSplit == nullptr || pDst == nullptr);
  return LastRadix8<false>(pSplit, InterleavedSink{pDst}, pSpec);
}
DSP_STATUS FftLastRadix8ToInterleavedInverse(const float* pSplit, float* pDst, const tFftSpec* pSpec) {
  DSP_CHECK_QUARTER(pSplit == nullptr || pDst == nullptr);
  return LastRadix8<true>(pSplit, InterleavedSink{pDst}, pSpec);
}
DSP_STATUS FftLastRadix8ToSplitForward(const float* pSplit, float* pDstRe, float* pDstIm, const tFftSpec* pSpec) {
  DSP_CHECK_QUARTER(pSplit == nullptr || pDstRe == nullptr || pDstIm == nullptr);
  return LastRadix8<false>(pSplit, SplitArraySink{pDstRe, pDstIm}, pSpec);
}
DSP_STATUS FftLastRadix8ToSplitInverse(const float* pSplit, float* pDstRe, float* pDstIm, const tFftSpec* pSpec) {
  DSP_CHECK_QUARTER(pSplit == nullptr || pDstRe == nullptr || pDstIm == nullptr);
  return LastRadix8<true>(pSplit, SplitArraySink{pDstRe, pDstIm}, pSpec);
}
#undef DSP_CHECK_QUARTER

// pTw is passed on unshifted, so the caller supplies the twiddles of this stage itself.
DSP_STATUS FftColumnRadix2(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw) {
  return ColumnPass<2, false>(pIn, pOut, nSpan, nGroups, pTw);
}
DSP_STATUS FftColumnRadix2Inverse(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw) {
  return ColumnPass<2, true>(pIn, pOut, nSpan, nGroups, pTw);
}
DSP_STATUS FftColumnRadix4(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw) {
  return ColumnPass<4, false>(pIn, pOut, nSpan, nGroups, pTw);
}
DSP_STATUS FftColumnRadix4Inverse(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw) {
  return ColumnPass<4, true>(pIn, pOut, nSpan, nGroups, pTw);
}
DSP_STATUS FftColumnRadix8(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw) {
  return ColumnPass<8, false>(pIn, pOut, nSpan, nGroups, pTw);
}
DSP_STATUS FftColumnRadix8Inverse(const float* pIn, float* pOut, int32_t nSpan, int32_t nGroups, const float* pTw) {
  return ColumnPass<8, true>(pIn, pOut, nSpan, nGroups, pTw);
}

// Each block copies 16 bytes, four floats, of real parts followed by four of imaginary parts into
// consecutive work floats.
DSP_STATUS FftGatherColumnsSplit(const float* pRowsRe, const float* pRowsIm, float* pWork, int32_t nStride,
                                 int32_t nRows, int32_t nColumns) {
  return ForEachColumnBlock(pRowsRe, pRowsIm, pWork, nStride, nRows, nColumns, [&](int64_t nAt, int64_t nTo) {
    std::memcpy(pWork + nTo, pRowsRe + nAt, 16);
    std::memcpy(pWork + nTo + 4, pRowsIm + nAt, 16);
  });
}

// Uses the same offsets as the gather, so a scatter with the same arguments puts every block back
// where it was gathered from.
DSP_STATUS FftScatterColumnsSplit(float* pRowsRe, float* pRowsIm, const float* pWork, int32_t nStride, int32_t nRows,
                                  int32_t nColumns) {
  return ForEachColumnBlock(pRowsRe, pRowsIm, pWork, nStride, nRows, nColumns, [&](int64_t nAt, int64_t nTo) {
    std::memcpy(pRowsRe + nAt, pWork + nTo, 16);
    std::memcpy(pRowsIm + nAt, pWork + nTo + 4, 16);
  });
}

// Elements are moved as unsigned integers of the same width, or as Element128 for complex doubles,
// so values are relocated as raw bits without float arithmetic.
DSP_STATUS FftBitReverseInPlace32(float* pData, int32_t nOrder, const int32_t* pTable) {
  return QuarterInPlace(reinterpret_cast<uint32_t*>(pData), nOrder, pTable);
}
DSP_STATUS FftBitReverseCopy32(const float* pSrc, float* pDst, int32_t nOrder, const int32_t* pTable) {
  return QuarterCopy(reinterpret_cast<const uint32_t*>(pSrc), reinterpret_cast<uint32_t*>(pDst), nOrder, pTable);
}
DSP_STATUS FftBitReverseInPlace64(double* pData, int32_t nOrder, const int32_t* pTable) {
  return QuarterInPlace(reinterpret_cast<uint64_t*>(pData), nOrder, pTable);
}
DSP_STATUS FftBitReverseCopy64(const double* pSrc, double* pDst, int32_t nOrder, const int32_t* pTable) {
  return QuarterCopy(reinterpret_cast<const uint64_t*>(pSrc), reinterpret_cast<uint64_t*>(pDst), nOrder, pTable);
}
DSP_STATUS FftBitReverseInPlace128(Dsp64fc* pData, int32_t nOrder, const int32_t* pTable) {
  return QuarterInPlace(reinterpret_cast<Element128*>(pData), nOrder, pTable);
}
DSP_STATUS FftBitReverseCopy128(const Dsp64fc* pSrc, Dsp64fc* pDst, int32_t nOrder, const int32_t* pTable) {
  return QuarterCopy(reinterpret_cast<const Element128*>(pSrc), reinterpret_cast<Element128*>(pDst), nOrder, pTable);
}
// The in-place forms pass the same pointer twice; SwapListReverse reads both groups of a pair
// before writing, which allows this.
DSP_STATUS FftBitReverseSwapInPlace32(float* pData, int32_t nOrder, const int32_t* pList) {
  return SwapList(reinterpret_cast<uint32_t*>(pData), reinterpret_cast<uint32_t*>(pData), nOrder, pList);
}
DSP_STATUS FftBitReverseSwapCopy32(const float* pSrc, float* pDst, int32_t nOrder, const int32_t* pList) {
  return SwapList(reinterpret_cast<const uint32_t*>(pSrc), reinterpret_cast<uint32_t*>(pDst), nOrder, pList);
}
DSP_STATUS FftBitReverseSwapInPlace64(double* pData, int32_t nOrder, const int32_t* pList) {
  return SwapList(reinterpret_cast<uint64_t*>(pData), reinterpret_cast<uint64_t*>(pData), nOrder, pList);
}
DSP_STATUS FftBitReverseSwapCopy64(const double* pSrc, double* pDst, int32_t nOrder, const int32_t* pList) {
  return SwapList(reinterpret_cast<const uint64_t*>(pSrc), reinterpret_cast<uint64_t*>(pDst), nOrder, pList);
}
DSP_STATUS FftBitReverseSwapInPlace128(Dsp64fc* pData, int32_t nOrder, const int32_t* pList) {
  return SwapList(reinterpret_cast<Element128*>(pData), reinterpret_cast<Element128*>(pData), nOrder, pList);
}

// Merges nCount adjacent blocks of nBlockLen interleaved complex values with radix-2 butterflies,
// doubling the block length at each stage. Example: nCount = 4, nBlockLen = 8 gives n = 32, with
// stages at nLen = 8 (stride 2) and nLen = 16 (stride 1). The largest twiddle index, (nLen - 1) *
// n / (2 nLen), stays below n/2, so pTwiddles must hold n/2 complex values.
DSP_STATUS FftCombineRadix2Blocks(float* pData, int32_t nCount, int32_t nBlockLen, const float* pTwiddles,
                                  int32_t nChunk) {
  if (pData == nullptr || pTwiddles == nullptr) return DSP_STATUS_NULL_POINTER;
  if (nCount < 1 || (nCount & (nCount - 1)) != 0 || nBlockLen < 1 || nChunk < 1 ||
      int64_t{nCount} * nBlockLen > (int64_t{1} << kFftMaxOrder)) {
    return DSP_STATUS_BAD_SIZE;
  }
  const int32_t n = nCount * nBlockLen;
  // nCount = 1 means n == nBlockLen, so no stage runs.
  for (int32_t nLen = nBlockLen; nLen < n; nLen *= 2) {
    const int32_t nStride = n / (2 * nLen);  // twiddle steps per position
    for (int32_t nGroup = 0; nGroup < n; nGroup += 2 * nLen) {
      float* a = pData + 2 * nGroup;
      float* b = a + 2 * nLen;
      // nChunk only splits the butterflies of a group into runs and does not change the result.
      // Example: nLen = 8, nChunk = 3 gives runs 0-2, 3-5 and 6-7, with the last one clipped to
      // nLen.
      for (int32_t j0 = 0; j0 < nLen; j0 += nChunk) {
        const int32_t jEnd = nLen - j0 < nChunk ? nLen : j0 + nChunk;
        for (int32_t j = j0; j < jEnd; ++j) {
          const float c = pTwiddles[2 * j * nStride], s = pTwiddles[2 * j * nStride + 1];
          // b is multiplied by the twiddle c + i s before the sum and difference. a and b are read
          // into locals first, so each pair is updated in place.
          const float br = b[2 * j] * c - b[2 * j + 1] * s, bi = b[2 * j] * s + b[2 * j + 1] * c;
          const float ar = a[2 * j], ai = a[2 * j + 1];
          a[2 * j] = ar + br, a[2 * j + 1] = ai + bi;
          b[2 * j] = ar - br, b[2 * j + 1] = ai - bi;
        }
      }
    }
  }
  return DSP_STATUS_OK;
}

}  // namespace dsp_l2
