// The up-mixer's fast cosine transforms against FFTW's real-to-real transforms.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/upmix_dct.h"

namespace {

using namespace orvix;

struct tTransformCase {
  const char* szName;
  int n;
  void (*pfnTransform)(double*, const double*);
  fftw_r2r_kind kind;
};

// FFTW's REDFT11 is twice the unnormalised type IV; its REDFT01 is twice the type III less x(0).
std::vector<double> Reference(const tTransformCase& c, const std::vector<double>& in) {
  std::vector<double> x = in, y(c.n);
  fftw_plan plan = fftw_plan_r2r_1d(c.n, x.data(), y.data(), c.kind, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  for (double& v : y) v = c.kind == FFTW_REDFT11 ? v / 2.0 : (v + in[0]) / 2.0;
  return y;
}

void PrintTo(const tTransformCase& c, std::ostream* os) { *os << c.szName; }

class UpmixTransform : public testing::TestWithParam<tTransformCase> {};

TEST_P(UpmixTransform, MatchesFftwOnRandomAndUnitInputs) {
  const tTransformCase& c = GetParam();
  std::mt19937 generator(c.n);
  std::normal_distribution<double> normal(0.0, 1e9);  // the filter bank's range
  std::vector<std::vector<double>> inputs;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> x(c.n);
    for (double& v : x) v = normal(generator);
    inputs.push_back(x);
  }
  for (int k = 0; k < c.n; ++k) {
    std::vector<double> unit(c.n, 0.0);
    unit[k] = 1e9;
    inputs.push_back(unit);
  }
  for (const auto& x : inputs) {
    std::vector<double> out(c.n);
    c.pfnTransform(out.data(), x.data());
    const std::vector<double> expected = Reference(c, x);
    double scale = 0.0;
    for (double v : x) scale = std::max(scale, std::abs(v));
    for (int k = 0; k < c.n; ++k) EXPECT_NEAR(out[k], expected[k], 1e-13 * c.n * scale) << c.szName << " k=" << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UpmixTransform,
                         testing::Values(tTransformCase{"DctIv32", 32, UpmixDctIv32, FFTW_REDFT11},
                                         tTransformCase{"DctIv16", 16, UpmixDctIv16, FFTW_REDFT11},
                                         tTransformCase{"DctIii8", 8, UpmixDctIii8, FFTW_REDFT01}),
                         [](const auto& info) { return std::string(info.param.szName); });

// The paired transform runs the same arithmetic in each lane: both results equal the single
// transform's bit for bit, also when one input feeds both lanes.
TEST(UpmixTransform, PairEqualsTwoSingleTransforms) {
  std::mt19937 generator(5);
  std::normal_distribution<double> normal(0.0, 1e9);
  for (int trial = 0; trial < 20; ++trial) {
    double a[32], b[32], pairA[32], pairB[32], singleA[32], singleB[32];
    for (int n = 0; n < 32; ++n) {
      a[n] = normal(generator);
      b[n] = normal(generator);
    }
    UpmixDctIv32Pair(pairA, pairB, a, trial % 2 == 0 ? b : a);
    UpmixDctIv32(singleA, a);
    UpmixDctIv32(singleB, trial % 2 == 0 ? b : a);
    for (int k = 0; k < 32; ++k) {
      EXPECT_EQ(pairA[k], singleA[k]) << "k=" << k;
      EXPECT_EQ(pairB[k], singleB[k]) << "k=" << k;
    }
  }
}

}  // namespace
