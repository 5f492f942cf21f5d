// Level choice and processor identification on a stand-in processor; the routines around
// MXCSR, the x87 words and FXSAVE on the real one.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "dsp/cpu_routines.h"
#include "dsp/dsp.h"
#include "dsp/sim.h"

namespace {

// Leaf 1 bits.
constexpr uint32_t kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse3 = 1u << 0, kEcxClmul = 1u << 1, kEcxSsse3 = 1u << 9, kEcxSse41 = 1u << 19,
                   kEcxSse42 = 1u << 20, kEcxMovbe = 1u << 22, kEcxAes = 1u << 25, kEcxOsxsave = 1u << 27,
                   kEcxAvx = 1u << 28;
// Each fresh FakeCpu reports these in EDX, so cases start with MMX, SSE and SSE2 present; tests
// that need them absent clear edx themselves.
constexpr uint32_t kEdxBase = kEdxMmx | kEdxSse | kEdxSse2;

// The processor the probe reports.
struct FakeCpu {
  uint32_t ecx = 0, edx = kEdxBase, leaf1Eax = 0, leaf1Ebx = 0;
  // Highest standard leaf that leaf 0 reports; the cores test lowers it to 3 so leaf 4 counts as
  // absent.
  uint32_t uMaxLeaf = 13;
  // Returned by FakeXgetbv; the level cases use 7 where AVX state counts as saved and 3 or 1 where
  // it does not.
  uint64_t xcr0 = 0;
  // Leaf 0 copies twelve bytes from it, so it must hold at least 12 characters.
  const char* szVendor = "GenuineIntel";
  // The sub-leaf is ignored when serving these; leaves 0 and 1 never come from here, as FakeCpuid
  // answers them from the fields above.
  std::map<uint32_t, std::array<uint32_t, 4>> leaves;  // other leaves by number (sub-leaf 0)
  uint32_t aLeafRegs[4] = {};  // returned for any leaf not listed
  // Let tests prove that the feature mask is cached and that XGETBV is skipped when it must be.
  int nLeaf1Calls = 0, nXgetbvCalls = 0;
  // Every (leaf, sub-leaf) pair in call order; tests read back() to see what the last query asked
  // for.
  std::vector<std::pair<uint32_t, uint32_t>> queries;
};
// Global so that the plain function pointers in kFakeProbe can reach it; Use replaces it whole for
// each case.
FakeCpu g_cpu;

void FakeCpuid(uint32_t* pRegs, uint32_t uLeaf, uint32_t uSubLeaf) {
  g_cpu.queries.push_back({uLeaf, uSubLeaf});
  // Zeroing first means a leaf that sets only some registers leaves the others 0.
  std::memset(pRegs, 0, 16);
  if (uLeaf == 0) {
    pRegs[0] = g_cpu.uMaxLeaf;
    // Vendor bytes 0-3 go to EBX, 4-7 to EDX and 8-11 to ECX, the order leaf 0 uses on a real
    // processor.
    std::memcpy(&pRegs[1], g_cpu.szVendor, 4);
    std::memcpy(&pRegs[3], g_cpu.szVendor + 4, 4);
    std::memcpy(&pRegs[2], g_cpu.szVendor + 8, 4);
  } else if (uLeaf == 1) {
    ++g_cpu.nLeaf1Calls;
    pRegs[0] = g_cpu.leaf1Eax;
    pRegs[1] = g_cpu.leaf1Ebx;
    pRegs[2] = g_cpu.ecx;
    pRegs[3] = g_cpu.edx;
  } else if (auto it = g_cpu.leaves.find(uLeaf); it != g_cpu.leaves.end()) {
    std::memcpy(pRegs, it->second.data(), 16);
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
  // Replaces every field, counters, leaves and queries included, so no case sees the previous
  // case's processor or call counts.
  void Use(uint32_t ecx, uint64_t xcr0 = 0, const char* szVendor = "GenuineIntel") {
    g_cpu = FakeCpu{};
    g_cpu.ecx = ecx;
    g_cpu.xcr0 = xcr0;
    g_cpu.szVendor = szVendor;
    DspSimSetCpuProbe(&kFakeProbe);
  }
  // Puts the real instructions back so later suites, such as RealCpu, query the actual processor.
  void TearDown() override { DspSimSetCpuProbe(nullptr); }
};

constexpr uint32_t kUpToSse41 = kEcxSse3 | kEcxSsse3 | kEcxSse41;
// Every leaf-1 bit that level 4 needs; cases vary XCR0 or drop one bit to find the rule that
// refuses it.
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
    // Confirms Use left level 0, so the level read afterwards comes from this DspInitCpuLevel
    // alone. Example: "avx, state not saved" gives 3, because XCR0 3 refuses AVX but SSE4.1 is
    // still present; the other-vendor case still sets level 4 while returning its own status.
    EXPECT_EQ(DspSimGetCpuLevel(), 0);
    EXPECT_EQ(DspInitCpuLevel(), c.status);
    EXPECT_EQ(DspSimGetCpuLevel(), c.nLevel);
  }
}

TEST_F(CpuLevel, BuildsTheFeatureMaskOnceAndQueriesXgetbvOnlyWithOsxsaveAndAvx) {
  Use(kAvxBits | kEcxMovbe | kEcxAes | kEcxClmul, 6);
  uint64_t mask = 0;
  EXPECT_EQ(DspGetCpuFeatures(&mask), 1);
  // All twelve low bits set for this feature set.
  EXPECT_EQ(mask, 0xFFFu);
  // A second call must come from the cache; otherwise the leaf-1 and XGETBV counts below would be
  // higher.
  EXPECT_EQ(DspGetCpuFeatures(&mask), 1);
  DspInitCpuLevel();
  EXPECT_EQ(g_cpu.nLeaf1Calls, 2);  // the mask and the one XGETBV test inside it
  EXPECT_EQ(g_cpu.nXgetbvCalls, 1);

  Use(kUpToSse41 | kEcxAvx, 7);  // AVX without OSXSAVE: XGETBV would fault on such a system
  // The mask still carries the AVX bit because leaf 1 reports it, but with no OSXSAVE no XGETBV is
  // made, and DspIsAvxUsable reports 0.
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
  // Unchanged regs show that the refusal comes before any query writes them.
  EXPECT_EQ(regs[0], 1u);
  EXPECT_EQ(regs[3], 4u);
}

TEST_F(CpuLevel, FeaturesExQueriesTheCallersLeafOnlyWithTheMagicWord) {
  Use(kUpToSse41);
  g_cpu.aLeafRegs[0] = 0xAA;
  uint64_t mask = 0;
  // The word is these eight characters copied byte for byte into the mask.
  std::memcpy(&mask, "qlumbrex", 8);
  uint32_t regs[4] = {7, 0, 3, 0};
  // With the word present, regs[0] and regs[2] give the leaf and sub-leaf (7, 3); leaf 7 is not
  // listed, so regs[0] receives aLeafRegs[0], 0xAA, and the mask is still filled with the
  // features.
  EXPECT_EQ(DspGetCpuFeaturesEx(&mask, regs), DSP_STATUS_OK);
  EXPECT_EQ(g_cpu.queries.back(), (std::pair<uint32_t, uint32_t>{7, 3}));
  EXPECT_EQ(regs[0], 0xAAu);
  EXPECT_EQ(mask & DSP_CPU_SSE41, DSP_CPU_SSE41);

  // Without the word, the same regs are ignored as input and leaf 1 is queried instead, so
  // regs2[2] ends up holding its ECX.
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
  // Expected mapping: 0, 0x60 and 0xFFFFFFFF give level 0, and of these codes only 0x46 gives 4;
  // each call is accepted because this processor supports level 4.
  for (const auto& [uCode, nLevel] : codes) {
    EXPECT_EQ(DspSetCpuLevel(uCode), DSP_STATUS_OK) << uCode;
    EXPECT_EQ(DspSimGetCpuLevel(), nLevel) << uCode;
  }
  EXPECT_EQ(DspSetCpuLevel(0x24), DSP_STATUS_OK);
  EXPECT_EQ(DspSetCpuLevel(0x47), DSP_STATUS_BAD_CPU_CODE);
  // A refused code keeps the previous level: 0x24 set 2 and 0x47 left it.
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
  // Resetting the probe also resets the level to 0, so the first call runs level 0 whatever
  // earlier tests did.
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
  // memcmp demands identical bits from the level-0 run and the detected level, not just close
  // values.
  EXPECT_EQ(std::memcmp(before.data(), after.data(), sizeof(float) * 100), 0);
}

TEST_F(CpuLevel, IdentificationBitsComeFromTheirRegisters) {
  struct BitCase {
    const char* szName;
    int32_t (*pfn)();
    bool bEdx;
    int nBit;
  };
  // Each function is checked three ways: bit clear gives 0, that bit alone gives 1, every other
  // bit set gives 0. Example: sse4.1 with ECX 1<<19 gives 1 and with ~(1<<19) gives 0.
  const BitCase cases[] = {
      {"tsc", DspHasTsc, true, 4},      {"mmx", DspHasMmx, true, 23},     {"sse", DspHasSse, true, 25},
      {"sse2", DspHasSse2, true, 26},   {"sse3", DspHasSse3, false, 0},   {"ssse3", DspHasSsse3, false, 9},
      {"sse4.1", DspHasSse41, false, 19}, {"sse4.2", DspHasSse42, false, 20}, {"movbe", DspHasMovbe, false, 22},
  };
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.szName);
    Use(0);
    // Clears the base bits Use sets, so the EDX-based functions start from 0.
    g_cpu.edx = 0;
    EXPECT_EQ(c.pfn(), 0);
    (c.bEdx ? g_cpu.edx : g_cpu.ecx) = 1u << c.nBit;
    EXPECT_EQ(c.pfn(), 1);
    (c.bEdx ? g_cpu.edx : g_cpu.ecx) = ~(1u << c.nBit);
    EXPECT_EQ(c.pfn(), 0);
  }
  Use(0);
  g_cpu.uMaxLeaf = 22;
  EXPECT_EQ(DspGetMaxCpuidLeaf(), 22);
  // ecx 0 still gives 1, as the default EDX carries SSE.
  EXPECT_EQ(DspIsSseAvailable(), 1);
}

TEST_F(CpuLevel, LogicalProcessors64BitModeAndCores) {
  struct LogicalCase {
    uint32_t edx, ebx;
    int32_t nExpected;
  };
  // EDX bit 28 with an EBX bits 16-23 count of 2 gives 1; a count of 1 gives 0; a count of 8
  // without bit 28 gives 0; 0xFF01FFFF has count 1, so 0 despite every other bit set.
  for (const LogicalCase& c : {LogicalCase{1u << 28, 2u << 16, 1}, LogicalCase{1u << 28, 1u << 16, 0},
                               LogicalCase{0, 8u << 16, 0}, LogicalCase{1u << 28, 0xFF01FFFFu, 0}}) {
    Use(0);
    g_cpu.edx = c.edx;
    g_cpu.leaf1Ebx = c.ebx;
    EXPECT_EQ(DspHasSeveralLogicalProcessors(), c.nExpected) << std::hex << c.edx << " " << c.ebx;
  }

  Use(0);
  g_cpu.leaves[0x80000001] = {0, 0, 0, 1u << 29};
  // EDX bit 29 of leaf 0x80000001 counts only when leaf 0x80000000 reports a maximum above itself.
  g_cpu.leaves[0x80000000] = {0x80000000, 0, 0, 0};  // no extended leaf beyond itself
  EXPECT_EQ(DspHas64BitMode(), 0);
  g_cpu.leaves[0x80000000] = {0x80000008, 0, 0, 0};
  EXPECT_EQ(DspHas64BitMode(), 1);
  g_cpu.leaves[0x80000001] = {0, 0, 0, ~(1u << 29)};
  EXPECT_EQ(DspHas64BitMode(), 0);

  // Bits 26-31 of leaf 4 EAX hold 7, giving 7 + 1 = 8 cores; the low bits 0x121 must not change
  // that.
  g_cpu.leaves[4] = {(7u << 26) | 0x121, 0, 0, 0};
  EXPECT_EQ(DspGetCoresPerPackage(), 8);
  g_cpu.uMaxLeaf = 3;  // no leaf 4
  EXPECT_EQ(DspGetCoresPerPackage(), 1);
}

TEST_F(CpuLevel, DescriptionFillsEveryField) {
  Use(kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxSse42 | kEcxMovbe | kEcxOsxsave | kEcxAvx);
  g_cpu.leaf1Eax = 0x0AB92F6Cu;  // extended family 0xAB, extended model 9, type 2, family 0xF, model 6, stepping 0xC
  // Logical count 4 in EBX bits 16-23, which with EDX bit 28 below makes bSeveralLogical 1.
  g_cpu.leaf1Ebx = 4u << 16;
  g_cpu.edx = kEdxBase | (1u << 28);
  g_cpu.leaves[2] = {0x00665B01, 0, 0, 0x00C30000};
  // Bits 26-31 hold 3, so iCoresPerPackage is 3 + 1 = 4.
  g_cpu.leaves[4] = {3u << 26, 0, 0, 0};
  g_cpu.leaves[0x80000000] = {0x80000008, 0, 0, 0};
  g_cpu.leaves[0x80000001] = {0, 0, 0, 1u << 29};
  tDspCpuDescription d;
  // Every byte starts as 0x5A, so any field the call leaves unwritten fails its expectation.
  std::memset(&d, 0x5A, sizeof d);
  DspGetCpuDescription(&d);
  EXPECT_EQ(d.iFamily, 0xF);
  EXPECT_EQ(d.iStepping, 0xC);
  EXPECT_EQ(d.iModel, 6);
  EXPECT_EQ(d.iProcessorType, 2);
  EXPECT_EQ(d.uFeatureEdx, kEdxBase | (1u << 28));
  EXPECT_EQ(d.uLeaf2Eax, 0x00665B01u);
  EXPECT_EQ(d.uLeaf2Edx, 0x00C30000u);
  EXPECT_EQ(d.bMmx, 1);
  EXPECT_EQ(d.bSse, 1);
  EXPECT_EQ(d.bSse2, 1);
  EXPECT_EQ(d.bSeveralLogical, 1);
  EXPECT_EQ(d.bSse3, 1);
  EXPECT_EQ(d.b64BitMode, 1);
  EXPECT_EQ(d.bSsse3, 1);
  EXPECT_EQ(d.iCoresPerPackage, 4);
  EXPECT_EQ(d.bSse41, 1);
  EXPECT_EQ(d.bSse42, 1);
  EXPECT_EQ(d.iExtendedFamily, 0xAB);
  EXPECT_EQ(d.iExtendedModel, 9);
  EXPECT_EQ(d.bMovbe, 1);
  EXPECT_EQ(d.bAvx, 1);
  EXPECT_EQ(d.bOsxsave, 1);
}

TEST_F(CpuLevel, CacheSizeIsTheFirstTableEntryTheDescriptorsName) {
  // A caller's table from the largest cache down: 24 MiB, 4 MiB, 2 MiB, 512 KiB.
  const int32_t table[] = {0xEC, 0x35, 0x49, 0x44, 0x7D, 0x24, 0x43, 0x22, 0, 0};
  struct CacheCase {
    const char* szName;
    std::array<uint32_t, 4> leaf2;
    const char* szVendor;
    int32_t nExpected;
  };
  const CacheCase cases[] = {
      {"4 MiB before 2 MiB whatever their order", {0x7D000001, 0, 0, 0x00490000}, "GenuineIntel", 0x44},
      {"a byte in EBX", {0x00000001, 0x00004300, 0, 0}, "GenuineIntel", 0x22},
      {"a register with bit 31 set counts as 0", {0x00000001, 0x800000EC, 0x00430000, 0}, "GenuineIntel", 0x22},
      {"the low byte of EAX is no descriptor", {0x000000EC, 0, 0, 0}, "GenuineIntel", -1},
      {"nothing listed", {0x76036301, 0x00F0B5FF, 0, 0x00C30000}, "GenuineIntel", -1},
      {"leaf 2 needs two queries", {0x00490002, 0, 0, 0}, "GenuineIntel", -1},
      {"another vendor", {0x00490001, 0, 0, 0}, "AuthenticAMD", -1},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.szName);
    Use(0, 0, c.szVendor);
    g_cpu.leaves[2] = c.leaf2;
    EXPECT_EQ(DspGetCacheSizeFromDescriptors(table), c.nExpected);
  }
  // A null table gives -1 without a query.
  EXPECT_EQ(DspGetCacheSizeFromDescriptors(nullptr), -1);
}

TEST(RealCpu, TimeStampCounterAdvances) {
  const uint64_t a = DspReadTimeStampCounter();
  volatile double x = 1.0;
  // The volatile multiply cannot be dropped, so the counter has time to advance between the two
  // reads.
  for (int i = 0; i < 10000; ++i) x = x * 1.0000001;
  EXPECT_GT(DspReadTimeStampCounter(), a);
}

// Every case leaves MXCSR and the x87 words as it found them.
class RealFpu : public ::testing::Test {
 protected:
  // Saves the words and clears x87 flags at both ends, so each case sees only its own flags and a
  // failing case cannot leave its rounding or masks to later tests.
  void SetUp() override {
    uMxcsr = DspGetMxcsr();
    uX87 = DspGetX87Control();
    DspGetX87StatusAndClear();
  }
  void TearDown() override {
    DspLoadMxcsr(uMxcsr);
    DspLoadX87Control(uX87);
    DspGetX87StatusAndClear();
  }
  uint32_t uMxcsr = 0, uX87 = 0;
};

// Volatile operands force the division at run time under the current MXCSR rounding; the low bits
// of 1/3 show it: toward zero ends in 0xAAA, to nearest in 0xAAB.
float Third() {
  volatile float a = 1.0f, b = 3.0f;
  return a / b;
}

TEST_F(RealFpu, MxcsrDefaultMaskedSetAndRounding) {
  DspLoadMxcsr(0x1F80 | 0x8040);  // flush to zero and denormals are zero on
  // Returns the previous value, 0x1F80 | 0x8040 = 0x9FC0, and leaves 0x1F80.
  EXPECT_EQ(DspSetDefaultMxcsr(), 0x9FC0u);
  EXPECT_EQ(DspGetMxcsr(), 0x1F80u);
  EXPECT_EQ(DspSetMxcsrMasked(0xFFFF, 0x6000), 0x1F80u);  // only the rounding field
  // Returns the old 0x1F80 and sets 0x1F80 | 0x6000 = 0x7F80.
  EXPECT_EQ(DspGetMxcsr(), 0x7F80u);
  EXPECT_EQ(__builtin_bit_cast(uint32_t, Third()), 0x3EAAAAAAu);  // toward zero
  constexpr uint32_t kNoFlags = ~0x3Fu;  // the divisions raise the inexact flag
  DspSetMxcsrRounding(0);
  // Rounding 0 clears the field set above: 0x7F80 becomes 0x1F80.
  EXPECT_EQ(DspGetMxcsr() & kNoFlags, 0x1F80u);
  EXPECT_EQ(__builtin_bit_cast(uint32_t, Third()), 0x3EAAAAABu);  // to nearest
  DspSetMxcsrRounding(0x2000);  // down
  // 0x1F80 | 0x2000 = 0x3F80.
  EXPECT_EQ(DspGetMxcsr() & kNoFlags, 0x3F80u);
}

TEST_F(RealFpu, X87ControlAndStatusWords) {
  const uint32_t uDefault = DspGetX87Control();
  // Returns the previous word; bit 0x1 lies outside the mask 0x0C00, so it changes nothing.
  EXPECT_EQ(DspSetX87ControlMasked(0x0C00 | 0x1, 0x0C00), uDefault);  // rounding toward zero only
  EXPECT_EQ(DspGetX87Control(), (uDefault & ~0x0C00u) | 0x0C00);
  // Already matching, so the current word comes back unchanged.
  EXPECT_EQ(DspSetX87ControlIfChanged(0x0C00, 0x0C00), (uDefault & ~0x0C00u) | 0x0C00);  // no change needed
  EXPECT_EQ(DspGetX87Control(), (uDefault & ~0x0C00u) | 0x0C00);
  DspSetX87ControlIfChanged(0x0400, 0x0C00);  // down
  EXPECT_EQ(DspGetX87Control() & 0x0C00, 0x0400u);
  DspLoadX87Control(uDefault);
  EXPECT_EQ(DspGetX87Control(), uDefault);

  // A division by zero in extended precision raises the x87 zero-divide flag (masked, no trap).
  volatile long double zero = 0.0L, one = 1.0L;
  volatile long double q = one / zero;
  (void)q;
  // Zero-divide is 0x4 among the six low status flags.
  EXPECT_EQ(DspGetX87Status() & 0x3F, 0x4u);
  EXPECT_EQ(DspGetPortableStatus(), DSP_FP_ZERODIVIDE);
  EXPECT_EQ(DspGetPortableStatusAndClear(), DSP_FP_ZERODIVIDE);
  EXPECT_EQ(DspGetX87Status() & 0x3F, 0u);
  volatile long double r = zero / zero;  // invalid
  (void)r;
  // Invalid is 0x1; DspGetPortableStatus then reads 0 because this call cleared it.
  EXPECT_EQ(DspGetX87StatusAndClear() & 0x3F, 0x1u);
  EXPECT_EQ(DspGetPortableStatus(), 0u);
}

TEST_F(RealFpu, PortableControlMapsEveryField) {
  DspLoadX87Control(0x037F);  // the x86-64 default: all masked, 64-bit precision, to nearest
  const uint32_t kAllMasked = DSP_FP_INVALID | DSP_FP_DENORMAL | DSP_FP_ZERODIVIDE | DSP_FP_OVERFLOW |
                              DSP_FP_UNDERFLOW | DSP_FP_INEXACT;
  // Value 0 under mask 0 changes nothing and returns the portable form of 0x037F: all six
  // exceptions masked.
  EXPECT_EQ(DspSetPortableControl(0, 0), kAllMasked);
  EXPECT_EQ(DspGetX87Control(), 0x037Fu);
  struct FieldCase {
    uint32_t uValue, uMask, uX87;  // the x87 word afterwards, from 0x037F
  };
  // Each case changes one field from 0x037F: precision in bits 8-9 (24-bit 0x007F, 53-bit 0x027F),
  // rounding in bits 10-11, infinity bit 12, and each exception bit 0-5 cleared when its mask gets
  // value 0.
  const FieldCase cases[] = {
      {DSP_FP_PRECISION_24, 0x30000, 0x007F},
      {DSP_FP_PRECISION_53, 0x30000, 0x027F},
      {0x100, DSP_FP_ROUNDING, 0x077F},  // down
      {0x300, DSP_FP_ROUNDING, 0x0F7F},  // toward zero
      {DSP_FP_INFINITY, DSP_FP_INFINITY, 0x137F},
      {0, DSP_FP_INVALID, 0x037E},
      {0, DSP_FP_DENORMAL, 0x037D},
      {0, DSP_FP_ZERODIVIDE, 0x037B},
      {0, DSP_FP_OVERFLOW, 0x0377},
      {0, DSP_FP_UNDERFLOW, 0x036F},
      {0, DSP_FP_INEXACT, 0x035F},
  };
  for (const FieldCase& c : cases) {
    DspLoadX87Control(0x037F);
    const uint32_t uMerged = DspSetPortableControl(c.uValue, c.uMask);
    EXPECT_EQ(DspGetX87Control(), c.uX87) << std::hex << c.uValue << " " << c.uMask;
    EXPECT_EQ(uMerged, (kAllMasked & ~c.uMask) | c.uValue) << std::hex << c.uValue;
  }
}

TEST(NumberClass, NanAndFinite) {
  struct ClassCase {
    uint64_t uBits;
    int32_t bNan, bFinite;
  };
  const ClassCase cases[] = {
      {0x0000000000000000, 0, 1}, {0x8000000000000000, 0, 1}, {0x3FF0000000000000, 0, 1},
      {0x0000000000000001, 0, 1}, {0x7FEFFFFFFFFFFFFF, 0, 1}, {0x7FF0000000000000, 0, 0},
      {0xFFF0000000000000, 0, 0}, {0x7FF8000000000000, 1, 0}, {0x7FF0000000000001, 1, 0},
      {0xFFF4000000000123, 1, 0},
  };
  for (const ClassCase& c : cases) {
    const double f = __builtin_bit_cast(double, c.uBits);
    EXPECT_EQ(DspIsNan(f), c.bNan) << std::hex << c.uBits;
    EXPECT_EQ(DspIsFinite(f), c.bFinite) << std::hex << c.uBits;
  }
}

TEST_F(RealFpu, DenormalsAreZeroWorksWhereSupported) {
  const int32_t bDaz = DspIsDenormalsAreZeroSupported();
  ASSERT_TRUE(bDaz == 0 || bDaz == 1);
  // Skipped rather than failed where MXCSR lacks the setting.
  if (!bDaz) GTEST_SKIP() << "no denormals-are-zero";
  volatile float tiny = std::numeric_limits<float>::denorm_min(), one = 1.0f;
  EXPECT_NE(tiny * one, 0.0f);
  // Sets only bit 0x40, so the denormal operand reads as zero and the product becomes 0.
  DspSetMxcsrMasked(0x40, 0x40);
  EXPECT_EQ(tiny * one, 0.0f);
}

TEST(RealCpu, VendorAndLevelAgreeWithTheProcessor) {
  uint32_t regs[4];
  DspCpuid(regs, 0, 0);
  char szVendor[13] = {};
  // Same EBX, EDX, ECX byte order as the fake's leaf 0.
  std::memcpy(szVendor, &regs[1], 4);
  std::memcpy(szVendor + 4, &regs[3], 4);
  std::memcpy(szVendor + 8, &regs[2], 4);
  const bool bIntel = std::strcmp(szVendor, "GenuineIntel") == 0;
  EXPECT_EQ(DspCheckCpuVendor(), bIntel ? 1 : 0);
  EXPECT_EQ(DspInitCpuLevel(), bIntel ? DSP_STATUS_OK : DSP_STATUS_OTHER_VENDOR);
  // The expected level takes the highest feature __builtin_cpu_supports reports, in the same order
  // the fake cases exercise.
  EXPECT_EQ(DspSimGetCpuLevel(), __builtin_cpu_supports("avx") ? 4 : __builtin_cpu_supports("sse4.1") ? 3 : __builtin_cpu_supports("ssse3") ? 2 : __builtin_cpu_supports("sse3") ? 1 : 0);
}

}  // namespace
