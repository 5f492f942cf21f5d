// Level choice and processor identification, on a stand-in processor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp/dsp.h"
#include "dsp/sim.h"

namespace {

// Leaf 1 bits.
constexpr uint32_t kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse3 = 1u << 0, kEcxClmul = 1u << 1, kEcxSsse3 = 1u << 9, kEcxSse41 = 1u << 19,
                   kEcxSse42 = 1u << 20, kEcxMovbe = 1u << 22, kEcxAes = 1u << 25, kEcxOsxsave = 1u << 27,
                   kEcxAvx = 1u << 28;
constexpr uint32_t kEdxBase = kEdxMmx | kEdxSse | kEdxSse2;

// The processor the probe reports.
struct FakeCpu {
  uint32_t ecx = 0, edx = kEdxBase;
  uint64_t xcr0 = 0;
  const char* szVendor = "GenuineIntel";
  uint32_t aLeafRegs[4] = {};  // returned for any other leaf
  int nLeaf1Calls = 0, nXgetbvCalls = 0;
  std::vector<std::pair<uint32_t, uint32_t>> queries;
};
FakeCpu g_cpu;

void FakeCpuid(uint32_t* pRegs, uint32_t uLeaf, uint32_t uSubLeaf) {
  g_cpu.queries.push_back({uLeaf, uSubLeaf});
  std::memset(pRegs, 0, 16);
  if (uLeaf == 0) {
    pRegs[0] = 13;
    std::memcpy(&pRegs[1], g_cpu.szVendor, 4);
    std::memcpy(&pRegs[3], g_cpu.szVendor + 4, 4);
    std::memcpy(&pRegs[2], g_cpu.szVendor + 8, 4);
  } else if (uLeaf == 1) {
    ++g_cpu.nLeaf1Calls;
    pRegs[2] = g_cpu.ecx;
    pRegs[3] = g_cpu.edx;
  } else {
    std::memcpy(pRegs, g_cpu.aLeafRegs, 16);
  }
}
uint64_t FakeXgetbv(uint32_t) {
  ++g_cpu.nXgetbvCalls;
  return g_cpu.xcr0;
}
constexpr tDspCpuProbe kFakeProbe = {FakeCpuid, FakeXgetbv};

class CpuLevel : public ::testing::Test {
 protected:
  void Use(uint32_t ecx, uint64_t xcr0 = 0, const char* szVendor = "GenuineIntel") {
    g_cpu = FakeCpu{};
    g_cpu.ecx = ecx;
    g_cpu.xcr0 = xcr0;
    g_cpu.szVendor = szVendor;
    DspSimSetCpuProbe(&kFakeProbe);
  }
  void TearDown() override { DspSimSetCpuProbe(nullptr); }
};

constexpr uint32_t kUpToSse41 = kEcxSse3 | kEcxSsse3 | kEcxSse41;
constexpr uint32_t kAvxBits = kUpToSse41 | kEcxSse42 | kEcxOsxsave | kEcxAvx;

struct LevelCase {
  const char* szName;
  uint32_t ecx;
  uint64_t xcr0;
  const char* szVendor;
  int32_t nLevel;
  DSP_STATUS status;
};

TEST_F(CpuLevel, ChoosesTheHighestLevelTheFeaturesAllow) {
  const LevelCase cases[] = {
      {"plain", 0, 0, "GenuineIntel", 0, DSP_STATUS_OK},
      {"sse3", kEcxSse3, 0, "GenuineIntel", 1, DSP_STATUS_OK},
      {"movbe and sse3 without ssse3", kEcxSse3 | kEcxMovbe, 0, "GenuineIntel", 1, DSP_STATUS_OK},
      {"ssse3", kEcxSse3 | kEcxSsse3, 0, "GenuineIntel", 2, DSP_STATUS_OK},
      {"sse4.1", kUpToSse41, 0, "GenuineIntel", 3, DSP_STATUS_OK},
      {"sse4.2 changes nothing", kUpToSse41 | kEcxSse42, 0, "GenuineIntel", 3, DSP_STATUS_OK},
      {"avx with its state saved", kAvxBits, 7, "GenuineIntel", 4, DSP_STATUS_OK},
      {"avx, state not saved", kAvxBits, 3, "GenuineIntel", 3, DSP_STATUS_OK},
      {"avx, no sse4.1, state not saved", kEcxSse3 | kEcxSsse3 | kEcxOsxsave | kEcxAvx, 1, "GenuineIntel", 2,
       DSP_STATUS_OK},
      {"avx without osxsave", kUpToSse41 | kEcxAvx, 7, "GenuineIntel", 3, DSP_STATUS_OK},
      {"other vendor keeps its level", kAvxBits, 7, "AuthenticAMD", 4, DSP_STATUS_OTHER_VENDOR},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.szName);
    Use(c.ecx, c.xcr0, c.szVendor);
    EXPECT_EQ(DspSimGetCpuLevel(), 0);
    EXPECT_EQ(DspInitCpuLevel(), c.status);
    EXPECT_EQ(DspSimGetCpuLevel(), c.nLevel);
  }
}

TEST_F(CpuLevel, BuildsTheFeatureMaskOnceAndQueriesXgetbvOnlyWithOsxsaveAndAvx) {
  Use(kAvxBits | kEcxMovbe | kEcxAes | kEcxClmul, 6);
  uint64_t mask = 0;
  EXPECT_EQ(DspGetCpuFeatures(&mask), 1);
  EXPECT_EQ(mask, 0xFFFu);
  EXPECT_EQ(DspGetCpuFeatures(&mask), 1);
  DspInitCpuLevel();
  EXPECT_EQ(g_cpu.nLeaf1Calls, 2);  // the mask and the one XGETBV test inside it
  EXPECT_EQ(g_cpu.nXgetbvCalls, 1);

  Use(kUpToSse41 | kEcxAvx, 7);  // AVX without OSXSAVE: XGETBV would fault on such a system
  EXPECT_EQ(DspGetCpuFeatures(&mask), 1);
  EXPECT_EQ(mask, DSP_CPU_MMX | DSP_CPU_SSE | DSP_CPU_SSE2 | DSP_CPU_SSE3 | DSP_CPU_SSSE3 | DSP_CPU_SSE41 | DSP_CPU_AVX);
  EXPECT_EQ(g_cpu.nXgetbvCalls, 0);
  EXPECT_EQ(DspIsAvxUsable(), 0);
}

TEST_F(CpuLevel, NullMaskPointersAreRefused) {
  Use(kAvxBits, 7);
  EXPECT_EQ(DspGetCpuFeatures(nullptr), DSP_STATUS_NULL_POINTER);
  uint32_t regs[4] = {1, 2, 3, 4};
  EXPECT_EQ(DspGetCpuFeaturesEx(nullptr, regs), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(regs[0], 1u);
  EXPECT_EQ(regs[3], 4u);
}

TEST_F(CpuLevel, FeaturesExQueriesTheCallersLeafOnlyWithTheMagicWord) {
  Use(kUpToSse41);
  g_cpu.aLeafRegs[0] = 0xAA;
  uint64_t mask = 0;
  std::memcpy(&mask, "qlumbrex", 8);
  uint32_t regs[4] = {7, 0, 3, 0};
  EXPECT_EQ(DspGetCpuFeaturesEx(&mask, regs), DSP_STATUS_OK);
  EXPECT_EQ(g_cpu.queries.back(), (std::pair<uint32_t, uint32_t>{7, 3}));
  EXPECT_EQ(regs[0], 0xAAu);
  EXPECT_EQ(mask & DSP_CPU_SSE41, DSP_CPU_SSE41);

  mask = 0;
  uint32_t regs2[4] = {7, 0, 3, 0};
  EXPECT_EQ(DspGetCpuFeaturesEx(&mask, regs2), DSP_STATUS_OK);
  EXPECT_EQ(g_cpu.queries.back(), (std::pair<uint32_t, uint32_t>{1, 0}));
  EXPECT_EQ(regs2[2], g_cpu.ecx);
}

TEST_F(CpuLevel, SetCpuLevelMapsCodesAndRefusesLevelsTheProcessorLacks) {
  Use(kAvxBits, 7);
  const std::pair<uint32_t, int32_t> codes[] = {
      {0, 0},    {0x60, 0}, {0xFFFFFFFF, 0}, {0x20, 1}, {0x42, 1}, {0x21, 2}, {0x22, 2}, {0x24, 2},
      {0x43, 2}, {0x23, 3}, {0x25, 3},       {0x26, 3}, {0x44, 3}, {0x45, 3}, {0x46, 4},
  };
  for (const auto& [uCode, nLevel] : codes) {
    EXPECT_EQ(DspSetCpuLevel(uCode), DSP_STATUS_OK) << uCode;
    EXPECT_EQ(DspSimGetCpuLevel(), nLevel) << uCode;
  }
  EXPECT_EQ(DspSetCpuLevel(0x24), DSP_STATUS_OK);
  EXPECT_EQ(DspSetCpuLevel(0x47), DSP_STATUS_BAD_CPU_CODE);
  EXPECT_EQ(DspSimGetCpuLevel(), 2);

  // A processor with SSE3 alone: the SSSE3 and higher builds would fault on it.
  Use(kEcxSse3);
  EXPECT_EQ(DspSetCpuLevel(0x42), DSP_STATUS_OK);
  for (uint32_t uCode : {0x43u, 0x44u, 0x46u}) {
    EXPECT_EQ(DspSetCpuLevel(uCode), DSP_STATUS_BAD_CPU_CODE) << uCode;
    EXPECT_EQ(DspSimGetCpuLevel(), 1);
  }
  // AVX present but its state not saved by the system.
  Use(kAvxBits, 1);
  EXPECT_EQ(DspSetCpuLevel(0x44), DSP_STATUS_OK);
  EXPECT_EQ(DspSetCpuLevel(0x46), DSP_STATUS_BAD_CPU_CODE);
  EXPECT_EQ(DspSimGetCpuLevel(), 3);
}

TEST_F(CpuLevel, OperationsBeforeAnyDetectionRunLevelZeroWithTheSameResults) {
  DspSimSetCpuProbe(nullptr);
  ASSERT_EQ(DspSimGetCpuLevel(), 0);
  std::vector<float> a(100), b(100), before(100), after(100);
  for (int i = 0; i < 100; ++i) {
    a[i] = 0.37f * static_cast<float>(i) - 11.0f;
    b[i] = 1.0f / static_cast<float>(i + 3);
  }
  before = b;
  after = b;
  ASSERT_EQ(DspAddProductC(a.data(), 0.7f, before.data(), 100), DSP_STATUS_OK);
  DspInitCpuLevel();
  ASSERT_EQ(DspAddProductC(a.data(), 0.7f, after.data(), 100), DSP_STATUS_OK);
  EXPECT_EQ(std::memcmp(before.data(), after.data(), sizeof(float) * 100), 0);
}

TEST(RealCpu, VendorAndLevelAgreeWithTheProcessor) {
  uint32_t regs[4];
  DspCpuid(regs, 0, 0);
  char szVendor[13] = {};
  std::memcpy(szVendor, &regs[1], 4);
  std::memcpy(szVendor + 4, &regs[3], 4);
  std::memcpy(szVendor + 8, &regs[2], 4);
  const bool bIntel = std::strcmp(szVendor, "GenuineIntel") == 0;
  EXPECT_EQ(DspCheckCpuVendor(), bIntel ? 1 : 0);
  EXPECT_EQ(DspInitCpuLevel(), bIntel ? DSP_STATUS_OK : DSP_STATUS_OTHER_VENDOR);
  EXPECT_EQ(DspSimGetCpuLevel(), __builtin_cpu_supports("avx") ? 4 : __builtin_cpu_supports("sse4.1") ? 3 : __builtin_cpu_supports("ssse3") ? 2 : __builtin_cpu_supports("sse3") ? 1 : 0);
}

}  // namespace
