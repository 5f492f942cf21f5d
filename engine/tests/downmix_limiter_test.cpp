/*
 * Checks the downmix gain tables and how centre and LFE are folded into two channels, then the
 * limiter's delay, knee, step response, recovery and handling of non-finite input. Every limiter
 * test goes through Limit, which starts a fresh reset state, feeds whole blocks of N frames per
 * channel in place, and returns the result interleaved as left, right. The limiter tests rely on
 * its 32-frame delay: each output frame is compared with the input 32 frames earlier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/downmix_limiter.h"

using namespace orvix;

namespace {

constexpr int N = kEngineBlockFrames;

// Each case sets a variant and a mode and expects both the main gain and the LFE scale; the pair
// 2/7 expects unity for both.
TEST(Downmix, GainTables) {
  struct Case {
    int variant, mode;
    float main, lfe;
  } cases[] = {
      {1, 1, 0.70794578f, 0.50118723f}, {1, 2, 1.67880402f, 1.0f}, {1, 0, 1.0f, 1.0f},
      {0, 1, 0.56234133f, 0.39810717f}, {0, 2, 1.41253754f, 1.0f}, {2, 7, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    // The initializer follows the struct's field order: mode, then variant, then the two gains as
    // zero, which SetupDownmixGains then overwrites.
    tDownmixState state{c.mode, c.variant, 0.0f, 0.0f};
    SetupDownmixGains(&state);
    EXPECT_FLOAT_EQ(state.fMainGain, c.main) << c.variant << "/" << c.mode;
    EXPECT_FLOAT_EQ(state.fLfeScale, c.lfe) << c.variant << "/" << c.mode;
  }
}

TEST(Downmix, FoldsCentreAndLfeByTheSurroundOption) {
  std::vector<std::vector<float>> ch(6, std::vector<float>(N, 0.0f));
  std::vector<float> left(N), right(N);
  float* const in[6] = {ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(), ch[4].data(), ch[5].data()};
  float* const out[2] = {left.data(), right.data()};
  ch[4].assign(N, 1.0f);  // centre
  // The expected values are products of entries in the gain table above, and each one depends on
  // whether the third argument, the surround option, is 0 or 1.
  Downmix(in, out, 0);
  EXPECT_FLOAT_EQ(left[0], 0.70794578f * 0.50118723f);
  EXPECT_FLOAT_EQ(right[N - 1], 0.70794578f * 0.50118723f);
  Downmix(in, out, 1);
  EXPECT_FLOAT_EQ(left[7], 0.70794578f * 0.39810717f);

  ch[4].assign(N, 0.0f);
  ch[5].assign(N, 1.0f);  // LFE only: ignored without the option
  Downmix(in, out, 0);
  EXPECT_EQ(left[3], 0.0f);
  Downmix(in, out, 1);
  EXPECT_FLOAT_EQ(left[3], 0.50118723f * 0.39810717f);
  // Loud input is not limited.
  ch[0].assign(N, 3.0f);
  ch[2].assign(N, 3.0f);
  Downmix(in, out, 0);
  EXPECT_GT(left[0], 1.0f);
}

// Runs a signal through the limiter block by block; returns the output.
std::vector<float> Limit(const std::vector<float>& left, const std::vector<float>& right) {
  // Reset gives each call its own silent start. The loop handles only whole blocks, so a trailing
  // partial block is dropped and its output stays zero.
  tLimiterState state{};
  LimiterReset(&state);
  std::vector<float> out(left.size() * 2);
  std::vector<float> l(N), r(N);
  for (size_t b = 0; b + N <= left.size(); b += N) {
    std::copy(left.begin() + b, left.begin() + b + N, l.begin());
    std::copy(right.begin() + b, right.begin() + b + N, r.begin());
    float* const ch[2] = {l.data(), r.data()};
    LimiterProcess(ch, 2, &state);
    for (int i = 0; i < N; ++i) {
      out[2 * (b + i)] = l[i];
      out[2 * (b + i) + 1] = r[i];
    }
  }
  return out;
}

std::vector<float> Sine(size_t n, float amplitude, double hz, double phase = 0.0) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / 48000.0 + phase));
  return s;
}

// The 0.84 peak stays under the 0.85 knee, so the output must equal the input exactly, delayed 32
// frames. The first 32 outputs come from the reset delay and must be zero.
TEST(Limiter, PassesQuietSignalsBitExactWithItsDelay) {
  std::vector<float> l = Sine(40 * N, 0.84f, 997.0), r = Sine(40 * N, -0.6f, 311.0, 1.0);
  std::vector<float> out = Limit(l, r);
  for (size_t i = 32; i < l.size(); ++i) {
    ASSERT_EQ(out[2 * i], l[i - 32]) << i;
    ASSERT_EQ(out[2 * i + 1], r[i - 32]) << i;
  }
  for (size_t i = 0; i < 32; ++i) ASSERT_EQ(out[2 * i], 0.0f);
}

TEST(Limiter, KneeForSteadySines) {
  // Steady output peak: the envelope (about the input peak A) compressed 2:1 above 0.85 and 4:1
  // above 0.95, never above full scale.
  struct Case {
    float amplitude, expectedPeak;
  } cases[] = {{0.9f, 0.875f}, {1.0f, 0.925f}, {1.05f, 0.95f}, {1.2f, 0.9875f}, {1.5f, 1.0f}, {3.0f, 1.0f}};
  for (const Case& c : cases) {
    std::vector<float> s = Sine(60 * N, c.amplitude, 1000.0);
    std::vector<float> out = Limit(s, s);
    float peak = 0.0f;
    // The scan starts at block 50 in interleaved indices, past the attack, and covers both
    // channels.
    for (size_t i = 2 * 50 * N; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, c.expectedPeak, 0.005f * c.expectedPeak) << "amplitude " << c.amplitude;
    EXPECT_LE(peak, 1.0f);
  }
}

// A step at frame 100 must first show at frame 132, which is the 32-frame delay. It must never
// exceed full scale, even as it arrives.
TEST(Limiter, FullScaleStepIsHeldAndShowsLate) {
  std::vector<float> step(8 * N, 0.0f);
  for (size_t i = 100; i < step.size(); ++i) step[i] = 1.0f;
  std::vector<float> out = Limit(step, step);
  EXPECT_EQ(out[2 * 131], 0.0f);
  EXPECT_GT(out[2 * 132], 0.0f);
  for (float v : out) ASSERT_LE(std::fabs(v), 1.0f);
}

TEST(Limiter, GainRecoversAfterALoudPassage) {
  std::vector<float> s = Sine(20 * N, 2.0f, 500.0);
  std::vector<float> quiet = Sine(40 * N, 0.5f, 500.0);
  s.insert(s.end(), quiet.begin(), quiet.end());
  std::vector<float> out = Limit(s, s);
  // Compares a block's output peak with the input peak 32 frames earlier. The gain is still
  // reduced at block 22, higher by block 30, and exactly 1 by block 55, well into the quiet
  // passage.
  auto blockGain = [&](size_t block) {
    float in = 0, o = 0;
    for (size_t i = block * N; i < (block + 1) * N; ++i) {
      in = std::max(in, std::fabs(s[i - 32]));
      o = std::max(o, std::fabs(out[2 * i]));
    }
    return o / in;
  };
  EXPECT_LT(blockGain(22), 0.9f);
  EXPECT_GT(blockGain(30), blockGain(22));
  EXPECT_EQ(blockGain(55), 1.0f);
}

// The range test also fails on NaN, since every comparison with NaN is false. So a NaN or infinity
// that reaches the output makes the test fail.
TEST(Limiter, ClampsNonFiniteInput) {
  std::vector<float> l(2 * N, 0.2f), r(2 * N, 0.2f);
  l[10] = std::nanf("");
  r[20] = INFINITY;
  std::vector<float> out = Limit(l, r);
  for (float v : out) ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
}

}  // namespace
