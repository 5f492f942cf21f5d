// Test-facing control of the primitives: stand in for the processor's identification so that
// every level rule can be exercised on any machine.
#pragma once

#include <cstdint>

#include "dsp/dsp.h"

struct tDspCpuProbe {
  void (*pfnCpuid)(uint32_t* pRegs, uint32_t uLeaf, uint32_t uSubLeaf);  // EAX, EBX, ECX, EDX
  uint64_t (*pfnXgetbv)(uint32_t uIndex);
};

// Replaces the processor's CPUID and XGETBV (null: the real instructions again), forgets the
// cached feature mask and puts the level back to 0.
void DspSimSetCpuProbe(const tDspCpuProbe* pProbe);
int32_t DspSimGetCpuLevel();

// A state of one of the biquad cascade forms, which no operation of the primitives creates:
// iContextId IIR_CONTEXT_BIQUAD_TDF2 ('II02') or IIR_CONTEXT_BIQUAD_DF1 ('II29'); six taps per
// section (b0, b1, b2, a0, a1, a2); pDelay two values per section for 'II02' (d0, d1), four
// for 'II29' (x[n-2], x[n-1], y[n-2], y[n-1]), or null for silence. DspIirFilter runs it and
// DspIirFree releases it. Statuses as DspIirInit's; an unknown form gives -17.
DSP_STATUS DspSimIirInitBiquad(tIirState** ppState, int32_t iContextId, const float* pTaps, int32_t nSections,
                               const float* pDelay);

// One processor code per level 0 to 4, as DspSetCpuLevel takes them, for running each level in turn.
inline constexpr uint32_t kDspSimLevelCodes[5] = {0x60, 0x42, 0x43, 0x44, 0x46};
