// The transforms of the largest orders against FFTW in double precision: long by nature, so
// each order is a test of its own under the label "long" (orders 23 to 27 at every level, with
// the nested blocked level of orders 26 and 27), with short counterparts under "long_brief"
// that keep the program and its script exercised (orders 18 to 20 at the reference and the top
// level, order 23 at the top level). The input is regenerated rather than kept, so an order
// needs the reference (16N bytes), two transforms (8N each) and one set-up (about 9N): about
// 5.5 GB for order 27, whatever the number of levels, which run one after the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dsp/fft_internal.h"
#include "dsp/tests/fft_reference.h"
#include "dsp/tests/level_test_util.h"

namespace {

struct FreeWithDsp {
  void operator()(void* p) const { DspFree(p); }
};
using Floats = std::unique_ptr<float[], FreeWithDsp>;
Floats AllocFloats(int64_t nFloats) { return Floats(static_cast<float*>(DspMalloc(static_cast<int32_t>(4 * nFloats)))); }

// An order and the processor levels it runs at.
struct tLongCase {
  int nOrder;
  std::vector<int> levels;
  const char* szName;
};
void PrintTo(const tLongCase& c, std::ostream* pOut) { *pOut << c.szName; }
const std::vector<int> kEveryLevel = {0, 1, 2, 3, 4}, kReferenceAndTop = {2, 4}, kTop = {4};

class FftLong : public ::testing::TestWithParam<tLongCase> {
 protected:
  void TearDown() override { DspSetCpuLevel(0); }
};

TEST_P(FftLong, MatchesFftwInAndOutOfPlaceAndScaled) {
  const int nOrder = GetParam().nOrder;
  std::vector<int> levels;
  for (int nLevel : GetParam().levels) {
    if (ForceLevel(nLevel)) {
      levels.push_back(nLevel);
    } else {
      std::printf("order %d level %d: not available on this processor\n", nOrder, nLevel);
    }
  }
  DspSetCpuLevel(0);
  if (levels.empty()) GTEST_SKIP() << "the processor has none of the levels";
  const int64_t n = int64_t{1} << nOrder;
  const unsigned kSeed = 77 + nOrder;
  Floats a = AllocFloats(2 * n), b = AllocFloats(2 * n);
  ASSERT_TRUE(a && b);
  FillSignal(a.get(), n, kSeed);
  const std::vector<Complex> ref = FftwDouble(a.get(), n);
  const double fftwSingleMax = FftwSingleMaxError(a.get(), n, ref);
  for (int nLevel : levels) {
    ASSERT_TRUE(ForceLevel(nLevel));
    SCOPED_TRACE("level " + std::to_string(nLevel));
    tFftSpec* pSpec = nullptr;
    ASSERT_EQ(DspFftInitAlloc(&pSpec, nOrder, FFT_NORM_NONE, 0), DSP_STATUS_OK);
    FillSignal(a.get(), n, kSeed);
    ASSERT_EQ(FftForwardComplex(a.get(), b.get(), pSpec, nullptr), DSP_STATUS_OK);
    ASSERT_EQ(DspFftForward(a.get(), pSpec, nullptr), DSP_STATUS_OK);
    EXPECT_EQ(std::memcmp(a.get(), b.get(), 8 * n), 0) << "in place and out of place differ";
    const tFftError e = CompareToReference(a.get(), ref);
    EXPECT_LT(e.relL2, 1e-6);
    EXPECT_LE(e.maxAbs, 2 * fftwSingleMax);
    std::printf("order %d level %d: relative L2 %.3g, largest error %.3g (FFTW single precision %.3g)\n", nOrder,
                nLevel, e.relL2, e.maxAbs, fftwSingleMax);
    DspFftFree(pSpec);

    // Scaled after each block's transform: the unscaled result (in a) times 1/N, up to rounding.
    ASSERT_EQ(DspFftInitAlloc(&pSpec, nOrder, FFT_NORM_FORWARD, 0), DSP_STATUS_OK);
    FillSignal(b.get(), n, kSeed);
    ASSERT_EQ(DspFftForward(b.get(), pSpec, nullptr), DSP_STATUS_OK);
    DspFftFree(pSpec);
    const double scale = 1.0 / static_cast<double>(n);
    EXPECT_LT(RelativeL2(b.get(), ref, scale), 1e-6);
    double diff = 0, norm = 0;
    for (int64_t i = 0; i < 2 * n; ++i) {
      diff += (b[i] - a[i] * scale) * (b[i] - a[i] * scale);
      norm += a[i] * scale * a[i] * scale;
    }
    EXPECT_LT(std::sqrt(diff / norm), 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, FftLong,
                         ::testing::Values(tLongCase{18, kReferenceAndTop, "Order18"},
                                           tLongCase{19, kReferenceAndTop, "Order19"},
                                           tLongCase{20, kReferenceAndTop, "Order20"},
                                           tLongCase{23, kTop, "Order23AtTopLevel"},
                                           tLongCase{23, kEveryLevel, "Order23"}, tLongCase{24, kEveryLevel, "Order24"},
                                           tLongCase{25, kEveryLevel, "Order25"}, tLongCase{26, kEveryLevel, "Order26"},
                                           tLongCase{27, kEveryLevel, "Order27"}),
                         [](const ::testing::TestParamInfo<tLongCase>& info) { return std::string(info.param.szName); });

}  // namespace
