// The decoder's wrapper and command block: what it writes where, what it refuses, what it does
// with what streams carry (NaN, infinities, full scale), and that a run allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"
#include "apo/sysfx/dsp/matrix_decoder/q15_math.h"
#include "platform/base/sim.h"
#include "testing/heap_counter.h"

using namespace sysfx;

namespace {

struct DecoderDeleter {
  void operator()(tMatrixDecoder* p) const { FreeMatrixDecoder(p); }
};
using DecoderPtr = std::unique_ptr<tMatrixDecoder, DecoderDeleter>;

constexpr tMatrixDecoderConfig kDefault{3, 2, 7, 7, 3, 0, 0};

// An interleaved buffer: a stereo mix on the pair and a marker value on every other channel.
std::vector<float> Buffer(uint32_t frames, uint32_t channels, uint32_t left, uint32_t right, float marker = 0.25f) {
  std::vector<float> b(static_cast<size_t>(frames) * channels, marker);
  for (uint32_t i = 0; i < frames; ++i) {
    b[i * channels + left] = 0.5f * std::sin(0.05f * i) + 0.1f * std::sin(0.31f * i);
    b[i * channels + right] = 0.4f * std::sin(0.07f * i + 1.0f);
  }
  return b;
}

TEST(MatrixDecoderMath, LogAndPowerKeepTheirRangesAndEnds) {
  EXPECT_EQ(ApproxLog2(1.0), 0.0);
  EXPECT_EQ(ApproxLog2(1e-9), -1.0);
  EXPECT_EQ(ApproxLog2(std::numeric_limits<double>::quiet_NaN()), -1.0);
  EXPECT_NEAR(ApproxLog2(0.5), -1.0 / 16, 1e-6);   // one octave is 1/16
  EXPECT_NEAR(ApproxLog2(0.25), -2.0 / 16, 1e-6);
  EXPECT_NEAR(ApproxLog2(std::pow(2.0, -15.5)), -15.5 / 16, 2e-3);
  EXPECT_EQ(ApproxExp2(0.0), kQ15Max);
  EXPECT_EQ(ApproxExp2(-1.0), 1.0 / 65536);
  EXPECT_NEAR(ApproxExp2(-1.0 / 16), 0.5, 1e-4);
  EXPECT_NEAR(ApproxExp2(-0.24), std::pow(2.0, -3.84), 2e-3);
  EXPECT_EQ(SaturateQ15(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(SaturateQ15(std::numeric_limits<double>::infinity()), kQ15Max);
  EXPECT_EQ(SaturateQ15(-std::numeric_limits<double>::infinity()), -1.0);
}

TEST(MatrixDecoderCommand, ResultsByCommand) {
  tMatrixDecoderCore core{};
  core.iMarker = kMatrixInitialisedMarker;
  tMatrixDecoderResult result{};
  tMatrixDecoderRun dummy{};
  const tMatrixDecoderControl reset{kMatrixCommandReset, 5, &dummy};
  MatrixDecoderCommand(&core, &result, &reset);
  EXPECT_EQ(result.iCode, 1);
  EXPECT_EQ(result.iStatus, 0);
  EXPECT_EQ(result.pRun, nullptr);
  EXPECT_NE(core.iMarker, kMatrixInitialisedMarker);

  const tMatrixDecoderControl other{3, 5, &dummy};
  MatrixDecoderCommand(&core, &result, &other);
  EXPECT_EQ(result.iCode, -1);
  EXPECT_EQ(result.iStatus, -1);
  EXPECT_EQ(result.pRun, nullptr);

  // A run without planes is refused like an unknown command.
  const tMatrixDecoderControl empty{kMatrixCommandRun, 5, &dummy};
  MatrixDecoderCommand(&core, &result, &empty);
  EXPECT_EQ(result.iCode, -1);

  double planes[kMatrixPlanes][16] = {};
  double* p[kMatrixPlanes];
  int16_t strides[kMatrixPlanes];
  for (int i = 0; i < kMatrixPlanes; ++i) p[i] = planes[i], strides[i] = 1;
  tMatrixDecoderRun run{p, strides, p, strides, PackMatrixControlWord1(kDefault), PackMatrixControlWord2(kDefault, false),
                        1.0, 2};
  const tMatrixDecoderControl go{kMatrixCommandRun, 7, &run};
  MatrixDecoderCommand(&core, &result, &go);
  EXPECT_EQ(result.iCode, 0x200);
  EXPECT_EQ(result.iStatus, 7);
  EXPECT_EQ(result.pRun, &run);
  EXPECT_EQ(core.iMarker, kMatrixInitialisedMarker);
}

TEST(MatrixDecoderControlWords, PackedFromTheConfiguration) {
  const tMatrixDecoderConfig c{10, 5, 9, 14, 7, 1, 5};
  const uint16_t w1 = PackMatrixControlWord1(c), w2 = PackMatrixControlWord2(c, true);
  EXPECT_EQ(w1 & 0x1F, 9);
  EXPECT_EQ((w1 >> 5) & 0x7F, 10);
  EXPECT_EQ((w1 >> 12) & 0x7, 5);
  EXPECT_EQ(w2 & 0x7, 5);
  EXPECT_EQ((w2 >> 3) & 1, 1);
  EXPECT_EQ((w2 >> 4) & 0xF, 7);
  EXPECT_EQ((w2 >> 8) & 0xF, 14);
  EXPECT_EQ((w2 >> 12) & 1, 1);
  // Out-of-range fields stay inside their own bits.
  const tMatrixDecoderConfig wild{-1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(PackMatrixControlWord1(wild) >> 15, 0);
  EXPECT_EQ(PackMatrixControlWord2(wild, false) >> 12, 0);
}

// Calls that must leave the buffer exactly as it was.
TEST(MatrixDecoderWrapper, RefusedCallsChangeNothing) {
  const struct {
    const char* name;
    uint32_t frames, channels;
    int32_t sidePair;
    uint32_t alternate;
  } cases[] = {
      {"1921 frames", 1921, 6, 0, 0},
      {"alternate pair on 4 channels (writes channel 4)", 480, 4, 0, 1},
      {"side pair on 6 channels", 480, 6, 1, 0},
      {"side pair on 5 channels, alternate", 480, 5, 1, 1},
      {"no channels", 480, 0, 0, 0},
      {"one channel", 480, 1, 0, 0},
      {"alternate pair on 2 channels", 480, 2, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderPtr d(CreateMatrixDecoder());
    ASSERT_NE(d, nullptr);
    std::vector<float> b = Buffer(c.frames, std::max(c.channels, 1u), 0, c.channels > 1 ? 1 : 0, 3.0f);
    const std::vector<float> before = b;
    EXPECT_FALSE(RunMatrixDecoder(d.get(), &kDefault, b.data(), c.frames, c.channels, 0, c.sidePair, c.alternate));
    EXPECT_EQ(b, before);
  }
  DecoderPtr d(CreateMatrixDecoder());
  std::vector<float> b(48, 0.0f);
  EXPECT_FALSE(RunMatrixDecoder(nullptr, &kDefault, b.data(), 8, 6, 0, 0, 0));
  EXPECT_FALSE(RunMatrixDecoder(d.get(), nullptr, b.data(), 8, 6, 0, 0, 0));
  EXPECT_FALSE(RunMatrixDecoder(d.get(), &kDefault, nullptr, 8, 6, 0, 0, 0));
}

// Which channels each call writes: the others keep their marker (clipped to -1..1).
TEST(MatrixDecoderWrapper, WritesOnlyTheChannelsOfItsLayout) {
  const struct {
    const char* name;
    tMatrixDecoderConfig config;
    uint32_t channels;
    int32_t sidePair;
    uint32_t alternate;
    std::vector<uint32_t> untouched;
  } cases[] = {
      {"layout 6 on 6 channels: the centre stays", {3, 2, 6, 7, 3, 0, 0}, 6, 0, 0, {2, 3}},
      {"layout 7 on 6 channels: LFE stays", kDefault, 6, 0, 0, {3}},
      {"5 channels without the alternate pair: front pair only", kDefault, 5, 0, 0, {2, 3, 4}},
      {"alternate pair on 6 channels", kDefault, 6, 0, 1, {5}},
      {"side pair on 8 channels", {3, 2, 9, 7, 3, 0, 0}, 8, 1, 0, {0, 1, 2, 3}},
      {"side pair, alternate, on 8 channels", {3, 2, 9, 7, 3, 0, 0}, 8, 1, 1, {0, 1, 2, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderPtr d(CreateMatrixDecoder());
    const uint32_t left = c.sidePair ? 4 : 0, right = left + (c.alternate ? 2 : 1);
    std::vector<float> b = Buffer(960, c.channels, left, right);
    ASSERT_TRUE(RunMatrixDecoder(d.get(), &c.config, b.data(), 960, c.channels, 0, c.sidePair, c.alternate));
    for (uint32_t ch : c.untouched) {
      for (uint32_t i = 0; i < 960; ++i) ASSERT_EQ(b[i * c.channels + ch], 0.25f) << "channel " << ch << " frame " << i;
    }
  }
}

// With flag A on 8 channels the side and back outputs trade places.
TEST(MatrixDecoderWrapper, FlagAExchangesSideAndBack) {
  tMatrixDecoderConfig plain{1, 2, 9, 7, 3, 0, 0};
  tMatrixDecoderConfig swapped = plain;
  swapped.bFlagA = 1;
  DecoderPtr a(CreateMatrixDecoder()), b(CreateMatrixDecoder());
  std::vector<float> x = Buffer(1920, 8, 0, 1, 0.0f), y = x;
  ASSERT_TRUE(RunMatrixDecoder(a.get(), &plain, x.data(), 1920, 8, 0, 0, 0));
  ASSERT_TRUE(RunMatrixDecoder(b.get(), &swapped, y.data(), 1920, 8, 0, 0, 0));
  double energy = 0;
  for (uint32_t i = 0; i < 1920; ++i) {
    for (uint32_t ch : {0u, 1u, 2u}) ASSERT_EQ(x[i * 8 + ch], y[i * 8 + ch]);
    for (uint32_t ch = 4; ch < 6; ++ch) {
      ASSERT_EQ(x[i * 8 + ch], y[i * 8 + ch + 2]);
      ASSERT_EQ(x[i * 8 + ch + 2], y[i * 8 + ch]);
      energy += x[i * 8 + ch] * x[i * 8 + ch];
    }
  }
  EXPECT_GT(energy, 1.0);
}

// Frames past the last whole group of 8 are left for the owner's queue, untouched.
TEST(MatrixDecoderWrapper, PartialGroupIsLeftAlone) {
  DecoderPtr d(CreateMatrixDecoder());
  std::vector<float> b = Buffer(485, 6, 0, 1, 2.0f);
  const std::vector<float> before = b;
  ASSERT_TRUE(RunMatrixDecoder(d.get(), &kDefault, b.data(), 485, 6, 0, 0, 0));
  for (size_t i = 480 * 6; i < b.size(); ++i) ASSERT_EQ(b[i], before[i]) << i;
  for (size_t i = 0; i < 480 * 6; ++i) ASSERT_LE(std::fabs(b[i]), 1.0f) << i;
}

// NaN, infinities and full-scale input: the call ends, every sample is finite within -1..1, and
// the decoder's state recovers to what a clean decoder makes once the bad samples have passed.
TEST(MatrixDecoderWrapper, SurvivesWhatStreamsCarry) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  DecoderPtr hit(CreateMatrixDecoder()), clean(CreateMatrixDecoder());
  const tMatrixDecoderConfig configs[] = {kDefault, {0, 2, 7, 7, 3, 0, 0}, {7, 2, 9, 12, 5, 0, 7}};
  for (const tMatrixDecoderConfig& config : configs) {
    std::vector<float> bad = Buffer(480, 8, 0, 1);
    bad[8 * 3] = nan;
    bad[8 * 9 + 1] = inf;
    bad[8 * 20] = -inf;
    for (size_t i = 8 * 100; i < 8 * 200; ++i) bad[i] = (i % 2) ? 1e30f : -1e30f;
    bad[8 * 300 + 3] = nan;  // a channel the decoder only adds to
    ASSERT_TRUE(RunMatrixDecoder(hit.get(), &config, bad.data(), 480, 8, 0, 0, 0));
    for (float v : bad) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
  }
  // After enough clean signal both decoders' states have forgotten the input's past.
  std::vector<float> a, b;
  for (int block = 0; block < 200; ++block) {
    a = Buffer(480, 8, 0, 1);
    b = a;
    ASSERT_TRUE(RunMatrixDecoder(hit.get(), &configs[2], a.data(), 480, 8, 0, 0, 0));
    ASSERT_TRUE(RunMatrixDecoder(clean.get(), &configs[2], b.data(), 480, 8, 0, 0, 0));
  }
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-3) << i;
}

// The first run starts from a cleared core; a new configuration takes effect at once.
TEST(MatrixDecoderWrapper, FirstRunResetsAndConfigurationFollows) {
  DecoderPtr d(CreateMatrixDecoder());
  EXPECT_EQ(d->bInitialised, 0);
  std::vector<float> b = Buffer(480, 6, 0, 1);
  ASSERT_TRUE(RunMatrixDecoder(d.get(), &kDefault, b.data(), 480, 6, 0, 0, 0));
  EXPECT_EQ(d->bInitialised, 1);
  EXPECT_EQ(d->core.iMarker, kMatrixInitialisedMarker);
  EXPECT_EQ(d->core.iMode, 3);
  const tMatrixDecoderConfig music{5, 0, 7, 7, 3, 0, 0};
  ASSERT_TRUE(RunMatrixDecoder(d.get(), &music, b.data(), 480, 6, 0, 0, 0));
  EXPECT_EQ(d->config.iMode, 5);
  EXPECT_EQ(d->core.iLayout, 3);  // mode 5 forces L, C, R
  EXPECT_EQ(d->core.pRate->iRate, 32000);
}

// A run allocates nothing, takes no lock and touches no file (the heap and the stand-in's counts of
// the thread).
TEST(MatrixDecoderWrapper, RunsAllocateNothing) {
  DecoderPtr d(CreateMatrixDecoder());
  std::vector<float> b = Buffer(1920, 8, 0, 1);
  const uint64_t before = HeapAllocationCount();
  const tThreadCounts counts = SimThreadCounts();
  for (int mode = 0; mode <= 10; ++mode) {
    const tMatrixDecoderConfig c{mode, mode % 8, 9, 7, 3, mode & 1, 0};
    ASSERT_TRUE(RunMatrixDecoder(d.get(), &c, b.data(), 1920, 8, 0, 0, 0));
  }
  EXPECT_EQ(HeapAllocationCount(), before);
  const tThreadCounts after = SimThreadCounts();
  EXPECT_EQ(after.nAllocations, counts.nAllocations);
  EXPECT_EQ(after.nLocks, counts.nLocks);
  EXPECT_EQ(after.nFileOperations, counts.nFileOperations);
}

// Sound, then silence: every recursive state dies away to 0 instead of settling in a cycle among the
// denormal numbers, which would cost the denormal penalty on every sample of the silence after.
TEST(MatrixDecoderWrapper, SilenceLeavesNoDenormalState) {
  const tMatrixDecoderConfig configs[] = {
      kDefault, {0, 2, 7, 7, 3, 0, 0}, {2, 6, 9, 2, 5, 0, 0}, {4, 0, 8, 12, 3, 0, 0}};
  for (const tMatrixDecoderConfig& config : configs) {
    SCOPED_TRACE(testing::Message() << "mode " << config.iMode);
    DecoderPtr d(CreateMatrixDecoder());
    std::vector<float> b = Buffer(1920, 8, 0, 1);
    ASSERT_TRUE(RunMatrixDecoder(d.get(), &config, b.data(), 1920, 8, 0, 0, 0));
    for (int i = 0; i < 1000; ++i) {  // 40 s at 48 kHz
      b.assign(b.size(), 0.0f);
      ASSERT_TRUE(RunMatrixDecoder(d.get(), &config, b.data(), 1920, 8, 0, 0, 0));
    }
    const tMatrixDecoderCore& c = d->core;
    std::vector<double> states = {c.dSteerE, c.dSteerF, c.dRearBoost, c.dGain5, c.dGain6};
    const auto add = [&](const double* p, size_t n) { states.insert(states.end(), p, p + n); };
    for (const auto& side : c.aBand) {
      for (const tMatrixSection& s : side) add(s.adState, 4);
    }
    add(c.rearLowPass.adState, 4);
    for (const auto& s : c.adFirstOrder) add(s, 2);
    add(c.adEnvelope, 4);
    add(c.adMatrix, kMatrixCoefficients);
    add(c.adIncrement, kMatrixCoefficients);
    for (size_t i = 0; i < states.size(); ++i) {
      EXPECT_NE(std::fpclassify(states[i]), FP_SUBNORMAL) << "state " << i << ": " << states[i];
    }
  }
}

TEST(MatrixDecoderWrapper, CreationFailureIsNull) {
  FailHeapAllocations(0, 1);
  tMatrixDecoder* d = CreateMatrixDecoder();
  FailHeapAllocations(0, 0);
  EXPECT_EQ(d, nullptr);
  FreeMatrixDecoder(nullptr);
}

}  // namespace
