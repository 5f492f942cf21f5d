// The chain as its owners drive it: rows, the silent first block, the fixed gain with every module
// off, the fade around a change, pending changes of disabled rows, partial steps, mono, no valid
// rate, the limiter, and that processing allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "apo/sysfx/dsp/module_chain/module_chain.h"
#include "platform/base/sim.h"
#include "testing/heap_counter.h"

using namespace sysfx;

namespace {

struct ChainDeleter {
  void operator()(tModuleChain* p) const { FreeModuleChain(p); }
};
using ChainPtr = std::unique_ptr<tModuleChain, ChainDeleter>;

// mid + side = 2 x 0.210845947 x l: the level with every module off.
constexpr double kFixedGain = 0.421691894;

ChainPtr Chain(int rate, int channels = 2) {
  ChainPtr c(CreateModuleChain());
  EXPECT_NE(c, nullptr);
  SetModuleChainParameter(c.get(), 0, 1, rate);
  SetModuleChainParameter(c.get(), 0, 2, channels);
  return c;
}

std::vector<int16_t> Noise(size_t samples, int amplitude, uint32_t seed = 7) {
  std::vector<int16_t> v(samples);
  for (int16_t& s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % (amplitude + 1) - amplitude / 2);
  }
  return v;
}

std::vector<int16_t> Process(tModuleChain* c, const std::vector<int16_t>& in, int channels) {
  std::vector<int16_t> out(in.size(), 0x5A5A);
  ProcessModuleChain(c, in.data(), out.data(), static_cast<int>(in.size() / channels));
  return out;
}

int RowValue(const tModuleChain* c, int row, int column) { return c->apRow[row][column].load(); }

TEST(ModuleChainParameters, IgnoresWhatLiesOutsideTheRows) {
  ChainPtr c(CreateModuleChain());
  const uint32_t dirty = c->dwDirty.load();
  int before[kChainRows][4] = {};
  for (int row = 0; row < kChainRows; ++row) {
    for (int col = 0; col < kChainColumns[row]; ++col) before[row][col] = RowValue(c.get(), row, col);
  }
  const int outside[][2] = {{7, 0}, {-1, 0}, {-7, 1}, {0, -1}, {0, 4}, {1, 2}, {4, 3}, {5, 2}, {6, 4}, {100, 0}};
  for (const auto& rc : outside) SetModuleChainParameter(c.get(), rc[0], rc[1], 5);
  SetModuleChainParameter(nullptr, 1, 0, 1);
  for (int row = 0; row < kChainRows; ++row) {
    for (int col = 0; col < kChainColumns[row]; ++col) EXPECT_EQ(RowValue(c.get(), row, col), before[row][col]);
  }
  EXPECT_EQ(c->dwDirty.load(), dirty);

  // Inside: the value is stored; the row is marked only when the value changes.
  c->dwDirty = 0;
  SetModuleChainParameter(c.get(), 4, 2, 0);
  EXPECT_EQ(c->dwDirty.load(), 0u);
  SetModuleChainParameter(c.get(), 4, 2, 2);
  EXPECT_EQ(RowValue(c.get(), 4, 2), 2);
  EXPECT_EQ(c->dwDirty.load(), 1u << 4);
}

TEST(ModuleChainSettings, OutOfRangeRowZeroValuesAreIgnored) {
  ChainPtr c = Chain(1);
  ApplyModuleChainSettings(c.get());
  ASSERT_EQ(c->iRate, 1);
  ASSERT_EQ(c->iChannels, 2);
  ASSERT_EQ(c->iOutputMode, 0);
  const int values[][3] = {{-1, 0, 2}, {3, 3, -1}, {255, -2, 7}, {-256, 1 << 30, 1 << 31}};
  for (const auto& v : values) {
    SetModuleChainParameter(c.get(), 0, 1, v[0]);
    SetModuleChainParameter(c.get(), 0, 2, v[1]);
    SetModuleChainParameter(c.get(), 0, 3, v[2]);
    ApplyModuleChainSettings(c.get());
    EXPECT_EQ(c->iRate, 1);
    EXPECT_EQ(c->iChannels, 2);
    EXPECT_EQ(c->iOutputMode, 0);
  }
}

// The first block after creation, and after a rate change, is silence over its whole length.
TEST(ModuleChainProcess, FirstBlockIsSilent) {
  for (int rate : {0, 1, 2, 255}) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << ", channels " << channels);
      ChainPtr c = Chain(rate, channels);
      const std::vector<int16_t> in = Noise(500 * channels, 20000);
      for (int16_t s : Process(c.get(), in, channels)) ASSERT_EQ(s, 0);
      bool sounds = false;
      for (int16_t s : Process(c.get(), in, channels)) sounds |= s != 0;
      EXPECT_TRUE(sounds);
      if (rate < 2) {
        SetModuleChainParameter(c.get(), 0, 1, rate + 1);
        for (int16_t s : Process(c.get(), in, channels)) ASSERT_EQ(s, 0);
        EXPECT_EQ(c->line.nLength, (rate == 0 ? 2657 : 2336));
      }
    }
  }
}

// Every module off: each output sample is 0.421691894 x its input within 1 LSB, at every rate,
// without any valid rate, and whichever rows the enable bits let through.
TEST(ModuleChainProcess, AllModulesOffGiveTheFixedGain) {
  for (int rate : {0, 1, 2, 255}) {
    for (int channels : {1, 2}) {
      for (int enable : {13, 127}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << ", channels " << channels << ", enable " << enable);
        ChainPtr c = Chain(rate, channels);
        SetModuleChainParameter(c.get(), 0, 0, enable);
        if (rate == 255) SetModuleChainParameter(c.get(), 2, 0, 1);  // left out without a rate
        Process(c.get(), Noise(64 * channels, 100), channels);
        const std::vector<int16_t> in = Noise(3000 * channels, 65000, 11);
        const std::vector<int16_t> out = Process(c.get(), in, channels);
        // L = mid + side = the gain x l, R = mid - side = the gain x r; mono: r = l. The output
        // is truncated (up to 1 LSB), in float arithmetic (a hair more).
        for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], kFixedGain * in[i], 1.001) << i;
      }
    }
  }
}

// A change of an enabled row at full level: the smoothing falls from 1 to its floor of 0.008 in
// steps of 0.0128, the row is applied there, and it climbs back to 1.
TEST(ModuleChainProcess, FadeTakesTheStatedSteps) {
  ChainPtr c = Chain(0);
  const std::vector<int16_t> step = Noise(64, 8000);
  Process(c.get(), step, 2);
  Process(c.get(), step, 2);
  ASSERT_EQ(c->fFade, 1.0f);
  SetModuleChainParameter(c.get(), 2, 1, 1);  // row 2 (enabled by default): gain set 1
  // The stated rule, step by step: from -1 up by 0.0128 until the floor 0.008 is reached (the row
  // is applied at the top of the next call), then from the floor to 1.
  int down = 1, up = 0;
  for (double f = -1.0; f < 0.008; f += 0.0128) ++down;
  for (double f = 0.008; f < 1.0; f += 0.0128) ++up;
  int applied = 0, full = 0;
  for (int call = 1; call <= 400 && full == 0; ++call) {
    std::vector<int16_t> out(64);
    ProcessModuleChain(c.get(), step.data(), out.data(), 32);
    if (applied == 0 && c->sideFilter.iGainSet == 1) applied = call;
    if (applied != 0 && c->fFade >= 1.0f) full = call;
    if (applied == 0) {
      EXPECT_LE(c->fFade, 0.008f);
    }
  }
  EXPECT_EQ(applied, down);
  EXPECT_EQ(full - applied + 1, up);  // the applying call climbs its first step
}

// A change of a row the enable bits leave out stays pending without starting a fade or holding it
// at its floor; once the row is enabled, the change goes through the fade.
TEST(ModuleChainProcess, DisabledRowStaysPendingWithoutPinningTheFade) {
  ChainPtr c = Chain(0);
  const std::vector<int16_t> in = Noise(960, 12000);
  Process(c.get(), in, 2);
  SetModuleChainParameter(c.get(), 6, 0, 1);  // row 6 is not among the default enable bits 13
  for (int i = 0; i < 20; ++i) {
    const std::vector<int16_t> out = Process(c.get(), in, 2);
    ASSERT_EQ(c->fFade, 1.0f);
    for (size_t k = 0; k < in.size(); ++k) ASSERT_NEAR(out[k], kFixedGain * in[k], 1.001);
  }
  EXPECT_EQ(c->resonator.bOn, 0);
  EXPECT_TRUE(c->dwDirty.load() & (1u << 6));

  SetModuleChainParameter(c.get(), 0, 0, 13 | (1 << 6));
  int calls = 0;
  while (c->resonator.bOn == 0 && calls < 10) Process(c.get(), in, 2), ++calls;
  EXPECT_EQ(c->resonator.bOn, 1);
  EXPECT_EQ(c->dwDirty.load() & (1u << 6), 0u);
  for (int i = 0; i < 10; ++i) Process(c.get(), in, 2);
  EXPECT_EQ(c->fFade, 1.0f);
}

// A last step of fewer than 32 frames writes those frames only, and gives what the same frames
// give in a longer buffer; a mono stream gets one sample per frame.
TEST(ModuleChainProcess, PartialStepAndMonoWriteOnlyTheirFrames) {
  for (int channels : {1, 2}) {
    for (int frames : {1, 31, 45, 100}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
      ChainPtr a = Chain(0, channels), b = Chain(0, channels);
      for (tModuleChain* c : {a.get(), b.get()}) {
        SetModuleChainParameter(c, 0, 0, 127);
        SetModuleChainParameter(c, 1, 0, 1);
        SetModuleChainParameter(c, 3, 0, 1);
        Process(c, Noise(32 * channels, 100), channels);
      }
      const std::vector<int16_t> in = Noise(128 * channels, 30000, 3);
      std::vector<int16_t> out(static_cast<size_t>(frames + 40) * channels, 0x1234);
      ProcessModuleChain(a.get(), in.data(), out.data(), frames);
      for (size_t i = static_cast<size_t>(frames) * channels; i < out.size(); ++i) ASSERT_EQ(out[i], 0x1234) << i;
      const std::vector<int16_t> longer = Process(b.get(), in, channels);
      for (size_t i = 0; i < static_cast<size_t>(frames) * channels; ++i) ASSERT_EQ(out[i], longer[i]) << i;
    }
  }
}

// The limiter on a steady level: below the knee (its envelope 0.44351673 x the level under 0.125)
// twice the plain level; above it the gain settles where 8 g x envelope = 0.125, so every loud
// level comes out at 2 x 0.125 / 0.44351673 of full scale.
TEST(ModuleChainProcess, LimiterHoldsLoudInput) {
  const struct {
    int16_t in;
    double want;
  } cases[] = {
      {3000, 2 * kFixedGain * 3000},
      {-5000, 2 * kFixedGain * -5000},
      {30000, 2 * 0.125 / 0.44351673 * 32768},
      {-32768, -2 * 0.125 / 0.44351673 * 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ChainPtr chain = Chain(0);
    SetModuleChainParameter(chain.get(), 0, 3, 1);
    const std::vector<int16_t> in(960, c.in);
    std::vector<int16_t> out;
    for (int i = 0; i < 100; ++i) out = Process(chain.get(), in, 2);
    for (int16_t s : out) ASSERT_NEAR(s, c.want, 0.002 * std::fabs(c.want) + 2);
  }
}

// Every module on, random row changes (in and out of range) and buffer sizes at every rate: the
// output stays inside 16 bits, and processing allocates nothing, takes no lock and touches no file
// (the heap and the stand-in's counts of the thread).
TEST(ModuleChainProcess, RandomRowChangesAtEveryRateAllocateNothing) {
  uint32_t seed = 99;
  const auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int rate : {0, 1, 2}) {
    ChainPtr c = Chain(rate);
    SetModuleChainParameter(c.get(), 0, 0, 127);
    for (int row = 1; row < kChainRows; ++row) SetModuleChainParameter(c.get(), row, 0, 1);
    const std::vector<int16_t> in = Noise(2 * 1000, 65535, 5);
    std::vector<int16_t> out(in.size());
    const uint64_t before = HeapAllocationCount();
    const tThreadCounts counts = SimThreadCounts();
    for (int i = 0; i < 300; ++i) {
      const int row = static_cast<int>(next(kChainRows));
      SetModuleChainParameter(c.get(), row, static_cast<int>(next(4)), static_cast<int>(next(24)) - 2);
      if (row == 0) SetModuleChainParameter(c.get(), 0, 2, 2);  // keep the buffers' layout
      ProcessModuleChain(c.get(), in.data(), out.data(), 1 + static_cast<int>(next(1000)));
    }
    EXPECT_EQ(HeapAllocationCount(), before);
    const tThreadCounts after = SimThreadCounts();
    EXPECT_EQ(after.nAllocations, counts.nAllocations);
    EXPECT_EQ(after.nLocks, counts.nLocks);
    EXPECT_EQ(after.nFileOperations, counts.nFileOperations);
  }
}

TEST(ModuleChainCreate, AllocationFailureGivesNull) {
  for (int64_t pass : {0, 1}) {
    FailHeapAllocations(pass, 1);
    tModuleChain* c = CreateModuleChain();
    FailHeapAllocations(0, 0);
    EXPECT_EQ(c, nullptr) << "failing allocation " << pass;
  }
  FreeModuleChain(nullptr);
  ProcessModuleChain(nullptr, nullptr, nullptr, 32);
}

}  // namespace
