// The up-mixer through UpmixProcess: where the steering puts typical content, the music-mode folds,
// the set-up for every rate, and the behaviour of states that are not ready.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/tests/upmix_runner.h"
#include "engine/upmix_tables.h"

namespace {

using namespace orvix;
using upmix_test::CUpmixRunner;
using upmix_test::LevelDb;

constexpr int kDelay = 480;
constexpr double kFilterBankDb = -3.0103;  // 0.7071 of the level

tUpmixParams Cinema(int channels) { return {48000, channels, 0, 1.0f, 0.0f, 0.0f}; }

// Content whose direction is clear, in cinema mode: after the steering has settled (8 blocks),
// the level of each output against the left input over the next 8 blocks.
struct tSteeringCase {
  const char* szName;
  int iChannels;
  float fRightFromLeft;  // R = this x L
  bool bSilentRight;     // R = 0
  double adExpectedDb[kUpmixOutputCount];  // NAN: output not used; below -200: must be below -50 dB
};

constexpr double kQuiet = -300.0;

void PrintTo(const tSteeringCase& c, std::ostream* os) { *os << c.szName; }

class UpmixSteering : public testing::TestWithParam<tSteeringCase> {};

TEST_P(UpmixSteering, PutsContentWhereItBelongs) {
  const tSteeringCase& c = GetParam();
  const std::vector<float> noise = upmix_test::Noise(16 * 512, 3);
  CUpmixRunner runner(Cinema(c.iChannels));
  runner.Run([&](int n) { return std::array<float, 2>{noise[n], c.bSilentRight ? 0.0f : c.fRightFromLeft * noise[n]}; },
             16);
  std::vector<float> delayed(noise.size(), 0.0f);
  for (size_t n = kDelay; n < noise.size(); ++n) delayed[n] = noise[n - kDelay];
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    const double expected = c.adExpectedDb[o];
    if (std::isnan(expected)) continue;
    const double level = LevelDb(runner.outputs[o], delayed, 8 * 512, 16 * 512);
    if (expected < -200.0) {
      EXPECT_LT(level, -50.0) << c.szName << " output " << o;
    } else {
      EXPECT_NEAR(level, expected, 0.05) << c.szName << " output " << o;
    }
  }
}

// Output order: centre, left, right, surround left, surround right, back left, back right.
INSTANTIATE_TEST_SUITE_P(
    Cinema, UpmixSteering,
    testing::Values(
        // Mono: 0.707 (L + R) per band in the centre, the input's own level; the rest cancels.
        tSteeringCase{"Mono", 5, 1.0f, false, {0.0, kQuiet, kQuiet, kQuiet, kQuiet, NAN, NAN}},
        // Left only: the left output carries it at the bank's 0.7071.
        tSteeringCase{"HardLeft", 5, 0.0f, true, {kQuiet, kFilterBankDb, kQuiet, kQuiet, kQuiet, NAN, NAN}},
        // Opposite polarity: each surround carries the left input at 0.7071, the front little.
        tSteeringCase{"AntiPhase", 5, -1.0f, false, {kQuiet, kQuiet, kQuiet, kFilterBankDb, kFilterBankDb, NAN, NAN}},
        // With back outputs, opposite polarity goes to the back pair instead.
        tSteeringCase{"AntiPhaseSeven", 7, -1.0f, false,
                      {kQuiet, kQuiet, kQuiet, kQuiet, kQuiet, kFilterBankDb, kFilterBankDb}},
        // Four outputs: the centre folds into left and right.
        tSteeringCase{"MonoFour", 4, 1.0f, false, {0.0, kFilterBankDb, kFilterBankDb, kQuiet, kQuiet, NAN, NAN}}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST(UpmixMusic, PassesTheFrontPairThroughWithCentreGainZero) {
  CUpmixRunner runner({48000, 5, 1, 0.0f, 0.0f, 0.0f});
  runner.Run([](int n) { return std::array<float, 2>{n == 100 ? 1.0f : 0.0f, 0.0f}; }, 4);
  const auto& left = runner.outputs[kUpmixLeft];
  for (size_t n = 0; n < left.size(); ++n) {
    if (n == 100 + kDelay) {
      EXPECT_NEAR(left[n], 0.70716, 5e-6);
    } else {
      EXPECT_LT(std::abs(left[n]), 3e-5) << n;
    }
  }
  for (int o : {kUpmixRight, kUpmixCentre}) {
    for (float v : runner.outputs[o]) EXPECT_EQ(v, 0.0f);
  }
}

TEST(UpmixMusic, FeedsTheSurroundsTheirShareOfTheFront) {
  // Music mode steers slowly: 40 blocks to settle.
  const std::vector<float> noise = upmix_test::Noise(48 * 512, 5);
  CUpmixRunner runner({48000, 5, 1, 0.0f, 0.5f, 0.25f});
  runner.Run([&](int n) { return std::array<float, 2>{noise[n], 0.0f}; }, 48);
  // Left only steers nothing to the surrounds; the left surround gets 0.7071 x 0.5 of the left.
  const auto& left = runner.outputs[kUpmixLeft];
  const auto& surroundLeft = runner.outputs[kUpmixSurroundLeft];
  for (int n = 40 * 512; n < 48 * 512; ++n) EXPECT_NEAR(surroundLeft[n], 0.7071f * 0.5f * left[n], 2e-4) << n;
}

TEST(UpmixMusic, FourOutputsForceTheCentreGainToZero) {
  CUpmixRunner runner({48000, 4, 1, 0.8f, 0.0f, 0.0f});
  EXPECT_EQ(runner.state->fCentreGain, 0.0f);
  EXPECT_EQ(runner.state->fCentreOutGain, 0.0f);
  const tUpmixParams update = {48000, 4, 1, 0.6f, 0.0f, 0.0f};
  UpmixUpdate(runner.state.get(), &update);
  EXPECT_EQ(runner.state->fCentreGain, 0.0f);
  const std::vector<float> noise = upmix_test::Noise(4 * 512, 9);
  runner.Run([&](int n) { return std::array<float, 2>{noise[n], noise[n]}; }, 4);
  for (float v : runner.outputs[kUpmixCentre]) EXPECT_EQ(v, 0.0f);
}

TEST(UpmixThreeOutputs, WritesNoSurroundsAndSteersNothingBehind) {
  const std::vector<float> noise = upmix_test::Noise(8 * 512, 11);
  CUpmixRunner runner(Cinema(3));
  runner.Run([&](int n) { return std::array<float, 2>{noise[n], -noise[n]}; }, 8);
  for (int o : {kUpmixSurroundLeft, kUpmixSurroundRight, kUpmixBackLeft, kUpmixBackRight}) {
    for (float v : runner.outputs[o]) ASSERT_TRUE(std::isnan(v)) << "output " << o << " written";
  }
  for (const tUpmixGroup& group : runner.state->aGroup) {
    for (double focus : group.adFocusSmooth) EXPECT_GE(focus, 0.0);
  }
}

// Every rate with rows of its own, every channel count and both modes: noise in, finite out.
TEST(UpmixRates, EveryRateRunsFiniteOnNoise) {
  const std::vector<float> noise = upmix_test::Noise(4 * 512, 13);
  for (int rate : {32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000}) {
    for (int channels = 3; channels <= 7; ++channels) {
      for (int mode : {0, 1}) {
        CUpmixRunner runner({rate, channels, mode, 0.5f, 0.5f, 0.5f});
        runner.Run([&](int n) { return std::array<float, 2>{noise[n], 0.3f * noise[(n * 7) % noise.size()]}; }, 4);
        for (int o = 0; o < kUpmixOutputCount; ++o) {
          const bool used = o < 3 || (o < 5 && channels != 3) || (o == kUpmixBackLeft && channels >= 6) ||
                            (o == kUpmixBackRight && channels == 7);
          for (float v : runner.outputs[o]) {
            ASSERT_EQ(std::isfinite(v), used) << rate << " Hz, " << channels << " outputs, mode " << mode << ", output " << o;
          }
        }
      }
    }
  }
}

struct tRateRowsCase {
  int iSampleRate;
  int iLastGroupSize;       // 9 below 64000 Hz, 16 from it
  double dSecondThreshold;  // second row, group 1
  double dFastestNew;       // cinema
};

TEST(UpmixRates, EachStateKeepsTheRowsOfItsOwnRate) {
  const tRateRowsCase cases[] = {
      {32000, 9, 0.7, 0.075},           {44100, 9, 0.7, 0.0544},          {48000, 9, 0.7, 0.05},
      {64000, 16, 0.7, 0.05 / 1.3333},  {88200, 16, 0.6, 0.05 / 1.8375},  {96000, 16, 0.6, 0.025},
      {176400, 16, 0.45, 0.0125},       {192000, 16, 0.45, 0.0125},
  };
  // All set up first, then all checked: a set-up must not change another state's rows.
  std::vector<std::unique_ptr<CUpmixRunner>> runners;
  for (size_t i = 0; i < std::size(cases); ++i) runners.push_back(std::make_unique<CUpmixRunner>(Cinema(5)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const tUpmixParams params = {cases[i].iSampleRate, 5, 0, 1.0f, 0.0f, 0.0f};
    UpmixSetup(runners[i]->state.get(), &params);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const tUpmixState& s = *runners[i]->state;
    const int rate = cases[i].iSampleRate;
    EXPECT_EQ(s.aiGroupSize[12], cases[i].iLastGroupSize) << rate;
    int bands = 0;
    for (int size : s.aiGroupSize) bands += size;
    EXPECT_EQ(bands, 32) << rate;
    EXPECT_DOUBLE_EQ(s.adThreshold[1][1], cases[i].dSecondThreshold) << rate;
    EXPECT_DOUBLE_EQ(s.adThreshold[2][12], 0.2) << rate;
    EXPECT_DOUBLE_EQ(s.adSpeed[0][0], cases[i].dFastestNew) << rate;
    EXPECT_DOUBLE_EQ(s.adSpeed[0][0] + s.adSpeed[0][1], 1.0) << rate;
  }
}

TEST(UpmixRates, AnUnlistedRateKeepsThePreviousRowsOrTakes48000s) {
  CUpmixRunner fresh({12345, 5, 0, 1.0f, 0.0f, 0.0f});
  EXPECT_EQ(fresh.state->aiGroupSize[12], 9);
  EXPECT_DOUBLE_EQ(fresh.state->adSpeed[0][0], 0.05);  // unscaled
  CUpmixRunner high({192000, 5, 0, 1.0f, 0.0f, 0.0f});
  const tUpmixParams unlisted = {50000, 5, 0, 1.0f, 0.0f, 0.0f};
  UpmixSetup(high.state.get(), &unlisted);
  EXPECT_EQ(high.state->aiGroupSize[12], 16);
  EXPECT_DOUBLE_EQ(high.state->adThreshold[1][1], 0.45);
  EXPECT_DOUBLE_EQ(high.state->adSpeed[0][0], 0.05);
}

TEST(UpmixState, AZeroedStateWritesSilence) {
  auto state = std::make_unique<tUpmixState>();
  float block[1024];
  for (int i = 0; i < 1024; ++i) block[i] = 0.5f;
  float out[kUpmixOutputCount][512];
  tUpmixOutputs outputs;
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    std::fill(std::begin(out[o]), std::end(out[o]), 1.0f);
    outputs.apOut[o] = out[o];
  }
  for (int offset = 0; offset < 512; offset += 32) EXPECT_EQ(UpmixProcess(state.get(), block, &outputs, offset), 0);
  for (const auto& o : out) {
    for (float v : o) EXPECT_EQ(v, 0.0f);
  }
}

TEST(UpmixState, RefusesOffsetsOutsideTheBlockAndMissingOutputs) {
  CUpmixRunner runner(Cinema(5));
  float block[1024] = {};
  float out[kUpmixOutputCount][512];
  tUpmixOutputs outputs;
  for (int o = 0; o < kUpmixOutputCount; ++o) {
    std::fill(std::begin(out[o]), std::end(out[o]), 1.0f);
    outputs.apOut[o] = out[o];
  }
  EXPECT_EQ(UpmixProcess(runner.state.get(), block, &outputs, 481), -1);
  EXPECT_EQ(UpmixProcess(runner.state.get(), block, &outputs, -32), -1);
  outputs.apOut[kUpmixSurroundRight] = nullptr;
  EXPECT_EQ(UpmixProcess(runner.state.get(), block, &outputs, 0), -1);
  for (const auto& o : out) {
    for (float v : o) EXPECT_EQ(v, 1.0f);
  }
  // Back outputs a 5-output set-up does not use may be missing.
  outputs.apOut[kUpmixSurroundRight] = out[kUpmixSurroundRight];
  outputs.apOut[kUpmixBackLeft] = outputs.apOut[kUpmixBackRight] = nullptr;
  EXPECT_EQ(UpmixProcess(runner.state.get(), block, &outputs, 0), 0);
}

// Two low tones (in bands 0 and 1) in both channels for 80 slices: both rings fill, the lock takes
// over, and one slice of broadband content releases it.
TEST(UpmixDominance, LowContentLocksAndBroadbandContentReleases) {
  CUpmixRunner runner(Cinema(5));
  auto tone = [](int n) {
    const double t = 2.0 * std::numbers::pi * n / 48000.0;
    const float v = static_cast<float>(0.3 * std::sin(200.0 * t) + 0.2 * std::sin(1000.0 * t));
    return std::array<float, 2>{v, 0.5f * v};
  };
  runner.Run(tone, 4);  // 64 slices: not yet
  EXPECT_EQ(runner.state->bLocked, 0);
  runner.Run(tone, 2);
  EXPECT_EQ(runner.state->bLocked, 1);
  EXPECT_EQ(runner.state->nDominantLeft, 80);
  EXPECT_DOUBLE_EQ(runner.state->adGroupNew[5], kUpmixLockedSmoothing);
  const std::vector<float> noise = upmix_test::Noise(2 * 512, 17);
  runner.Run([&](int n) { return std::array<float, 2>{noise[n % noise.size()], noise[(n + 99) % noise.size()]}; }, 1);
  EXPECT_EQ(runner.state->bLocked, 0);
  EXPECT_DOUBLE_EQ(runner.state->adGroupNew[5], UPMIX_GROUP_SMOOTHING[5]);
}

}  // namespace
