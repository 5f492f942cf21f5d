// The committed window and the filter bank built on it: every stated property of the window, and
// analysis followed by synthesis giving the input back 480 samples later at 0.7071 of its level.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/upmix_filter_bank.h"
#include "engine/upmix_tables.h"
#include "upmix_runner.h"

namespace {

using namespace orvix;

constexpr int kDelay = 480;
constexpr double kGain = 0.70716;

TEST(UpmixWindow, HasEveryStatedProperty) {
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

// The bank alone: every output sample from the band values of the same slices.
std::vector<double> AnalyseAndSynthesise(const std::vector<float>& input) {
  std::vector<double> history(kUpmixTaps, 0.0), partial(64), folded(32);
  tUpmixSynthesis synthesis{};
  std::vector<double> output(input.size());
  for (size_t start = 0; start + kUpmixSlice <= input.size(); start += kUpmixSlice) {
    UpmixAppendInput(history.data(), &input[start]);
    UpmixAnalyse(history.data(), partial.data(), folded.data(), synthesis.adBand);
    UpmixSynthesise(&synthesis, &output[start]);
    UpmixAdvanceHistory(history.data());
  }
  return output;
}

TEST(UpmixFilterBank, GivesAnImpulseBackAt480WithTheStatedGain) {
  double worstOther = 0.0;
  for (int position = 0; position < kUpmixSlice; ++position) {
    std::vector<float> input(2048, 0.0f);
    input[64 + position] = 1.0f;
    const std::vector<double> output = AnalyseAndSynthesise(input);
    for (size_t n = 0; n < output.size(); ++n) {
      if (n == static_cast<size_t>(64 + position + kDelay)) {
        EXPECT_NEAR(output[n], kGain, 5e-6) << "impulse at " << position;
      } else {
        worstOther = std::max(worstOther, std::abs(output[n]));
      }
    }
  }
  RecordProperty("impulse_reconstruction_error", std::to_string(worstOther));
  EXPECT_LT(worstOther, 3e-5);
}

TEST(UpmixFilterBank, GivesBroadbandNoiseBackAt480) {
  const std::vector<float> input = upmix_test::Noise(48000, 7);
  const std::vector<double> output = AnalyseAndSynthesise(input);
  double error = 0.0, signal = 0.0;
  for (size_t n = 1024; n < input.size(); ++n) {
    const double expected = std::numbers::sqrt2 / 2.0 * input[n - kDelay];
    error += (output[n] - expected) * (output[n] - expected);
    signal += expected * expected;
  }
  const double errorDb = 10.0 * std::log10(error / signal);
  RecordProperty("noise_reconstruction_error_db", std::to_string(errorDb));
  EXPECT_LT(errorDb, -75.0);
}

}  // namespace
