// The up-mixer's entry for slices, and the filter bank's for its tests: each runs the widest
// build the processor has.
#include "engine/upmix_filter_bank.h"

#include <cstring>

namespace ENGINE_NS {

void UpmixAppendInput(tUpmixAnalysis* p, int iSlot, const float* pSamples) {
  if (EngineUsesAvx()) {
    avx::AppendInput(p, iSlot, pSamples);
  } else {
    sse2::AppendInput(p, iSlot, pSamples);
  }
}

void UpmixAnalyse(tUpmixAnalysis* pLeft, tUpmixAnalysis* pRight, int iSlot) {
  if (EngineUsesAvx()) {
    avx::Analyse(pLeft, pRight, iSlot);
  } else {
    sse2::Analyse(pLeft, pRight, iSlot);
  }
}

void UpmixSynthesise(tUpmixSynthesis* const* apOutputs, double* const* apSamples, int n, int iSlot) {
  if (EngineUsesAvx()) {
    avx::Synthesise(apOutputs, apSamples, n, iSlot);
  } else {
    sse2::Synthesise(apOutputs, apSamples, n, iSlot);
  }
}

// This is the fixed case: a 512-frame block whose right plane follows the left directly.
int UpmixProcess(tUpmixState* s, const float* pStereo, const tUpmixOutputs* pOutputs, int iOffset) {
  return UpmixProcessPlanes(s, pStereo, kUpmixBlockFrames, kUpmixBlockFrames, pOutputs, iOffset);
}

int UpmixProcessPlanes(tUpmixState* s, const float* pStereo, int iPlaneStride, int iBlockFrames,
                       const tUpmixOutputs* pOutputs, int iOffset) {
  // Every refusal comes before anything is written. The slice must lie wholly inside the block, so
  // a 512-frame block allows offsets 0..480; the offset need not be a multiple of 32 here.
  if (s == nullptr || pStereo == nullptr || pOutputs == nullptr || iBlockFrames < kUpmixSlice ||
      iPlaneStride < iBlockFrames || iOffset < 0 || iOffset > iBlockFrames - kUpmixSlice) {
    return -1;
  }
  // Group sizes are set by every set-up; without them there is nothing to steer with.
  if (s->aiGroupSize[0] == 0) {
    // This path silences every output that is given, even ones the channel count does not use, and
    // skips null pointers.
    for (float* out : pOutputs->apOut) {
      if (out != nullptr) std::memset(out + iOffset, 0, kUpmixSlice * sizeof(float));
    }
    return 0;
  }
  // Only the outputs the channel count uses must be present. With 5 channels, for example, both
  // back outputs may be null.
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    if (UpmixUsesOutput(s->iChannels, o) && pOutputs->apOut[o] == nullptr) return -1;
  }
  const float* left = pStereo + iOffset;
  // The right plane starts iPlaneStride samples after the left one.
  const float* right = pStereo + iPlaneStride + iOffset;
  if (EngineUsesAvx()) {
    avx::ProcessSlice(s, left, right, pOutputs, iOffset);
  } else {
    sse2::ProcessSlice(s, left, right, pOutputs, iOffset);
  }
  return 0;
}

}  // namespace ENGINE_NS
