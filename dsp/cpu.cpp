// Processor identification and the choice of the processor level.
#include <atomic>
#include <cpuid.h>
#include <cstring>

#include "dsp/cpu_level.h"
#include "dsp/cpu_routines.h"
#include "dsp/dsp.h"
#include "dsp/sim.h"

// Shared without a lock: every writer stores the same values, so relaxed atomics suffice.
std::atomic<int32_t> g_nDspCpuLevel{0};
// The mask last built by DspGetCpuFeatures; it is read as meaningful only after
// g_bDspCpuFeaturesKnown turns nonzero, and DspSimSetCpuProbe resets it to 0.
std::atomic<uint64_t> g_DspCpuFeatureMask{0};
// Nonzero once the mask is cached. DspGetCpuFeatures queries the probe only while this is 0, and a
// probe change clears it so the next call queries again.
std::atomic<int32_t> g_bDspCpuFeaturesKnown{0};

namespace {

// Fills pRegs in the order EAX, EBX, ECX, EDX, the order every reader in this library indexes.
void RealCpuid(uint32_t* pRegs, uint32_t uLeaf, uint32_t uSubLeaf) {
  __cpuid_count(uLeaf, uSubLeaf, pRegs[0], pRegs[1], pRegs[2], pRegs[3]);
}

// Reads extended control register uIndex. DspIsAvxUsable confirms the OSXSAVE bit before it calls
// this.
uint64_t RealXgetbv(uint32_t uIndex) {
  uint32_t uLow, uHigh;
  __asm__ volatile("xgetbv" : "=a"(uLow), "=d"(uHigh) : "c"(uIndex));
  return static_cast<uint64_t>(uHigh) << 32 | uLow;
}

constexpr tDspCpuProbe kRealProbe = {RealCpuid, RealXgetbv};
// Every identification call goes through this pointer, so DspSimSetCpuProbe can swap in another
// probe; a null probe restores the real one.
std::atomic<const tDspCpuProbe*> g_pProbe{&kRealProbe};

// Leaf 1 ECX bits: 27 says the operating system enabled XSAVE/XGETBV, 28 says the processor has
// AVX.
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;

struct tLevelCode {
  uint32_t uCode;
  int32_t nLevel;
};
// Maps each code DspSetCpuLevel accepts to a level 0 to 4. Several codes share a level, and a code
// absent here is rejected.
constexpr tLevelCode kLevelCodes[] = {
    {0, 0},    {0x60, 0}, {0xFFFFFFFF, 0}, {0x20, 1}, {0x42, 1}, {0x21, 2}, {0x22, 2}, {0x24, 2},
    {0x43, 2}, {0x23, 3}, {0x25, 3},       {0x26, 3}, {0x44, 3}, {0x45, 3}, {0x46, 4},
};

}  // namespace

// Picks the highest level whose own top feature is present, checking only that one bit, so a mask
// with SSE4.1 but no SSSE3 still gives 3. AVX counts only together with DSP_CPU_AVX_OS.
int32_t DspLevelFromFeatures(uint64_t mask) {
  if ((mask & DSP_CPU_AVX) && (mask & DSP_CPU_AVX_OS)) return 4;
  if (mask & DSP_CPU_SSE41) return 3;
  if (mask & DSP_CPU_SSSE3) return 2;
  if (mask & DSP_CPU_SSE3) return 1;
  return 0;
}

// A build compiled for a level uses the instructions of every level below it as well.
static bool CanRunLevel(int32_t nLevel, uint64_t mask) {
  // kNeeds[i] is what level i adds over level i - 1; index 0 needs nothing, so level 0 always
  // passes.
  const uint64_t kNeeds[] = {0, DSP_CPU_SSE3, DSP_CPU_SSSE3, DSP_CPU_SSE41, DSP_CPU_AVX | DSP_CPU_AVX_OS};
  for (int32_t i = 1; i <= nLevel; ++i) {
    if ((mask & kNeeds[i]) != kNeeds[i]) return false;
  }
  return true;
}

void DspCpuid(uint32_t* pRegs, uint32_t uLeaf, uint32_t uSubLeaf) {
  g_pProbe.load(std::memory_order_relaxed)->pfnCpuid(pRegs, uLeaf, uSubLeaf);
}

int32_t DspIsAvxUsable() {
  uint32_t regs[4];
  DspCpuid(regs, 1, 0);
  // Both OSXSAVE and AVX must be set before XGETBV may be executed.
  if ((regs[2] & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return 0;
  const uint64_t xcr0 = g_pProbe.load(std::memory_order_relaxed)->pfnXgetbv(0);
  // XCR0 bits 1 and 2 mean the SSE and AVX register state is saved; both are required, so xcr0 = 3
  // gives 0.
  return (xcr0 & 6) == 6 ? 1 : 0;
}

int32_t DspCheckCpuVendor() {
  uint32_t regs[4];
  DspCpuid(regs, 0, 0);
  char szVendor[12];
  // The vendor string is EBX, EDX, ECX in that order, four bytes each, with no terminator; memcmp
  // compares exactly 12 bytes.
  std::memcpy(szVendor, &regs[1], 4);
  std::memcpy(szVendor + 4, &regs[3], 4);
  std::memcpy(szVendor + 8, &regs[2], 4);
  return std::memcmp(szVendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

int32_t DspGetCpuFeatures(uint64_t* pMask) {
  if (pMask == nullptr) return DSP_STATUS_NULL_POINTER;
  DspIsSseAvailable();
  // The first call builds the mask from leaf 1 and caches it; later calls return the cache without
  // querying. Threads racing here all store the same mask.
  if (g_bDspCpuFeaturesKnown.load(std::memory_order_relaxed) == 0) {
    uint32_t regs[4];
    DspCpuid(regs, 1, 0);
    const uint32_t edx = regs[3], ecx = regs[2];
    uint64_t mask = 0;
    if (edx & (1u << 23)) mask |= DSP_CPU_MMX;
    if (edx & (1u << 25)) mask |= DSP_CPU_SSE;
    if (edx & (1u << 26)) mask |= DSP_CPU_SSE2;
    if (ecx & (1u << 0)) mask |= DSP_CPU_SSE3;
    if (ecx & (1u << 9)) mask |= DSP_CPU_SSSE3;
    if (ecx & (1u << 22)) mask |= DSP_CPU_MOVBE;
    if (ecx & (1u << 19)) mask |= DSP_CPU_SSE41;
    if (ecx & (1u << 20)) mask |= DSP_CPU_SSE42;
    if (ecx & kAvx) mask |= DSP_CPU_AVX;
    // AVX_OS also needs XCR0 to confirm that AVX state is saved, not just the two leaf 1 bits.
    if ((ecx & (kOsxsave | kAvx)) == (kOsxsave | kAvx) && DspIsAvxUsable()) mask |= DSP_CPU_AVX_OS;
    if (ecx & (1u << 25)) mask |= DSP_CPU_AES;
    if (ecx & (1u << 1)) mask |= DSP_CPU_CLMUL;
    g_DspCpuFeatureMask.store(mask, std::memory_order_relaxed);
    g_bDspCpuFeaturesKnown.store(1, std::memory_order_relaxed);
  }
  *pMask = g_DspCpuFeatureMask.load(std::memory_order_relaxed);
  return 1;
}

DSP_STATUS DspGetCpuFeaturesEx(uint64_t* pMask, uint32_t* pRegs) {
  if (pMask == nullptr) return DSP_STATUS_NULL_POINTER;
  // The caller's mask is read before it is overwritten, because its entry value selects the query
  // below.
  const uint64_t uOnEntry = *pMask;
  DspGetCpuFeatures(pMask);
  if (pRegs != nullptr) {
    uint64_t uQuery;
    std::memcpy(&uQuery, "qlumbrex", 8);
    // When the entry value equals the eight bytes of the fixed string, pRegs[0] and pRegs[2]
    // supply the leaf and subleaf of a raw query; otherwise pRegs receives leaf 1. Either way
    // pRegs is overwritten.
    if (uOnEntry == uQuery) {
      DspCpuid(pRegs, pRegs[0], pRegs[2]);
    } else {
      DspCpuid(pRegs, 1, 0);
    }
  }
  return DSP_STATUS_OK;
}

DSP_STATUS DspInitCpuLevel() {
  DspIsSseAvailable();
  uint64_t mask = 0;
  DspGetCpuFeaturesEx(&mask, nullptr);
  // The level follows the detected features even when the vendor check fails; the returned status
  // reports only the vendor.
  g_nDspCpuLevel.store(DspLevelFromFeatures(mask), std::memory_order_relaxed);
  return DspCheckCpuVendor() ? DSP_STATUS_OK : DSP_STATUS_OTHER_VENDOR;
}

DSP_STATUS DspSetCpuLevel(uint32_t uCpuCode) {
  for (const tLevelCode& entry : kLevelCodes) {
    if (entry.uCode != uCpuCode) continue;
    // A level whose instructions the processor lacks would die on the next call.
    uint64_t mask = 0;
    DspGetCpuFeatures(&mask);
    // CanRunLevel requires every lower level's feature as well, which is stricter than
    // DspLevelFromFeatures.
    if (!CanRunLevel(entry.nLevel, mask)) return DSP_STATUS_BAD_CPU_CODE;
    g_nDspCpuLevel.store(entry.nLevel, std::memory_order_relaxed);
    return DSP_STATUS_OK;
  }
  return DSP_STATUS_BAD_CPU_CODE;
}

void DspSimSetCpuProbe(const tDspCpuProbe* pProbe) {
  g_pProbe.store(pProbe != nullptr ? pProbe : &kRealProbe, std::memory_order_relaxed);
  // Clearing the cache makes the next DspGetCpuFeatures query the new probe; the level stays 0
  // until DspInitCpuLevel or DspSetCpuLevel runs again.
  g_bDspCpuFeaturesKnown.store(0, std::memory_order_relaxed);
  g_DspCpuFeatureMask.store(0, std::memory_order_relaxed);
  g_nDspCpuLevel.store(0, std::memory_order_relaxed);
}

int32_t DspSimGetCpuLevel() { return g_nDspCpuLevel.load(std::memory_order_relaxed); }
