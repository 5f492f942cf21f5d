#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine_level.h"
#include "engine/headphone_engine.h"
#include "platform/base/sim.h"

using namespace orvix;

namespace {

constexpr int N = kEngineBlockFrames;

WAVEFORMATEX FloatFormat(uint16_t channels) {
  return SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, channels, 32);
}

// Uniform noise in -amplitude..amplitude on the channels of channelMask, interleaved.
std::vector<float> NoiseFrames(size_t frames, int channels, uint32_t channelMask, float amplitude) {
  std::vector<float> s(frames * channels, 0.0f);
  uint32_t state = 12345;
  for (size_t i = 0; i < s.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    if (channelMask & (1u << (i % channels))) s[i] = amplitude * (static_cast<int32_t>(state) / 2147483648.0f);
  }
  return s;
}

// The engine's settings for a 5.1 stream rendered straight through the virtualiser.
std::unique_ptr<CHeadphoneEngine> MultichannelEngine() {
  auto engine = std::make_unique<CHeadphoneEngine>();
  WAVEFORMATEX six = FloatFormat(6);
  EXPECT_TRUE(engine->Init(&six));
  engine->SetUpmix(false, 0);
  return engine;
}

// Lag in 0..maxLag at which the output best matches the reference.
int BestLag(const std::vector<float>& output, int stride, int offset, const std::vector<double>& reference, int maxLag) {
  int best = -1;
  double bestValue = 0;
  const size_t frames = output.size() / stride;
  for (int lag = 0; lag < maxLag; ++lag) {
    double sum = 0;
    for (size_t n = 0; n + lag < frames && n < reference.size(); ++n) sum += output[(n + lag) * stride + offset] * reference[n];
    if (best < 0 || sum > bestValue) {
      best = lag;
      bestValue = sum;
    }
  }
  return best;
}

// Noise on one speaker's channel, through the engine, against that channel convolved with the
// speaker's filters: the best match is the engine's block (512 frames in the accumulator) plus the
// limiter's look-ahead; the virtualiser itself adds no delay.
TEST(Virtualizer, LatencyThroughTheEngineIsTheBlockAndTheLimiterLookAhead) {
  struct Case {
    int inputChannel;  // interleaved order L, R, C, LFE, Ls, Rs
    int filterPair;    // table order L, R, Ls, Rs, C
  } cases[] = {{0, 0}, {1, 1}, {2, 4}, {4, 2}, {5, 3}};
  for (const Case& c : cases) {
    auto engine = MultichannelEngine();
    const size_t frames = 24 * N;
    std::vector<float> data = NoiseFrames(frames, 6, 1u << c.inputChannel, 0.05f);
    std::vector<double> input(frames);
    for (size_t n = 0; n < frames; ++n) input[n] = data[n * 6 + c.inputChannel];
    engine->blockAccumulator.Push(data.data(), data.data(), static_cast<uint32_t>(data.size() * sizeof(float)));
    for (int ear = 0; ear < 2; ++ear) {
      const float* taps = VIRTUALIZER_FILTER_TAPS[2 * c.filterPair + ear];
      std::vector<double> reference(frames, 0.0);
      for (size_t n = 0; n < frames; ++n) {
        for (int k = 0; k < kVirtualizerTaps && k <= static_cast<int>(n); ++k) reference[n] += taps[k] * input[n - k];
      }
      EXPECT_EQ(BestLag(data, 2, ear, reference, 4 * N), N + kLimiterLookAhead)
          << "channel " << c.inputChannel << " ear " << ear;
    }
  }
}

TEST(Virtualizer, AStateWithoutItsMagicSetsItselfUpWithSettingsAtZero) {
  auto state = std::make_unique<tVirtualizerState>();
  state->iSurroundOption = 1;
  state->iUpmixMode = 2;
  state->bUpmixed = 1;
  state->afChannel[kChLfe][0] = 1.0f;  // heard only with the surround option on
  state->afChannel[kChC][0] = 1.0f;    // through the centre filters, not folded
  VirtualizerProcess(state.get());
  EXPECT_EQ(state->dwMagic, kVirtualizerMagic);
  EXPECT_EQ(state->iSurroundOption, 0);
  EXPECT_EQ(state->iUpmixMode, 0);
  EXPECT_EQ(state->iChannels, 5);
  for (int n = 0; n < 8; ++n) {
    EXPECT_NEAR(state->afOutLeft[n], VIRTUALIZER_FILTER_TAPS[8][n], 1e-3f) << n;
    EXPECT_NEAR(state->afOutRight[n], VIRTUALIZER_FILTER_TAPS[9][n], 1e-3f) << n;
  }
}

// The AVX build of the spectral products against the SSE2 one and the one-bin formula, one term
// after the other: every bin of the accumulator the same bit for bit, the last (odd) bin included.
TEST(VirtualizerSpectrum, BuildsAgreeBitForBitWithTheOneBinForm) {
  if (!EngineUsesAvx()) GTEST_SKIP() << "the processor has no AVX";
  constexpr int kTerms = kVirtualizerSpeakers;
  std::vector<std::vector<tComplexFloat>> x(kTerms, std::vector<tComplexFloat>(kVirtualizerBins)), h = x;
  std::vector<tComplexFloat> plain(kVirtualizerBins), wide(kVirtualizerBins), single(kVirtualizerBins);
  uint32_t state = 99;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int32_t>(state) / 2147483648.0f * 1000.0f;
  };
  const tComplexFloat* apX[kTerms];
  const tComplexFloat* apH[kTerms];
  for (int t = 0; t < kTerms; ++t) {
    apX[t] = x[t].data();
    apH[t] = h[t].data();
  }
  for (int trial = 0; trial < 4; ++trial) {
    for (int k = 0; k < kVirtualizerBins; ++k) {
      for (int t = 0; t < kTerms; ++t) {
        x[t][k] = {next(), next()};
        h[t][k] = {next(), next()};
      }
      plain[k] = wide[k] = single[k] = {next(), next()};
    }
    const int terms = trial + 2;  // 2 to 5
    sse2::MultiplyAccumulate(plain.data(), apX, apH, terms);
    avx::MultiplyAccumulate(wide.data(), apX, apH, terms);
    for (int k = 0; k < kVirtualizerBins; ++k) {
      for (int t = 0; t < terms; ++t) {
        single[k].re += x[t][k].re * h[t][k].re - x[t][k].im * h[t][k].im;
        single[k].im += x[t][k].re * h[t][k].im + x[t][k].im * h[t][k].re;
      }
      ASSERT_EQ(std::memcmp(&plain[k], &wide[k], sizeof plain[k]), 0) << "bin " << k;
      ASSERT_EQ(std::memcmp(&plain[k], &single[k], sizeof plain[k]), 0) << "bin " << k;
    }
  }
}

// Both builds of the all-pass line against the sections run sample after sample on a line of
// their own, over several blocks so that the line's history counts: the same floats.
TEST(VirtualizerAllpass, BuildsAgreeBitForBitWithSampleAfterSample) {
  if (!EngineUsesAvx()) GTEST_SKIP() << "the processor has no AVX";
  constexpr int N = kEngineBlockFrames;
  const int32_t* delays = VIRTUALIZER_ALLPASS_TABLE.aiDelayRight;
  const float* gains = VIRTUALIZER_ALLPASS_TABLE.afGain;
  std::vector<float> plain(N + kAllpassSpanRight), wide = plain;
  std::vector<std::vector<float>> history(kAllpassSections);  // w of each section, oldest first
  for (int s = 0; s < kAllpassSections; ++s) history[s].assign(delays[s], 0.0f);
  uint32_t state = 7;
  for (int block = 0; block < 6; ++block) {
    std::vector<float> io(N), expected(N);
    for (float& v : io) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<int32_t>(state) / 2147483648.0f;
    }
    for (int n = 0; n < N; ++n) {
      float x = io[n];
      for (int s = 0; s < kAllpassSections; ++s) {
        const float late = history[s][history[s].size() - delays[s]];
        const float w = x + gains[s] * late;
        history[s].push_back(w);
        x = late - gains[s] * w;
      }
      expected[n] = x;
    }
    std::vector<float> narrowIo = io, wideIo = io;
    sse2::RunAllpassLine(plain.data(), kAllpassSpanRight, delays, gains, narrowIo.data());
    avx::RunAllpassLine(wide.data(), kAllpassSpanRight, delays, gains, wideIo.data());
    ASSERT_EQ(0, std::memcmp(narrowIo.data(), expected.data(), N * sizeof(float))) << block;
    ASSERT_EQ(0, std::memcmp(wideIo.data(), expected.data(), N * sizeof(float))) << block;
  }
}

}  // namespace
