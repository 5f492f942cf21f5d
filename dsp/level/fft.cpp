// Forward complex FFT: straight-line kernels for orders 0-5, the mixed radix-4/radix-8
// transform of fft_passes.h for orders 6-17 (through the permutation table, or bit-reversed
// beforehand into the destination), the blocked transform for orders 18-27.
#include "dsp/level/fft_blocked.h"
#include "dsp/level/fft_passes.h"

namespace DSP_LEVEL_NS {
namespace {

// Highest order the fused transform takes; orders above it up to 17 bit-reverse first.
#if DSP_LEVEL == 0
constexpr int32_t kFusedMaxOrder = 5;
#elif DSP_LEVEL == 1
constexpr int32_t kFusedMaxOrder = 15;
#else
constexpr int32_t kFusedMaxOrder = 16;
#endif

}  // namespace

// Validates the record before the buffers. Orders 0-5 run in SmallKernel and need no work buffer.
// Larger orders use pWork or, when it is null, a DspMalloc block of iWorkSize bytes that is
// released before the successful return.
DSP_STATUS FftForwardComplex(const float* pSrc, float* pDst, const tFftSpec* pSpec, void* pWork) {
  if (pSpec == nullptr) return DSP_STATUS_NULL_POINTER;
  if (pSpec->iId != FFT_SPEC_ID) return DSP_STATUS_WRONG_CONTEXT;
  if (pSrc == nullptr || pDst == nullptr) return DSP_STATUS_NULL_POINTER;
  const int32_t nOrder = pSpec->iOrder;
  const bool bScale = pSpec->bScaleForward == 1;
  if (nOrder <= 5) {
    SmallKernel<false>(pSrc, pDst, nOrder, bScale, pSpec->fScale);
    return DSP_STATUS_OK;
  }
  void* pOwnWork = nullptr;
  if (pWork == nullptr) {
    pWork = pOwnWork = DspMalloc(pSpec->iWorkSize);
    if (pWork == nullptr) return DSP_STATUS_NO_MEMORY;
  }
  // Rounds the work pointer up to the next 32-byte boundary: an address of 100 gives (100 + 31) &
  // ~31 = 128.
  auto* w = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(pWork) + 31) & ~uintptr_t{31});
  const int32_t n = 1 << nOrder;
  // The blocked path applies fScale itself, so the MulC below sits only in the other branch;
  // moving it out would scale twice.
  if (nOrder > kFftMaxKernelOrder) {
    FftTransformBlocked(pSpec, pSrc, pDst, nOrder, w);  // scales on its own
  } else {
    if (nOrder <= kFusedMaxOrder) {
      Transform<false>(PermutedSource{pSrc, nullptr, pSpec->pBitRevTable, n}, w, InterleavedSink{pDst}, nOrder,
                       pSpec->pTwiddles, nOrder);
    } else {
      // The copying reversal expects distinct arrays; the same array instead has its groups
      // swapped in place.
      if (pSrc == pDst) {
        FftBitReverseInPlace(pDst, n, pSpec->pBitRevTable);
      } else {
        FftBitReverseCopy(pSrc, pDst, n, pSpec->pBitRevTable);
      }
      FftTransformBitReversed(pDst, nOrder, pSpec->pTwiddles, w, true);
    }
    // Scales 2n floats, every real and imaginary part of the n results.
    if (bScale) MulC(pDst, pSpec->fScale, pDst, 2 * n);
  }
  DspFree(pOwnWork);
  return DSP_STATUS_OK;
}

DSP_STATUS FftForward(float* pSrcDst, const tFftSpec* pSpec, void* pWork) {
  return DSP_LEVEL_NS::FftForwardComplex(pSrcDst, pSrcDst, pSpec, pWork);
}

DSP_STATUS FftInitAlloc(tFftSpec** ppSpec, int32_t nOrder, int32_t iFlag, int32_t iHint) {
  if (ppSpec == nullptr) return DSP_STATUS_NULL_POINTER;
  int32_t cbSpec, cbInit, cbWork;
  // DspFftGetSize validates the order and flags and gives the three byte counts. The init block is
  // only scratch for DspFftInit and is freed whatever it returns.
  const DSP_STATUS status = DspFftGetSize(nOrder, iFlag, iHint, &cbSpec, &cbInit, &cbWork);
  if (status != DSP_STATUS_OK) return status;
  void* pSpecBlock = DspMalloc(cbSpec);
  if (pSpecBlock == nullptr) return DSP_STATUS_NO_MEMORY;
  void* pInitBlock = nullptr;
  if (cbInit > 0) {
    pInitBlock = DspMalloc(cbInit);
    if (pInitBlock == nullptr) {
      DspFree(pSpecBlock);
      return DSP_STATUS_NO_MEMORY;
    }
  }
  tFftSpec* pSpec = nullptr;
  const DSP_STATUS build = DspFftInit(&pSpec, nOrder, iFlag, iHint, pSpecBlock, pInitBlock);
  DspFree(pInitBlock);
  if (build != DSP_STATUS_OK) {
    DspFree(pSpecBlock);
    return build;
  }
  // Marks the record so that FftFree releases it with DspFree.
  pSpec->bOwned = 1;
  *ppSpec = pSpec;
  return DSP_STATUS_OK;
}

#if DSP_LEVEL == 0 || DSP_LEVEL == 4
// Levels 0 to 3 share level 0's build.
DSP_STATUS FftFree(tFftSpec* pSpec) {
  if (pSpec == nullptr) return DSP_STATUS_NULL_POINTER;
  if (pSpec->iId != FFT_SPEC_ID) return DSP_STATUS_WRONG_CONTEXT;
  // Clears the id first, so the record no longer passes the iId checks of FftForwardComplex and
  // FftFree.
  pSpec->iId = 0;
  if (pSpec->bOwned == 1) DspFree(pSpec);
  return DSP_STATUS_OK;
}
#endif

}  // namespace DSP_LEVEL_NS
