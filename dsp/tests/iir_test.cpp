// IIR filter set-up, argument checks and the agreement of its paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/iir_kernels.h"
#include "dsp/malloc_allocator.h"
#include "dsp/sim.h"
#include "dsp/tests/level_test_util.h"

namespace {

// b0..bN, a0..aN of a stable filter: poles inside radius 0.8.
std::vector<float> StableTaps(int nOrder, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> a = {1.0};
  for (int k = 0; k < nOrder; ++k) {  // real poles keep it simple and stable
    const double p = 0.8 * dist(rng);
    std::vector<double> next(a.size() + 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i) {
      next[i] += a[i];
      next[i + 1] -= p * a[i];
    }
    a = next;
  }
  std::vector<float> taps;
  for (int k = 0; k <= nOrder; ++k) taps.push_back(static_cast<float>(dist(rng)));
  for (double v : a) taps.push_back(static_cast<float>(v * 1.5));  // a0 = 1.5 exercises the normalisation
  return taps;
}

std::vector<float> Noise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& f : v) f = dist(rng);
  return v;
}

struct Filter {
  tIirState* p = nullptr;
  Filter(const std::vector<float>& taps, int nOrder, const float* pDelay = nullptr) {
    EXPECT_EQ(DspIirInit(&p, taps.data(), nOrder, pDelay), DSP_STATUS_OK);
  }
  ~Filter() {
    if (p) DspIirFree(p);
  }
  // Filters x in calls of the given lengths (cycled).
  std::vector<float> Run(const std::vector<float>& x, std::vector<int> pieces) {
    std::vector<float> y(x.size());
    size_t at = 0;
    for (size_t i = 0; at < x.size(); ++i) {
      const int n = std::min<int>(pieces[i % pieces.size()], static_cast<int>(x.size() - at));
      EXPECT_EQ(DspIirFilter(x.data() + at, y.data() + at, n, p), DSP_STATUS_OK);
      at += n;
    }
    return y;
  }
};

double MaxRelative(const std::vector<float>& a, const std::vector<float>& b) {
  double err = 0, peak = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    err = std::max(err, std::fabs(static_cast<double>(a[i]) - b[i]));
    peak = std::max(peak, std::fabs(static_cast<double>(b[i])));
  }
  return err / peak;
}

class IirAtLevel : public AtEachLevel {};

// The block path (chunks above 4N), the per-sample path (chunks of 4N or fewer) and any split
// of the stream into calls give the same outputs up to rounding.
TEST_P(IirAtLevel, PathsAndSplitsAgree) {
  for (int nOrder : {1, 2, 3, 4, 7, 16}) {
    SCOPED_TRACE(nOrder);
    const std::vector<float> taps = StableTaps(nOrder, 10 + nOrder);
    const std::vector<float> x = Noise(3000, nOrder);
    const std::vector<float> whole = Filter(taps, nOrder).Run(x, {3000});
    EXPECT_LT(MaxRelative(Filter(taps, nOrder).Run(x, {4 * nOrder}), whole), 1e-5);
    EXPECT_LT(MaxRelative(Filter(taps, nOrder).Run(x, {4 * nOrder + 1}), whole), 1e-5);
    EXPECT_LT(MaxRelative(Filter(taps, nOrder).Run(x, {256, 256}), whole), 1e-5);
    EXPECT_LT(MaxRelative(Filter(taps, nOrder).Run(x, {1, 700, 3, 512}), whole), 1e-5);
  }
}

// 2500 samples are filtered as chunks of 1024, 1024 and 452: the same calls give the same bits.
TEST_P(IirAtLevel, ChunksLongCallsInto1024Samples) {
  const std::vector<float> taps = StableTaps(3, 5);
  const std::vector<float> x = Noise(2500, 6);
  EXPECT_EQ(Filter(taps, 3).Run(x, {2500}), Filter(taps, 3).Run(x, {1024, 1024, 452}));
}

// The block path reads inputs ahead of the outputs it stores; in place, every order's step
// groups, left-over step and last single outputs (512, 17 and 968 samples) must still see inputs.
TEST_P(IirAtLevel, InPlaceEqualsSeparateArrays) {
  for (int nOrder : {1, 2, 3, 4, 9}) {
    const std::vector<float> taps = StableTaps(nOrder, 20 + nOrder);
    const std::vector<float> x = Noise(1500, 8);
    const std::vector<float> separate = Filter(taps, nOrder).Run(x, {512, 3, 17, 968});
    Filter inPlace(taps, nOrder);
    std::vector<float> y = x;
    for (auto [at, n] : {std::pair{0, 512}, {512, 3}, {515, 17}, {532, 968}}) {
      ASSERT_EQ(DspIirFilter(y.data() + at, y.data() + at, n, inPlace.p), DSP_STATUS_OK);
    }
    EXPECT_EQ(y, separate) << nOrder;
  }
}

TEST_P(IirAtLevel, KnownResponses) {
  // Order 1 with a1 = 0 is the two-tap FIR filter; a0 = 2 halves it.
  const std::vector<float> x = Noise(600, 9);
  for (float a0 : {1.0f, 2.0f}) {
    const std::vector<float> y = Filter({0.5f, -0.25f, a0, 0.0f}, 1).Run(x, {600});
    for (size_t n = 0; n < x.size(); ++n) {
      const float want = (0.5f * x[n] - 0.25f * (n ? x[n - 1] : 0.0f)) / a0;
      ASSERT_NEAR(y[n], want, 1e-6f) << n;
    }
  }
  // A delay line handed over at set-up continues the stream exactly.
  const std::vector<float> taps = StableTaps(2, 3);
  Filter first(taps, 2);
  const std::vector<float> head(x.begin(), x.begin() + 300), tail(x.begin() + 300, x.end());
  first.Run(head, {300});
  const float delay[2] = {first.p->pDelay[0], first.p->pDelay[1]};
  const std::vector<float> continued = first.Run(tail, {300});
  EXPECT_EQ(Filter(taps, 2, delay).Run(tail, {300}), continued);
}

TEST_P(IirAtLevel, LevelsAgreeWithLevelZero) {
  const std::vector<float> taps = StableTaps(3, 77);
  const std::vector<float> x = Noise(2048, 78);
  const std::vector<float> here = Filter(taps, 3).Run(x, {512});
  ASSERT_TRUE(ForceLevel(0));
  const std::vector<float> plain = Filter(taps, 3).Run(x, {512});
  EXPECT_LT(MaxRelative(here, plain), 1e-6);
}

TEST_P(IirAtLevel, InitChecksArgumentsAndNeverHandsOutAReleasedBlock) {
  const std::vector<float> taps = {1.0f, 0.5f, 1.0f, 0.25f};
  tIirState* const kUntouched = reinterpret_cast<tIirState*>(0x5678);
  tIirState* p = kUntouched;
  const tDspMallocCounts before = DspMallocCounts();
  EXPECT_EQ(DspIirInit(nullptr, taps.data(), 1, nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspIirInit(&p, nullptr, 1, nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspIirInit(&p, taps.data(), 0, nullptr), DSP_STATUS_BAD_IIR_ORDER);
  EXPECT_EQ(DspIirInit(&p, taps.data(), -3, nullptr), DSP_STATUS_BAD_IIR_ORDER);
  EXPECT_EQ(DspMallocCounts().nAllocs, before.nAllocs);  // refused before allocating
  for (float a0 : {0.0f, -0.0f}) {
    const std::vector<float> zero = {1.0f, 0.5f, a0, 0.25f};
    EXPECT_EQ(DspIirInit(&p, zero.data(), 1, nullptr), DSP_STATUS_DIVIDE_BY_ZERO);
    EXPECT_EQ(p, kUntouched);
  }
  DspMallocFailNext(1);
  EXPECT_EQ(DspIirInit(&p, taps.data(), 1, nullptr), DSP_STATUS_NO_MEMORY);
  EXPECT_EQ(p, kUntouched);
  // Sizes are computed in 64 bits: orders whose block exceeds a 32-bit count are refused
  // before anything is allocated or read.
  for (int nOrder : {1 << 28, 0x7FFFFFFF, 200000000}) {
    EXPECT_EQ(DspIirInit(&p, taps.data(), nOrder, nullptr), DSP_STATUS_NO_MEMORY) << nOrder;
  }
  EXPECT_EQ(p, kUntouched);
  const tDspMallocCounts after = DspMallocCounts();
  EXPECT_EQ(after.nAllocs - before.nAllocs, after.nFrees - before.nFrees);
}

TEST_P(IirAtLevel, FilterAndFreeCheckArgumentsAndContext) {
  Filter f({1.0f, 0.5f, 1.0f, 0.25f}, 1, std::vector<float>{0.75f}.data());
  float x[4] = {1, 2, 3, 4}, y[4] = {9, 9, 9, 9};
  EXPECT_EQ(DspIirFilter(x, y, 4, nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspIirFilter(nullptr, y, 4, f.p), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspIirFilter(x, nullptr, 0, f.p), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspIirFilter(x, y, 0, f.p), DSP_STATUS_BAD_SIZE);
  EXPECT_EQ(DspIirFilter(x, y, -1, f.p), DSP_STATUS_BAD_SIZE);
  EXPECT_EQ(f.p->pDelay[0], 0.75f);  // untouched
  EXPECT_EQ(y[0], 9.0f);

  // Another kind of record.
  tFftSpec* pSpec = nullptr;
  ASSERT_EQ(DspFftInitAlloc(&pSpec, 3, FFT_NORM_NONE, 0), DSP_STATUS_OK);
  EXPECT_EQ(DspIirFilter(x, y, 4, reinterpret_cast<tIirState*>(pSpec)), DSP_STATUS_WRONG_CONTEXT);
  EXPECT_EQ(DspIirFree(reinterpret_cast<tIirState*>(pSpec)), DSP_STATUS_WRONG_CONTEXT);
  DspFftFree(pSpec);
  tIirState unowned{};
  unowned.iContextId = IIR_CONTEXT_BIQUAD_DF1;
  EXPECT_EQ(DspIirFree(&unowned), DSP_STATUS_OK);  // not owned: nothing released
  EXPECT_EQ(y[0], 9.0f);
  EXPECT_EQ(DspIirFree(nullptr), DSP_STATUS_NULL_POINTER);
}

// The biquad forms (their responses are checked against scipy): the creator's checks, the
// delay or history it takes, which continues a stream exactly, and the release.
TEST_P(IirAtLevel, BiquadFormsCreatorAndDelay) {
  const std::vector<float> taps = {0.2f, 0.4f, 0.2f, 1.0f, -0.5f, 0.25f, 0.3f, 0.0f, -0.3f, 2.0f, 0.1f, 0.4f};
  tIirState* const kUntouched = reinterpret_cast<tIirState*>(0x5678);
  tIirState* p = kUntouched;
  const tDspMallocCounts before = DspMallocCounts();
  EXPECT_EQ(DspSimIirInitBiquad(nullptr, IIR_CONTEXT_BIQUAD_TDF2, taps.data(), 2, nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspSimIirInitBiquad(&p, IIR_CONTEXT_BIQUAD_TDF2, nullptr, 2, nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspSimIirInitBiquad(&p, IIR_CONTEXT_BIQUAD_DF1, taps.data(), 0, nullptr), DSP_STATUS_BAD_IIR_ORDER);
  EXPECT_EQ(DspSimIirInitBiquad(&p, IIR_CONTEXT_ARBITRARY, taps.data(), 2, nullptr), DSP_STATUS_WRONG_CONTEXT);
  for (float a0 : {0.0f, -0.0f}) {
    std::vector<float> zero = taps;
    zero[9] = a0;
    EXPECT_EQ(DspSimIirInitBiquad(&p, IIR_CONTEXT_BIQUAD_TDF2, zero.data(), 2, nullptr), DSP_STATUS_DIVIDE_BY_ZERO);
  }
  EXPECT_EQ(DspMallocCounts().nAllocs, before.nAllocs);  // all refused before allocating
  DspMallocFailNext(1);
  EXPECT_EQ(DspSimIirInitBiquad(&p, IIR_CONTEXT_BIQUAD_DF1, taps.data(), 2, nullptr), DSP_STATUS_NO_MEMORY);
  EXPECT_EQ(p, kUntouched);

  const std::vector<float> x = Noise(1500, 4);
  const std::vector<float> head(x.begin(), x.begin() + 700), tail(x.begin() + 700, x.end());
  for (int32_t iForm : {IIR_CONTEXT_BIQUAD_TDF2, IIR_CONTEXT_BIQUAD_DF1}) {
    const int nDelay = iForm == IIR_CONTEXT_BIQUAD_TDF2 ? 4 : 8;
    tIirState *pFirst = nullptr, *pSecond = nullptr;
    ASSERT_EQ(DspSimIirInitBiquad(&pFirst, iForm, taps.data(), 2, nullptr), DSP_STATUS_OK);
    std::vector<float> y(800);
    ASSERT_EQ(DspIirFilter(head.data(), y.data(), 700, pFirst), DSP_STATUS_OK);
    const std::vector<float> delay(pFirst->pDelay, pFirst->pDelay + nDelay);
    EXPECT_EQ(DspIirFilter(head.data(), y.data(), 0, pFirst), DSP_STATUS_BAD_SIZE);
    EXPECT_EQ(std::vector<float>(pFirst->pDelay, pFirst->pDelay + nDelay), delay);
    ASSERT_EQ(DspSimIirInitBiquad(&pSecond, iForm, taps.data(), 2, delay.data()), DSP_STATUS_OK);
    std::vector<float> continued(800), fresh(800);
    ASSERT_EQ(DspIirFilter(tail.data(), continued.data(), 800, pFirst), DSP_STATUS_OK);
    ASSERT_EQ(DspIirFilter(tail.data(), fresh.data(), 800, pSecond), DSP_STATUS_OK);
    EXPECT_EQ(fresh, continued) << std::hex << iForm;
    EXPECT_EQ(DspIirFree(pFirst), DSP_STATUS_OK);
    EXPECT_EQ(DspIirFree(pSecond), DSP_STATUS_OK);
  }
  const tDspMallocCounts after = DspMallocCounts();
  EXPECT_EQ(after.nAllocs - before.nAllocs, after.nFrees - before.nFrees);
}

TEST_P(IirAtLevel, FilteringAllocatesNothing) {
  Filter f(StableTaps(3, 1), 3);
  const std::vector<float> x = Noise(512, 2);
  std::vector<float> y(512);
  const tDspMallocCounts before = DspMallocCounts();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(DspIirFilter(x.data(), y.data(), 512, f.p), DSP_STATUS_OK);
  EXPECT_EQ(DspMallocCounts().nAllocs, before.nAllocs);
}

INSTANTIATE_AT_EACH_LEVEL(IirAtLevel);

// The recursion kernel of other sample types takes a block for its look-ahead weights, four per
// tap: an order whose block exceeds a 32-bit size is refused before anything is allocated or
// read, not wrapped into a small block. (Their results are checked against numpy.)
TEST(IirKernels, RecursionRefusesOrdersBeyondA32BitBlock) {
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "the reference build needs SSSE3";
  float w[4] = {}, y[4] = {}, taps[3] = {1.0f, 0.0f, 0.5f};  // tb0, tb1, ta1
  int16_t out[4] = {};
  const tDspMallocCounts before = DspMallocCounts();
  for (int32_t nOrder : {(1 << 28) + 1, 0x7FFFFFFF}) {
    EXPECT_EQ(dsp_l2::IirRecursionBlock(w, y, out, 4, taps, nOrder, 0), DSP_STATUS_NO_MEMORY) << nOrder;
  }
  EXPECT_EQ(DspMallocCounts().nAllocs, before.nAllocs);
  y[0] = 1.0f;
  EXPECT_EQ(dsp_l2::IirRecursionBlock(w, y, out, 4, taps, 1, -3), DSP_STATUS_OK);
  EXPECT_EQ(y[3], -0.125f);  // y[m] = w[m-1] - 0.5 y[m-1]: 1, -0.5, 0.25, -0.125
  EXPECT_EQ(out[3], -1);     // times 2^3
}

}  // namespace
