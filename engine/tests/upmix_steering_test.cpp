// The up-mixer through UpmixProcess: where the steering puts typical content, the music-mode folds,
// the set-up for every rate, and the behaviour of states that are not ready; and the steering of
// every group, slice by slice, against a plain reference in both builds of the slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "engine/engine_level.h"
#include "engine/tests/upmix_runner.h"
#include "engine/upmix_filter_bank.h"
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

// ---------------------------------------------------------------------------------------------
// The steering of one slice, group by group, in plain scalar doubles: first- and second-stage
// energies, direction with the rear correction, the lowest group and the top-group copies, the
// smoothers and the interpolated matrix. It starts from the state before the slice and the band
// values the slice's analysis gave, and holds only the unlocked path at 48000 Hz in cinema mode
// with 5 outputs, which is all the stimulus below reaches (the test checks it never locks). Its
// constants are its own, not the up-mixer's tables.

constexpr int kRefGroupSize[kUpmixGroups] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 9};
constexpr double kRefGroupNew[kUpmixGroups] = {0.05, 0.15, 0.25, 0.3, 0.35, 0.4, 0.4,
                                               0.4,  0.4,  0.4,  0.4, 0.5,  0.5};
constexpr double kRefThreshold[3][kUpmixGroups] = {
    {0.95, 0.9, 0.8, 0.8, 0.8, 0.8, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7},
    {0.9, 0.7, 0.6, 0.5, 0.45, 0.45, 0.45, 0.45, 0.45, 0.45, 0.45, 0.4, 0.4},
    {0.6, 0.4, 0.3, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.2, 0.2},
};
// (new, keep) in cinema mode at 48000 Hz: fastest, second, third, slowest.
constexpr double kRefSpeed[4][2] = {{0.05, 0.95}, {0.0125, 0.9875}, {0.004, 0.996}, {0.001, 0.999}};
// Rows (focus y, balance x) = (+1, +1), (+1, 0), (+1, -1), (0, +1), .., (-1, -1); columns LL LR
// CL CR RL RR SLL SLR BL BR SRL SRR.
constexpr double kRefGrid[9][12] = {
    {0.86, -0.254, 0.354, 0.354, -0.254, 0.254, 0.5, -0.5, 0, 0, 0, 0},
    {0.354, -0.354, 0.707, 0.707, -0.354, 0.354, 0.354, -0.354, 0, 0, 0.354, -0.354},
    {0.254, -0.254, 0.354, 0.354, -0.254, 0.86, 0, 0, 0, 0, 0.5, -0.5},
    {1, 0, 0, 0.5, 0, 0.707, 0, 0, 0, 0, 0, -0.354},
    {0.707, 0, 0.5, 0.5, 0, 0.707, 0.5, -0.5, 0, 0, 0.5, -0.5},
    {0.707, 0, 0.5, 0, 0, 1, 0.354, 0, 0, 0, 0, 0},
    {0.077, 0.154, 0.077, 0.154, 0.154, 0.308, 1, -0.414, 0, 0, 0, 0},
    {0.154, 0.154, 0.25, 0.25, 0.154, 0.154, 0.5, -0.5, 0, 0, 0.5, -0.5},
    {0.308, 0.154, 0.154, 0.077, 0.154, 0.077, 0, 0, 0, 0, 0.414, -1},
};

struct tRefGroup {
  double adFirst[4];  // left, right, sum, difference
  double adSecond[4];
  double dBalance, dFocus;  // after the lowest-group and top-group copies
  double dX, dY;            // the steering
  double adMatrix[12];
};

// +1 with everything in the first measure, -1 with everything in the second.
double RefDirection(double first, double second) {
  if (first >= second) return 1.0 - (second + 4.0) / (first + 4.0);
  return (first + 4.0) / (second + 4.0) - 1.0;
}

void RefDirectionOf(const double* e, double* pBalance, double* pFocus) {
  double b = RefDirection(e[0], e[1]), f = RefDirection(e[2], e[3]);
  const double d = e[3];
  if (f < 0.0) {
    if (d > 35355.0) {
      const double nf = f * (2.0 * f * f + 0.6111), nb = b * (7.0 * b * b + 0.25);
      f = nf;
      b = nb;
    } else {
      const double v = 8e-10 * d * d;
      const double nf = f * ((2.0 * f * f - 0.3889) * v + 1.0), nb = b * ((7.0 * b * b - 0.75) * v + 1.0);
      f = nf;
      b = nb;
    }
  }
  if (b > 1.0) b = 1.0;
  if (b < -1.0) b = -1.0;
  if (f < -1.0) f = -1.0;
  *pBalance = b;
  *pFocus = f;
}

// The groups with the three largest values of e (largest first).
std::array<int, 3> RefTopThree(const double* e) {
  std::array<int, kUpmixGroups> order;
  for (int g = 0; g < kUpmixGroups; ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return e[a] > e[b]; });
  return {order[0], order[1], order[2]};
}

// The grid's value of column c at balance x and focus y, both in -1..1 (the row or column index
// of +1, 0, -1 is 0, 1, 2).
double RefInterpolate(double x, double y, int c) {
  auto cell = [c](int row, int column) { return kRefGrid[3 * row + column][c]; };
  // Along x at one focus row: between x = 0 and +1 with weight x, or x = -1 and 0 with weight x + 1.
  auto alongX = [&](int row) {
    return x >= 0.0 ? (1.0 - x) * cell(row, 1) + x * cell(row, 0) : -x * cell(row, 2) + (x + 1.0) * cell(row, 1);
  };
  return y >= 0.0 ? (1.0 - y) * alongX(1) + y * alongX(0) : -y * alongX(2) + (y + 1.0) * alongX(1);
}

// Works out the slice from `before` (the state before it) and the band values of the slice; false
// when the slice would lock, which the reference does not follow.
bool RefSteerSlice(const tUpmixState& before, const double* pLeft, const double* pRight, tRefGroup* out) {
  double firstLeft[kUpmixGroups], firstRight[kUpmixGroups];
  double balanceSmooth[kUpmixGroups], focusSmooth[kUpmixGroups];  // all four agree after a slice
  int band = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    for (int k = band; k < band + kRefGroupSize[g]; ++k) {
      sums[0] += std::abs(pLeft[k]);
      sums[1] += std::abs(pRight[k]);
      sums[2] += std::abs(pLeft[k] + pRight[k]);
      sums[3] += std::abs(pLeft[k] - pRight[k]);
    }
    band += kRefGroupSize[g];
    const tUpmixGroup& old = before.aGroup[g];
    for (int e = 0; e < 4; ++e) {
      double value = sums[e] / kRefGroupSize[g];
      if (e >= 2) value /= 1.414213562;
      out[g].adFirst[e] = 0.75 * old.adFirst[e] + 0.25 * value;
      out[g].adSecond[e] = kRefGroupNew[g] * out[g].adFirst[e] + (1.0 - kRefGroupNew[g]) * old.adSecond[e];
    }
    RefDirectionOf(out[g].adSecond, &out[g].dBalance, &out[g].dFocus);
    firstLeft[g] = out[g].adFirst[0];
    firstRight[g] = out[g].adFirst[1];
    balanceSmooth[g] = old.adBalanceSmooth[0];
    focusSmooth[g] = old.adFocusSmooth[0];
  }

  // Dominance.
  const std::array<int, 3> topLeft = RefTopThree(firstLeft), topRight = RefTopThree(firstRight);
  const double l1 = firstLeft[topLeft[0]], l3 = firstLeft[topLeft[2]];
  const double r1 = firstRight[topRight[0]], r3 = firstRight[topRight[2]];
  const bool leftFlag = l1 > 32.0 * l3 && !(r1 > 32.0 * l1);
  const bool rightFlag = r1 > 32.0 * r3 && !(l1 > 32.0 * r1);
  int nLeft = 0, nRight = 0;
  for (int i = 0; i < kUpmixRing; ++i) {
    nLeft += i == before.iDominantIndex ? leftFlag : before.aiDominantLeft[i] != 0;
    nRight += i == before.iDominantIndex ? rightFlag : before.aiDominantRight[i] != 0;
  }
  if (nLeft == kUpmixRing && nRight == kUpmixRing) return false;
  if (!(topLeft[0] == 0 && l1 > 32.0 * l3) && !(topRight[0] == 0 && r1 > 32.0 * r3)) {
    out[0].dBalance = out[1].dBalance;
    out[0].dFocus = out[1].dFocus;
    balanceSmooth[0] = balanceSmooth[1];
    focusSmooth[0] = focusSmooth[1];
  }
  if (topLeft[0] == topRight[0] && topLeft[0] < 3 && topLeft[1] == topRight[1] && topLeft[1] < 3) {
    out[topLeft[1]].dBalance = out[topLeft[0]].dBalance;
    out[topLeft[1]].dFocus = out[topLeft[0]].dFocus;
  }

  // Steering and matrix; unlocked, so the thresholds alone choose the smoother.
  for (int g = 0; g < kUpmixGroups; ++g) {
    tRefGroup& r = out[g];
    const double b = std::abs(r.dBalance), f = std::abs(r.dFocus);
    int chosen = 3;
    for (int i = 2; i >= 0; --i) {
      if (b >= kRefThreshold[i][g] || f >= kRefThreshold[i][g]) chosen = i;
    }
    r.dX = kRefSpeed[chosen][0] * r.dBalance + kRefSpeed[chosen][1] * balanceSmooth[g];
    r.dY = kRefSpeed[chosen][0] * r.dFocus + kRefSpeed[chosen][1] * focusSmooth[g];
    for (int c = 0; c < 12; ++c) r.adMatrix[c] = RefInterpolate(r.dX, r.dY, c);
  }
  return true;
}

// Every group of the state after a slice against the reference. Each compared value comes from a
// few dozen double operations on the same inputs, in another order here than in the up-mixer (sums,
// divisions, the interpolation's terms); each rounding is within 2^-53 of its result, and the
// quantities are sums of positive terms (energies, compared relative to their size) or lie within
// a few units (directions, smoothers, matrix coefficients, compared absolutely), so the two agree
// to about 1e-15. 1e-12 leaves a wide margin for that, and is far below what reading another
// group's energies or a wrong weight moves them by (0.05 and more on this stimulus).
testing::AssertionResult MatchesReference(const tUpmixState& after, const tRefGroup* ref) {
  constexpr double kTolerance = 1e-12;
  const char* kEnergy[4] = {"left", "right", "sum", "difference"};
  for (int g = 0; g < kUpmixGroups; ++g) {
    const tUpmixGroup& got = after.aGroup[g];
    const tRefGroup& want = ref[g];
    auto differ = [&](double a, double b, double scale) { return !(std::abs(a - b) <= kTolerance * scale); };
    for (int e = 0; e < 4; ++e) {
      if (differ(got.adFirst[e], want.adFirst[e], std::max(1.0, std::abs(want.adFirst[e])))) {
        return testing::AssertionFailure() << "group " << g << " first-stage " << kEnergy[e] << " energy "
                                           << got.adFirst[e] << ", expected " << want.adFirst[e];
      }
      if (differ(got.adSecond[e], want.adSecond[e], std::max(1.0, std::abs(want.adSecond[e])))) {
        return testing::AssertionFailure() << "group " << g << " second-stage " << kEnergy[e] << " energy "
                                           << got.adSecond[e] << ", expected " << want.adSecond[e];
      }
    }
    if (differ(got.dBalance, want.dBalance, 1.0) || differ(got.dFocus, want.dFocus, 1.0)) {
      return testing::AssertionFailure() << "group " << g << " direction (" << got.dBalance << ", " << got.dFocus
                                         << "), expected (" << want.dBalance << ", " << want.dFocus << ")";
    }
    for (int i = 0; i < 4; ++i) {
      if (differ(got.adBalanceSmooth[i], want.dX, 1.0) || differ(got.adFocusSmooth[i], want.dY, 1.0)) {
        return testing::AssertionFailure() << "group " << g << " smoother " << i << " (" << got.adBalanceSmooth[i]
                                           << ", " << got.adFocusSmooth[i] << "), expected (" << want.dX << ", "
                                           << want.dY << ")";
      }
    }
    for (int c = 0; c < 12; ++c) {
      if (differ(after.adMatrix[g][c], want.adMatrix[c], 1.0)) {
        return testing::AssertionFailure() << "group " << g << " matrix coefficient " << c << " "
                                           << after.adMatrix[g][c] << ", expected " << want.adMatrix[c];
      }
    }
  }
  return testing::AssertionSuccess();
}

// One tone in the middle of every band (band k spans k x 750 .. (k + 1) x 750 Hz at 48000 Hz),
// each group panned its own way: hard sides, partial pans, in phase and in opposite phase (behind,
// through the rear correction), so that neighbouring groups, and groups two apart, steer
// differently. Quiet independent noise in each channel keeps every band alive.
std::array<float, 2> PannedGroups(int n, const std::vector<float>& noise) {
  static constexpr double kPan[kUpmixGroups][2] = {
      {1.0, 0.3}, {0.2, 1.0}, {1.0, -0.9}, {0.7, 0.7}, {1.0, 0.0},  {0.0, 1.0},  {0.5, -1.0},
      {1.0, 0.6}, {0.4, -0.3}, {0.3, 0.9}, {1.0, -0.2}, {0.6, -0.6}, {0.9, 0.4},
  };
  double left = 0.0, right = 0.0;
  int band = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    for (int k = band; k < band + kRefGroupSize[g]; ++k) {
      const double tone = 0.05 * std::sin(2.0 * std::numbers::pi * (k + 0.5) * 750.0 * n / 48000.0 + 0.7 * k);
      left += kPan[g][0] * tone;
      right += kPan[g][1] * tone;
    }
    band += kRefGroupSize[g];
  }
  const size_t size = noise.size();
  return {static_cast<float>(left + 0.002 * noise[n % size]), static_cast<float>(right + 0.002 * noise[(n + size / 2) % size])};
}

using tSliceFunction = void (*)(tUpmixState*, const float*, const float*, const tUpmixOutputs*, int);
struct tSliceBuild {
  const char* szName;
  tSliceFunction pProcess;
  bool bNeedsAvx;
};
void PrintTo(const tSliceBuild& b, std::ostream* os) { *os << b.szName; }

class UpmixGroupSteering : public testing::TestWithParam<tSliceBuild> {};

// Every slice of 12 blocks, from the cold start through the settled steering: each group's
// energies, direction, smoothers and matrix as the reference works them out from the state
// before the slice.
TEST_P(UpmixGroupSteering, EveryGroupSteersByItsOwnEnergies) {
  const tSliceBuild& build = GetParam();
  if (build.bNeedsAvx && !EngineUsesAvx()) GTEST_SKIP() << "the processor has no AVX";
  constexpr int kSlices = 12 * kUpmixBlockFrames / kUpmixSlice;
  const std::vector<float> noise = upmix_test::Noise(4 * kUpmixBlockFrames, 23);
  CUpmixRunner runner(Cinema(5));
  tUpmixState& state = *runner.state;
  auto before = std::make_unique<tUpmixState>();
  float out[kUpmixOutputCount][kUpmixBlockFrames];
  tUpmixOutputs pointers;
  for (int o = 0; o < kUpmixOutputCount; ++o) pointers.apOut[o] = out[o];
  float left[kUpmixSlice], right[kUpmixSlice];
  tRefGroup ref[kUpmixGroups];
  for (int slice = 0; slice < kSlices; ++slice) {
    for (int i = 0; i < kUpmixSlice; ++i) {
      const std::array<float, 2> lr = PannedGroups(slice * kUpmixSlice + i, noise);
      left[i] = lr[0];
      right[i] = lr[1];
    }
    *before = state;
    build.pProcess(&state, left, right, &pointers, slice % (kUpmixBlockFrames / kUpmixSlice) * kUpmixSlice);
    ASSERT_TRUE(RefSteerSlice(*before, state.aInput[kUpmixInputLeft].adBand, state.aInput[kUpmixInputRight].adBand, ref))
        << "the stimulus locks the steering at slice " << slice;
    ASSERT_TRUE(MatchesReference(state, ref)) << build.szName << ", slice " << slice;
  }
  // The stimulus does what the comparison needs: each group's direction differs from the next
  // group's and from the one two above, and some groups sit behind.
  int behind = 0;
  for (int g = 0; g < kUpmixGroups; ++g) {
    const tUpmixGroup& group = state.aGroup[g];
    behind += group.dFocus < 0.0;
    for (int other : {g + 1, g + 2}) {
      if (g == 0 || other >= kUpmixGroups) continue;  // group 0 follows group 1
      const tUpmixGroup& o = state.aGroup[other];
      EXPECT_GT(std::abs(group.dBalance - o.dBalance) + std::abs(group.dFocus - o.dFocus), 0.05)
          << "groups " << g << " and " << other << " steer alike";
    }
  }
  EXPECT_GE(behind, 2);
}

INSTANTIATE_TEST_SUITE_P(Builds, UpmixGroupSteering,
                         testing::Values(tSliceBuild{"Sse2", &sse2::ProcessSlice, false},
                                         tSliceBuild{"Avx", &avx::ProcessSlice, true}),
                         [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
