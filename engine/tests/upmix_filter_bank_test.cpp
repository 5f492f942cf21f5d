// The committed window and the filter bank built on it: the values the window is designed to
// (tools/tables/make_upmix_window.py fixes them: its antisymmetry, peak, sum of squares and first taps),
// and analysis followed by synthesis giving the input back 480 samples later at 0.7071 of its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/tests/upmix_runner.h"
#include "engine/upmix_filter_bank.h"
#include "engine/upmix_tables.h"

namespace {

using namespace orvix;

constexpr int kDelay = 480;
constexpr double kGain = 0.70716;

// The generator's targets, repeated here so the committed table is held to the values themselves.
TEST(UpmixWindow, HasEveryDesignedProperty) {
  const double* w = UPMIX_WINDOW;
  double energy = 0.0, largest = 0.0;
  for (int i = 0; i < kUpmixTaps; ++i) {
    EXPECT_EQ(w[kUpmixTaps - 1 - i], -w[i]) << i;
    energy += w[i] * w[i];
    largest = std::max(largest, std::abs(w[i]));
  }
  EXPECT_EQ(std::abs(w[255]), largest);
  EXPECT_NEAR(std::abs(w[255]), 0.01788828894, 5e-12);
  EXPECT_NEAR(energy, 0.0156261, 5e-8);
  EXPECT_NEAR(energy * 64.0, 1.0, 1e-4);
  EXPECT_EQ(w[0], -1.390191784e-07);
  EXPECT_EQ(w[1], -1.693738625e-07);
  EXPECT_EQ(w[2], -2.030677564e-07);
}

// The prototype low-pass behind the window: at and beyond pi/32 (a band and a half from its
// centre) its response stays far below its response at 0.
TEST(UpmixWindow, SeparatesBands) {
  std::vector<double> prototype(kUpmixTaps);
  for (int i = 0; i < kUpmixTaps; ++i) prototype[i] = (i / 64) % 2 == 0 ? UPMIX_WINDOW[i] : -UPMIX_WINDOW[i];
  auto amplitude = [&](double omega) {
    double sum = 0.0;
    for (int i = 0; i < kUpmixTaps / 2; ++i) sum += 2.0 * prototype[i] * std::cos(omega * (255.5 - i));
    return std::abs(sum);
  };
  const double dc = amplitude(0.0);
  const double edge = std::numbers::pi / 32.0;
  double worst = 0.0;
  for (int k = 0; k <= 40000; ++k) worst = std::max(worst, amplitude(edge + (std::numbers::pi - edge) * k / 40000.0));
  const double attenuationDb = 20.0 * std::log10(dc / worst);
  RecordProperty("stop_band_attenuation_db", std::to_string(attenuationDb));
  EXPECT_GT(attenuationDb, 90.0);
}

// The bank alone, on two inputs: outputs 0 and 1 rebuild the left and right inputs from their
// band values, output 2 (transformed without a partner) their sum, all slice by slice. The
// histories turn through their rings many times over.
constexpr int kBankOutputs = 3;
using tBankOutputs = std::array<std::vector<double>, kBankOutputs>;

tBankOutputs AnalyseAndSynthesise(const std::vector<float>& left, const std::vector<float>& right) {
  tUpmixAnalysis inputs[2]{};
  tUpmixSynthesis synthesis[kBankOutputs]{};
  tUpmixSynthesis* list[kBankOutputs] = {&synthesis[0], &synthesis[1], &synthesis[2]};
  tBankOutputs outputs;
  for (auto& output : outputs) output.resize(left.size());
  int slot = 0;
  for (size_t start = 0; start + kUpmixSlice <= left.size(); start += kUpmixSlice) {
    UpmixAppendInput(&inputs[0], slot, &left[start]);
    UpmixAppendInput(&inputs[1], slot, &right[start]);
    UpmixAnalyse(&inputs[0], &inputs[1], slot);
    for (int b = 0; b < kUpmixSlice; ++b) {
      synthesis[0].adBand[b] = inputs[0].adBand[b];
      synthesis[1].adBand[b] = inputs[1].adBand[b];
      synthesis[2].adBand[b] = inputs[0].adBand[b] + inputs[1].adBand[b];
    }
    double* samples[kBankOutputs] = {&outputs[0][start], &outputs[1][start], &outputs[2][start]};
    UpmixSynthesise(list, samples, kBankOutputs, slot);
    slot = UpmixNextSlot(slot);
  }
  return outputs;
}

// 0.70716 is the impulse's sample the window is designed to give (to five places), 3e-5 the
// bound the generator checks on every other sample.
TEST(UpmixFilterBank, GivesImpulsesBackAt480WithTheDesignedGain) {
  double worstOther = 0.0;
  for (int position = 0; position < kUpmixSlice; ++position) {
    const int leftAt = 64 + position, rightAt = 608 + (31 - position);
    std::vector<float> left(2048, 0.0f), right(2048, 0.0f);
    left[leftAt] = 1.0f;
    right[rightAt] = 1.0f;
    const tBankOutputs outputs = AnalyseAndSynthesise(left, right);
    const std::vector<int> impulses[kBankOutputs] = {{leftAt}, {rightAt}, {leftAt, rightAt}};
    for (int o = 0; o < kBankOutputs; ++o) {
      for (int n = 0; n < static_cast<int>(left.size()); ++n) {
        if (std::find(impulses[o].begin(), impulses[o].end(), n - kDelay) != impulses[o].end()) {
          EXPECT_NEAR(outputs[o][n], kGain, 5e-6) << "output " << o << ", impulse at " << position;
        } else {
          worstOther = std::max(worstOther, std::abs(outputs[o][n]));
        }
      }
    }
  }
  RecordProperty("impulse_reconstruction_error", std::to_string(worstOther));
  EXPECT_LT(worstOther, 3e-5);
}

TEST(UpmixFilterBank, GivesBroadbandNoiseBackAt480) {
  const std::vector<float> left = upmix_test::Noise(48000, 7), right = upmix_test::Noise(48000, 8);
  const tBankOutputs outputs = AnalyseAndSynthesise(left, right);
  for (int o = 0; o < kBankOutputs; ++o) {
    double error = 0.0, signal = 0.0;
    for (size_t n = 1024; n < left.size(); ++n) {
      const double l = left[n - kDelay], r = right[n - kDelay];
      const double expected = std::numbers::sqrt2 / 2.0 * (o == 0 ? l : o == 1 ? r : l + r);
      error += (outputs[o][n] - expected) * (outputs[o][n] - expected);
      signal += expected * expected;
    }
    const double errorDb = 10.0 * std::log10(error / signal);
    RecordProperty("noise_reconstruction_error_db_" + std::to_string(o), std::to_string(errorDb));
    EXPECT_LT(errorDb, -75.0) << "output " << o;
  }
}

// The AVX kernels against the SSE2 ones on the same states, slice after slice as the rings turn:
// every value they write, partial sums, folded values, bands, histories, accumulators and
// samples, is the same bit for bit, for every count of outputs (spare lanes included).
class UpmixBankKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!EngineUsesAvx()) GTEST_SKIP() << "the processor has no AVX";
  }
  std::mt19937 generator{11};
  std::normal_distribution<double> normal{0.0, 1e9};
  void Fill(double* p, int n) {
    for (int i = 0; i < n; ++i) p[i] = normal(generator);
  }
};

TEST_F(UpmixBankKernels, AnalysisMatchesBitForBit) {
  tUpmixAnalysis plain[2]{}, wide[2]{};
  for (int slice = 0; slice < 3 * kUpmixHistorySlots; ++slice) {
    const int slot = slice % kUpmixHistorySlots;
    for (int c = 0; c < 2; ++c) {
      Fill(plain[c].adHistory + slot * kUpmixSlice, kUpmixSlice);
      std::memcpy(wide[c].adHistory, plain[c].adHistory, sizeof plain[c].adHistory);
    }
    sse2::Analyse(&plain[0], &plain[1], slot);
    avx::Analyse(&wide[0], &wide[1], slot);
    ASSERT_EQ(std::memcmp(plain, wide, sizeof plain), 0) << "slice " << slice;
  }
}

TEST_F(UpmixBankKernels, SynthesisMatchesBitForBitForEveryCount) {
  for (int n = 1; n <= kUpmixOutputCount; ++n) {
    tUpmixSynthesis plain[kUpmixOutputCount]{}, wide[kUpmixOutputCount]{};
    tUpmixSynthesis* plainList[kUpmixOutputCount];
    tUpmixSynthesis* wideList[kUpmixOutputCount];
    double plainSamples[kUpmixOutputCount][kUpmixSlice], wideSamples[kUpmixOutputCount][kUpmixSlice];
    double* plainOut[kUpmixOutputCount];
    double* wideOut[kUpmixOutputCount];
    for (int o = 0; o < n; ++o) {
      plainList[o] = &plain[o];
      wideList[o] = &wide[o];
      plainOut[o] = plainSamples[o];
      wideOut[o] = wideSamples[o];
    }
    for (int slice = 0; slice < 3 * kUpmixHistorySlots; ++slice) {
      const int slot = slice % kUpmixHistorySlots;
      for (int o = 0; o < n; ++o) {
        Fill(plain[o].adBand, kUpmixSlice);
        std::memcpy(wide[o].adBand, plain[o].adBand, sizeof plain[o].adBand);
      }
      sse2::Synthesise(plainList, plainOut, n, slot);
      avx::Synthesise(wideList, wideOut, n, slot);
      ASSERT_EQ(std::memcmp(plain, wide, sizeof plain), 0) << n << " outputs, slice " << slice;
      ASSERT_EQ(std::memcmp(plainSamples, wideSamples, n * sizeof plainSamples[0]), 0)
          << n << " outputs, slice " << slice;
    }
  }
}

// Whole slices, steering and mixing included, for every channel count and both modes, on
// content that moves the steering everywhere: noise, then mono, then opposite polarity, then
// one side alone. States and every output sample the same bit for bit.
TEST_F(UpmixBankKernels, WholeSlicesMatchBitForBit) {
  constexpr int kBlocks = 12;
  const std::vector<float> noise = upmix_test::Noise(kBlocks * kUpmixBlockFrames, 21);
  for (int channels = 3; channels <= 7; ++channels) {
    for (int mode : {0, 1}) {
      const tUpmixParams params{48000, channels, mode, 0.6f, 0.3f, 0.4f};
      auto plain = std::make_unique<tUpmixState>(), wide = std::make_unique<tUpmixState>();
      UpmixSetup(plain.get(), &params);
      UpmixSetup(wide.get(), &params);
      float plainOut[kUpmixOutputCount][kUpmixBlockFrames]{}, wideOut[kUpmixOutputCount][kUpmixBlockFrames]{};
      tUpmixOutputs plainPointers, widePointers;
      for (int o = 0; o < kUpmixOutputCount; ++o) {
        plainPointers.apOut[o] = plainOut[o];
        widePointers.apOut[o] = wideOut[o];
      }
      float stereo[2 * kUpmixBlockFrames];
      for (int block = 0; block < kBlocks; ++block) {
        for (int i = 0; i < kUpmixBlockFrames; ++i) {
          const int n = block * kUpmixBlockFrames + i;
          const float x = noise[n], y = noise[(7 * n) % noise.size()];
          const int part = block / (kBlocks / 4);
          stereo[i] = x;
          stereo[kUpmixBlockFrames + i] = part == 0 ? y : part == 1 ? x : part == 2 ? -x : 0.0f;
        }
        for (int offset = 0; offset < kUpmixBlockFrames; offset += kUpmixSlice) {
          sse2::ProcessSlice(plain.get(), stereo + offset, stereo + kUpmixBlockFrames + offset, &plainPointers, offset);
          avx::ProcessSlice(wide.get(), stereo + offset, stereo + kUpmixBlockFrames + offset, &widePointers, offset);
        }
        ASSERT_EQ(std::memcmp(plain.get(), wide.get(), sizeof(tUpmixState)), 0)
            << channels << " outputs, mode " << mode << ", block " << block;
        ASSERT_EQ(std::memcmp(plainOut, wideOut, sizeof plainOut), 0)
            << channels << " outputs, mode " << mode << ", block " << block;
      }
    }
  }
}

}  // namespace
