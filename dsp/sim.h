// Test-facing control of the primitives: stand in for the processor's identification so that
// every level rule can be exercised on any machine.
#pragma once

#include <cstdint>

struct tDspCpuProbe {
  void (*pfnCpuid)(uint32_t* pRegs, uint32_t uLeaf, uint32_t uSubLeaf);  // EAX, EBX, ECX, EDX
  uint64_t (*pfnXgetbv)(uint32_t uIndex);
};

// Replaces the processor's CPUID and XGETBV (null: the real instructions again), forgets the
// cached feature mask and puts the level back to 0.
void DspSimSetCpuProbe(const tDspCpuProbe* pProbe);
int32_t DspSimGetCpuLevel();

// One processor code per level 0 to 4, as DspSetCpuLevel takes them, for running each level in turn.
inline constexpr uint32_t kDspSimLevelCodes[5] = {0x60, 0x42, 0x43, 0x44, 0x46};
