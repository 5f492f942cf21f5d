#include "engine/upmix_filter_bank.h"

namespace ENGINE_NS {

void UpmixAppendInput(tUpmixAnalysis* p, int iSlot, const float* pSamples) {
  double* slot = p->adHistory + iSlot * kUpmixSlice;
  for (int n = 0; n < kUpmixSlice; ++n) slot[n] = pSamples[n] * kUpmixInputScale;
}

// The processor's answer is read once and kept by the runtime, so asking at every slice costs a
// load and a test.
bool UpmixBankUsesAvx() { return __builtin_cpu_supports("avx"); }

void UpmixAnalyse(tUpmixAnalysis* pLeft, tUpmixAnalysis* pRight, int iSlot) {
  if (UpmixBankUsesAvx()) {
    avx::Analyse(pLeft, pRight, iSlot);
  } else {
    sse2::Analyse(pLeft, pRight, iSlot);
  }
}

void UpmixSynthesise(tUpmixSynthesis* const* apOutputs, double* const* apSamples, int n, int iSlot) {
  if (UpmixBankUsesAvx()) {
    avx::Synthesise(apOutputs, apSamples, n, iSlot);
  } else {
    sse2::Synthesise(apOutputs, apSamples, n, iSlot);
  }
}

}  // namespace ENGINE_NS
