// The primitives each engine build runs its stages on: the driver's build on the processor-
// dispatched primitives, the processing object's build on its own FFT and IIR routines and plain
// loops. The stages take their transforms, IIR runs and vector operations from here only; their
// own inner loops (gathering the input and converting to integer samples, the sample guard, the
// down-mix limiter, the up-mixer's planes, the virtualiser's packing around its transforms, its
// spectral products and its all-pass line, the bass enhancer's saturation) are written with SSE2
// intrinsics, which every x86-64 processor has, and the few worth it also with AVX, chosen at run
// time (engine_level.h); the chain sets flush-to-zero through the SSE control register while it runs.
#pragma once

#include <cstdint>

#include "engine/engine_build.h"

namespace ENGINE_NS {

// Chooses the processor level of the primitives, where the build has levels.
void BackendInitCpuLevel();

// Float vector operations; n > 0.
void VecCopy(const float* pSrc, float* pDst, int n);
void VecZero(float* pDst, int n);
void VecMulC(const float* pSrc, float c, float* pDst, int n);
void VecAdd(const float* pSrc1, const float* pSrc2, float* pDst, int n);
void VecAddInPlace(const float* pSrc, float* pSrcDst, int n);
void VecAddProductC(const float* pSrc, float c, float* pSrcDst, int n);

// One IIR run over a block: taps b0..bN, a0..aN (a0 = 1), source and destination of iLength
// samples. The run keeps its filter memory from block to block.
struct tIirRun {
  const float* pSrc;
  const float* pTaps;
  float* pDelay;  // initial delay line (zeros), 2 x iOrder floats
  float* pDst;
  int32_t iOrder;
  int32_t iLength;
  void* pState;   // the build's filter state, made by IirRunInit
};

// Builds the run's filter state from its taps and initial delay line, releasing an earlier one;
// false when it cannot be made.
bool IirRunInit(tIirRun* pRun);
// pDst := the filtered pSrc (they may be the same array), continuing the run's memory.
void IirRunProcess(tIirRun* pRun);
// The run's memory back to silence, keeping its filter; allocates nothing. A run never set up
// is left alone.
void IirRunClear(tIirRun* pRun);
void IirRunRelease(tIirRun* pRun);

// Fills a run's record and builds its filter state with IirRunInit; false when it cannot be made.
inline bool IirRunSetUp(tIirRun* pRun, const float* pSrc, float* pDst, const float* pTaps, int32_t iOrder,
                        float* pDelay, int32_t iLength) {
  pRun->pSrc = pSrc;
  pRun->pTaps = pTaps;
  pRun->pDelay = pDelay;
  pRun->pDst = pDst;
  pRun->iOrder = iOrder;
  pRun->iLength = iLength;
  return IirRunInit(pRun);
}

// The shared unscaled 1024-point forward complex FFT, in place on interleaved values, with a
// work buffer of kFftWorkBytes owned by the caller. FftSharedInit makes the shared tables once
// (safe to call from several threads); false when they cannot be made.
constexpr int kFftPoints = 1024;
constexpr int kFftWorkBytes = 8 * kFftPoints + 32;
bool FftSharedInit();
// Frees the shared tables: the driver's unload, when no engine of the build is left.
void FftSharedRelease();
void Fft1024Forward(float* pData, void* pWork);

}  // namespace ENGINE_NS
