// The processing object's FFT against FFTW and its direct IIR against a double-precision model.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "engine/fyndel_routines.h"

using namespace fyndel;

namespace {

std::vector<float> RandomSignal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

}  // namespace

TEST(FftRadix2, TablesHoldExactEndsAndTheBitReversal) {
  FftRadix2FillTables();
  const tFftRadix2Tables& t = FftRadix2Tables();
  EXPECT_EQ(t.afCos[0], 1.0f);
  EXPECT_EQ(t.afSin[0], 0.0f);
  EXPECT_EQ(t.afCos[512], 0.0f);
  EXPECT_NEAR(t.afSin[512], 1.0f, 1e-7);
  EXPECT_EQ(t.aiReverse[1], 512);
  EXPECT_EQ(t.aiReverse[1023], 1023);
  EXPECT_EQ(t.aiReverse[1024], 1024);
  EXPECT_EQ(t.aiReverse[1025], 1025);
}

TEST(FftRadix2, ImpulseAndConstantAreExact) {
  FftRadix2FillTables();
  std::vector<float> impulse(2048, 0.0f), constant(2048, 0.0f);
  impulse[0] = 1.0f;
  for (int i = 0; i < 1024; ++i) constant[2 * i] = 1.0f;
  FftRadix2(impulse.data());
  FftRadix2(constant.data());
  for (int k = 0; k < 1024; ++k) {
    ASSERT_EQ(impulse[2 * k], 1.0f) << k;
    ASSERT_EQ(impulse[2 * k + 1], 0.0f) << k;
    ASSERT_EQ(constant[2 * k], k == 0 ? 1024.0f : 0.0f) << k;
    ASSERT_EQ(constant[2 * k + 1], 0.0f) << k;
  }
}

TEST(FftRadix2, MatchesFftwUnscaledForward) {
  FftRadix2FillTables();
  std::vector<float> data = RandomSignal(2048, 7);
  std::vector<float> reference = data;
  fftwf_plan plan = fftwf_plan_dft_1d(1024, reinterpret_cast<fftwf_complex*>(reference.data()),
                                      reinterpret_cast<fftwf_complex*>(reference.data()), FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  FftRadix2(data.data());
  double maxError = 0.0;
  for (size_t i = 0; i < data.size(); ++i) maxError = std::max(maxError, std::fabs(double(data[i]) - reference[i]));
  // Inputs of magnitude 1 give bins of about 18; single-precision rounding over ten stages.
  EXPECT_LT(maxError, 2e-4);
}

// Double-precision direct form over the same history convention: x(-1..-N), then y(-1..-N).
std::vector<double> ReferenceIir(const std::vector<float>& taps, int order, const std::vector<float>& x) {
  std::vector<double> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    double acc = 0.0;
    for (int k = 0; k <= order; ++k) acc += n >= size_t(k) ? taps[k] * double(x[n - k]) : 0.0;
    for (int k = 1; k <= order; ++k) acc -= n >= size_t(k) ? taps[order + 1 + k] * y[n - k] : 0.0;
    y[n] = acc;
  }
  return y;
}

TEST(IirFilterDirect, FollowsTheDifferenceEquationAcrossBlocks) {
  // A third-order low-pass (Butterworth at 100 Hz, 48000 Hz), poles close to the unit circle.
  const std::vector<float> taps = {2.76732119e-07f, 8.30196356e-07f, 8.30196356e-07f, 2.76732119e-07f,
                                   1.0f,            -2.97382025f,    2.94798206f,     -0.974159603f};
  const int order = 3;
  std::vector<float> x = RandomSignal(2048, 3);
  std::vector<double> reference = ReferenceIir(taps, order, x);
  std::vector<float> delay(2 * order, 0.0f), out(x.size(), 0.0f);
  for (size_t start = 0; start < x.size(); start += 512) {
    tIirRun run{x.data() + start, taps.data(), delay.data(), out.data() + start, order, 512, nullptr};
    ASSERT_TRUE(IirRunInit(&run));
    IirRunProcess(&run);
  }
  // A direct form with a triple pole this close to 1 lifts its single-precision rounding by the
  // filter's gain at DC (1/A(1), about 4.5e5): a few parts in a thousand of the output.
  for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(out[n], reference[n], 1e-3) << n;
  // The delay line is left holding the last inputs and outputs, newest first.
  for (int k = 0; k < order; ++k) {
    EXPECT_EQ(delay[k], x[x.size() - 1 - k]);
    EXPECT_EQ(delay[order + k], out[x.size() - 1 - k]);
  }
}

TEST(IirFilterDirect, InPlaceEqualsOutOfPlace) {
  const std::vector<float> taps = {0.2f, 0.3f, 1.0f, -0.5f};
  std::vector<float> x = RandomSignal(512, 11), inPlace = x, out(512);
  std::vector<float> d1(2, 0.25f), d2(2, 0.25f);
  tIirRun a{x.data(), taps.data(), d1.data(), out.data(), 1, 512, nullptr};
  tIirRun b{inPlace.data(), taps.data(), d2.data(), inPlace.data(), 1, 512, nullptr};
  IirFilterDirect(&a);
  IirFilterDirect(&b);
  EXPECT_EQ(out, inPlace);
  EXPECT_EQ(d1, d2);
}
