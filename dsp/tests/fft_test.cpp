// FFT set-ups and the forward transform, checked against FFTW in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/fft_internal.h"
#include "dsp/malloc_allocator.h"
#include "dsp/tests/fft_reference.h"
#include "dsp/tests/level_test_util.h"

namespace {

// Owns one set-up for a test. The constructor builds it with DspFftInitAlloc and hint 2, which
// RecordFlagsScalingAndRelease reads back. The destructor frees it only when the pointer was set,
// so an init that failed is not freed. A failed init is reported with EXPECT_EQ and the test goes
// on.
struct Spec {
  tFftSpec* p = nullptr;
  Spec(int nOrder, int iFlag) { EXPECT_EQ(DspFftInitAlloc(&p, nOrder, iFlag, 2), DSP_STATUS_OK); }
  ~Spec() {
    if (p) DspFftFree(p);
  }
  // Returns a zeroed work buffer of iWorkSize + 32 bytes, equal to the size rule's work size. At
  // order 10 that is 8192 + 32 = 8224, the cbWork that FftSize.FollowsTheSizeRule expects.
  std::vector<uint8_t> Work() const { return std::vector<uint8_t>(p->iWorkSize + 32); }
};

// Every TEST_P below runs once for each level that INSTANTIATE_AT_EACH_LEVEL supplies, so each
// level meets the same checks.
class FftAtLevel : public AtEachLevel {};

// In place and from a distinct source: where the data is bit-reversed first (order 17; at
// level 1 also 16, at level 0 every order from 6) that is the swapping reversal and the copying
// one, below and above 65536 values.
TEST_P(FftAtLevel, MatchesFftwInAndOutOfPlaceForEveryOrderUpTo17) {
  // Orders 0 to 17 cover lengths 1 to 131072. The seed 100 + order gives each order its own
  // signal, and the same one on every run and level.
  for (int nOrder = 0; nOrder <= 17; ++nOrder) {
    const int n = 1 << nOrder;
    const std::vector<float> x = RandomSignal(n, 100 + nOrder);
    // One unscaled reference serves all three set-ups; the scaled ones are compared with it times
    // their factor.
    const std::vector<Complex> ref = FftwDouble(x);
    // The three set-ups differ only in the normalization flag. Only the unscaled one gets a caller
    // work buffer; the scaled ones run with nullptr.
    Spec none(nOrder, FFT_NORM_NONE), forward(nOrder, FFT_NORM_FORWARD), sqrtNorm(nOrder, FFT_NORM_SQRT);
    std::vector<uint8_t> work = none.Work();
    std::vector<float> y = x;
    ASSERT_EQ(DspFftForward(y.data(), none.p, work.data()), DSP_STATUS_OK);
    const double err = RelativeL2(y.data(), ref);
    EXPECT_LT(err, 1e-6) << "order " << nOrder;
    char szErr[32];
    // The error goes into the test report as a property named "order" plus the order, to three
    // significant digits, so the accuracy of every order and level can be read even when nothing
    // fails.
    std::snprintf(szErr, sizeof szErr, "%.3g", err);
    RecordProperty("order" + std::to_string(nOrder), szErr);

    // source is a copy of x, so any write into the source can be detected; z holds 2n floats, that
    // is n interleaved complex values.
    std::vector<float> source = x, z(2 * n);
    ASSERT_EQ(FftForwardComplex(source.data(), z.data(), none.p, work.data()), DSP_STATUS_OK);
    EXPECT_LT(RelativeL2(z.data(), ref), 1e-6) << "order " << nOrder << " out of place";
    // 8 * n bytes are the 2n floats of 4 bytes each. In place and out of place must give the same
    // bits, not only results within the tolerance.
    EXPECT_EQ(std::memcmp(z.data(), y.data(), 8 * n), 0) << "order " << nOrder << ": in place and out of place differ";
    EXPECT_EQ(std::memcmp(source.data(), x.data(), 8 * n), 0) << "order " << nOrder << ": the source was written";

    // The unscaled transform overwrote y, so each scaled run starts again from x.
    y = x;
    ASSERT_EQ(DspFftForward(y.data(), forward.p, nullptr), DSP_STATUS_OK);
    // FFT_NORM_FORWARD scales the forward result by 1/N: at order 3 each value of FFTW's result is
    // taken times 0.125.
    EXPECT_LT(RelativeL2(y.data(), ref, 1.0 / n), 1e-6) << "order " << nOrder << " scaled 1/N";
    y = x;
    ASSERT_EQ(DspFftForward(y.data(), sqrtNorm.p, nullptr), DSP_STATUS_OK);
    // FFT_NORM_SQRT scales by 1/sqrt(N): at order 4 by 0.25.
    EXPECT_LT(RelativeL2(y.data(), ref, 1.0 / std::sqrt(n)), 1e-6) << "order " << nOrder << " scaled 1/sqrt N";
  }
}

// Alignment and the work buffer's origin only choose variants: the results are the same bits.
TEST_P(FftAtLevel, GivesTheSameBitsForAnyAlignmentAndWorkBuffer) {
  for (int nOrder = 0; nOrder <= 17; ++nOrder) {
    const int n = 1 << nOrder;
    const std::vector<float> x = RandomSignal(n, nOrder);
    Spec spec(nOrder, FFT_NORM_NONE);
    std::vector<uint8_t> work = spec.Work();
    std::vector<float> aligned = x;
    ASSERT_EQ(DspFftForward(aligned.data(), spec.p, work.data()), DSP_STATUS_OK);
    // One float more than the 2n needed, so pOdd, one float past the vector's start, still has
    // room for all 2n floats.
    std::vector<float> storage(2 * n + 1);
    float* pOdd = storage.data() + 1;  // 4-byte aligned only
    std::memcpy(pOdd, x.data(), 8 * n);
    // The nullptr work buffer also varies where the scratch memory comes from, yet the bits must
    // equal those of the aligned run with a caller buffer.
    ASSERT_EQ(DspFftForward(pOdd, spec.p, nullptr), DSP_STATUS_OK);
    EXPECT_EQ(std::memcmp(pOdd, aligned.data(), 8 * n), 0) << "order " << nOrder;
    // Out of place from and into 4-byte aligned buffers.
    std::memcpy(pOdd, x.data(), 8 * n);
    std::vector<float> destination(2 * n + 1);
    // Source and destination both start one float past their vectors' starts, and this time the
    // caller's work buffer is used.
    ASSERT_EQ(FftForwardComplex(pOdd, destination.data() + 1, spec.p, work.data()), DSP_STATUS_OK);
    EXPECT_EQ(std::memcmp(destination.data() + 1, aligned.data(), 8 * n), 0) << "order " << nOrder << " out of place";
  }
}

// Exact small cases come first. The transform of 1, 2, 3, 4 is 10, -2 + 2i, -2, -2 - 2i (X1 = 1 -
// 2i - 3 + 4i). All of these are exact in float, so equality is required.
TEST_P(FftAtLevel, KnownTransforms) {
  Spec order2(2, FFT_NORM_NONE);
  float four[8] = {1, 0, 2, 0, 3, 0, 4, 0};
  ASSERT_EQ(DspFftForward(four, order2.p, nullptr), DSP_STATUS_OK);
  const float kFour[8] = {10, 0, -2, 2, -2, 0, -2, -2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(four[i], kFour[i]) << i;

  // A length-1 transform is the identity, and with FFT_NORM_FORWARD its factor is 1/1, so the
  // value must come back unchanged.
  Spec order0(0, FFT_NORM_FORWARD);
  float one[2] = {3.5f, -1.25f};
  ASSERT_EQ(DspFftForward(one, order0.p, nullptr), DSP_STATUS_OK);
  EXPECT_EQ(one[0], 3.5f);
  EXPECT_EQ(one[1], -1.25f);

  for (int nOrder : {3, 6, 10, 13}) {
    const int n = 1 << nOrder;
    Spec spec(nOrder, FFT_NORM_NONE), scaled(nOrder, FFT_NORM_FORWARD);
    std::vector<float> impulse(2 * n, 0.0f), constant(2 * n, 0.0f), tone(2 * n);
    impulse[0] = 1.0f;
    for (int i = 0; i < n; ++i) constant[2 * i] = 1.0f;
    // k0 = n/4 + 1, e.g. 3 at n = 8 and 17 at n = 64. The tone e^(+2 pi i k0 j/n) puts all its
    // energy in bin k0 under the forward transform's e^(-2 pi i ...) kernel.
    const int k0 = n / 4 + 1;
    for (int i = 0; i < n; ++i) {
      tone[2 * i] = static_cast<float>(std::cos(2 * M_PI * i * k0 / n));
      tone[2 * i + 1] = static_cast<float>(std::sin(2 * M_PI * i * k0 / n));
    }
    ASSERT_EQ(DspFftForward(impulse.data(), spec.p, nullptr), DSP_STATUS_OK);
    for (int k = 0; k < n; ++k) {
      // A unit impulse at index 0 transforms to 1 in every bin.
      EXPECT_NEAR(impulse[2 * k], 1.0f, 1e-6) << k;
      EXPECT_NEAR(impulse[2 * k + 1], 0.0f, 1e-6) << k;
    }
    std::vector<float> scaledConstant = constant;
    ASSERT_EQ(DspFftForward(constant.data(), spec.p, nullptr), DSP_STATUS_OK);
    ASSERT_EQ(DspFftForward(scaledConstant.data(), scaled.p, nullptr), DSP_STATUS_OK);
    // A constant of ones sums to n in bin 0, so the tolerance grows with n; with FFT_NORM_FORWARD
    // the same bin is 1.
    EXPECT_NEAR(constant[0], n, 1e-6 * n);
    EXPECT_NEAR(scaledConstant[0], 1.0f, 1e-6);
    ASSERT_EQ(DspFftForward(tone.data(), spec.p, nullptr), DSP_STATUS_OK);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(constant[2 * k], k == 0 ? n : 0, 1e-6 * n) << k;
      // The tone's input was rounded to float, so its tolerance grows with the order. Only the
      // real parts of constant and tone are checked.
      EXPECT_NEAR(tone[2 * k], k == k0 ? n : 0, 1e-3 * nOrder) << k;  // the forward sign finds +k0
    }
  }
}

// At order 10 a caller buffer of 8224 bytes (iWorkSize 8192 + 32) suffices, so ten transforms
// allocate nothing. Without a buffer, each call takes one block and gives it back.
TEST_P(FftAtLevel, TransformWithAWorkBufferAllocatesNothing) {
  Spec spec(10, FFT_NORM_NONE);
  std::vector<uint8_t> work(8224);
  std::vector<float> x = RandomSignal(1024, 3);
  const tDspMallocCounts before = DspMallocCounts();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(DspFftForward(x.data(), spec.p, work.data()), DSP_STATUS_OK);
  EXPECT_EQ(DspMallocCounts().nAllocs, before.nAllocs);
  ASSERT_EQ(DspFftForward(x.data(), spec.p, nullptr), DSP_STATUS_OK);  // one block for the call
  EXPECT_EQ(DspMallocCounts().nAllocs, before.nAllocs + 1);
  EXPECT_EQ(DspMallocCounts().nFrees, before.nFrees + 1);

  const std::vector<float> kept = x;
  // With the next allocation made to fail, the call reports DSP_STATUS_NO_MEMORY and x is
  // unchanged, so the data is not touched before the block is obtained.
  DspMallocFailNext(1);
  EXPECT_EQ(DspFftForward(x.data(), spec.p, nullptr), DSP_STATUS_NO_MEMORY);
  EXPECT_EQ(x, kept);
}

TEST_P(FftAtLevel, RecordFlagsScalingAndRelease) {
  {
    Spec spec(10, FFT_NORM_NONE);
    // Order 10 unscaled gives a work size of 8192 bytes (8 x 1024), no scaling in either direction
    // and a factor of 0. It also carries hint 2 from Spec and is owned, because DspFftInitAlloc
    // made it.
    EXPECT_EQ(spec.p->iId, FFT_SPEC_ID);
    EXPECT_EQ(spec.p->iOrder, 10);
    EXPECT_EQ(spec.p->iWorkSize, 8192);
    EXPECT_EQ(spec.p->bScaleForward, 0);
    EXPECT_EQ(spec.p->bScaleInverse, 0);
    EXPECT_EQ(spec.p->fScale, 0.0f);
    EXPECT_EQ(spec.p->iHint, 2);
    EXPECT_EQ(spec.p->bOwned, 1);
  }
  struct FlagCase {
    int nOrder, iFlag, bForward, bInverse;
    float fScale;
  };
  // FFT_NORM_SQRT sets both directions with factor 1/sqrt(N) (order 10: 1/32). FFT_NORM_FORWARD or
  // FFT_NORM_INVERSE sets only its own direction with 1/N (order 6: 1/64 = 0.015625). No flag
  // gives 0.
  const FlagCase cases[] = {{10, FFT_NORM_SQRT, 1, 1, 1.0f / 32}, {6, FFT_NORM_FORWARD, 1, 0, 0.015625f},
                            {6, FFT_NORM_INVERSE, 0, 1, 0.015625f}, {3, FFT_NORM_NONE, 0, 0, 0.0f}};
  for (const FlagCase& c : cases) {
    Spec spec(c.nOrder, c.iFlag);
    EXPECT_EQ(spec.p->bScaleForward, c.bForward);
    EXPECT_EQ(spec.p->bScaleInverse, c.bInverse);
    EXPECT_EQ(spec.p->fScale, c.fScale);
  }
  // The inverse flag scales nothing in the forward direction.
  Spec inverse(6, FFT_NORM_INVERSE), none(6, FFT_NORM_NONE);
  std::vector<float> a = RandomSignal(64, 1), b = a;
  DspFftForward(a.data(), inverse.p, nullptr);
  DspFftForward(b.data(), none.p, nullptr);
  EXPECT_EQ(a, b);

  // A record built in caller memory is only marked dead; a dead record is refused.
  int32_t cbSpec, cbInit, cbWork;
  // At order 8 the size rule asks for no init block (cbInit is 0 up to order 10), so the init
  // buffer may be nullptr.
  ASSERT_EQ(DspFftGetSize(8, FFT_NORM_NONE, 0, &cbSpec, &cbInit, &cbWork), DSP_STATUS_OK);
  std::vector<uint8_t> buffer(cbSpec);
  tFftSpec* pSpec = nullptr;
  ASSERT_EQ(DspFftInit(&pSpec, 8, FFT_NORM_NONE, 0, buffer.data(), nullptr), DSP_STATUS_OK);
  EXPECT_EQ(pSpec->bOwned, 0);
  std::vector<float> x = RandomSignal(256, 2);
  EXPECT_EQ(DspFftForward(x.data(), pSpec, nullptr), DSP_STATUS_OK);
  EXPECT_EQ(DspFftForward(nullptr, pSpec, nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspFftForward(x.data(), nullptr, nullptr), DSP_STATUS_NULL_POINTER);
  // buffer still holds the record after the free, so the reads below stay in live memory. Once the
  // record is dead, the context check comes before the data check: even nullptr data gets
  // DSP_STATUS_WRONG_CONTEXT, and x is left as it was.
  EXPECT_EQ(DspFftFree(pSpec), DSP_STATUS_OK);
  const std::vector<float> kept = x;
  EXPECT_EQ(DspFftForward(x.data(), pSpec, nullptr), DSP_STATUS_WRONG_CONTEXT);
  EXPECT_EQ(DspFftForward(nullptr, pSpec, nullptr), DSP_STATUS_WRONG_CONTEXT);
  EXPECT_EQ(x, kept);
  // A second free of the dead record is refused the same way, while nullptr gets its own status.
  EXPECT_EQ(DspFftFree(pSpec), DSP_STATUS_WRONG_CONTEXT);
  EXPECT_EQ(DspFftFree(nullptr), DSP_STATUS_NULL_POINTER);
}

TEST_P(FftAtLevel, InitAllocReleasesEverythingOnFailure) {
  // The counts are taken before all the tries. Only one block is taken in total, the second try's
  // set-up block, and it is given back, so a failed allocation adds nothing to nAllocs.
  const tDspMallocCounts before = DspMallocCounts();
  tFftSpec* pSpec = nullptr;
  DspMallocFailNext(1);  // the transform set-up block
  EXPECT_EQ(DspFftInitAlloc(&pSpec, 11, FFT_NORM_NONE, 0), DSP_STATUS_NO_MEMORY);
  // Order 11 needs an init block (cbInit 2112 in the size table), which supplies the second
  // allocation to fail.
  DspMallocFailNext(1, 1);  // the init block, after the transform set-up block was taken
  EXPECT_EQ(DspFftInitAlloc(&pSpec, 11, FFT_NORM_NONE, 0), DSP_STATUS_NO_MEMORY);
  EXPECT_EQ(DspFftInitAlloc(nullptr, 10, FFT_NORM_NONE, 0), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspFftInitAlloc(&pSpec, 10, 3, 0), DSP_STATUS_BAD_FFT_FLAG);
  // Orders 28 to 30 (beyond the largest size) are refused before anything is allocated.
  for (int nOrder = 28; nOrder <= 30; ++nOrder) {
    EXPECT_EQ(DspFftInitAlloc(&pSpec, nOrder, FFT_NORM_NONE, 0), DSP_STATUS_BAD_FFT_ORDER) << nOrder;
  }
  // No failing call wrote the caller's pointer.
  EXPECT_EQ(pSpec, nullptr);
  const tDspMallocCounts after = DspMallocCounts();
  EXPECT_EQ(after.nAllocs - before.nAllocs, 1u);  // the transform set-up block of the second try
  EXPECT_EQ(after.nFrees - before.nFrees, 1u);
  // A large order's blocks go back when its init block cannot be had.
  DspMallocFailNext(1, 1);
  // After order 19's init block fails, allocations and frees are balanced again.
  EXPECT_EQ(DspFftInitAlloc(&pSpec, 19, FFT_NORM_NONE, 0), DSP_STATUS_NO_MEMORY);
  EXPECT_EQ(DspMallocCounts().nAllocs - DspMallocCounts().nFrees, before.nAllocs - before.nFrees);
}

// The reference of a large order and the largest error of FFTW's own single-precision
// transform on the same input.
struct LargeReference {
  std::vector<float> x;
  std::vector<Complex> ref;
  // The largest single error of FFTW's single-precision transform of x against ref, the bound for
  // ours.
  double fftwSingleMax;
};
// The signal is seeded with 1000 + order. FftwSingleMaxError overwrites its input, so it runs on a
// copy and r.x stays the input for the tests.
LargeReference LargeReferenceFor(int nOrder) {
  LargeReference r;
  r.x = RandomSignal(int64_t{1} << nOrder, 1000 + nOrder);
  r.ref = FftwDouble(r.x);
  std::vector<float> single = r.x;
  r.fftwSingleMax = FftwSingleMaxError(single.data(), int64_t{1} << nOrder, r.ref);
  return r;
}

// The blocked transform: the permutation by tiles (in place, and out of place directly or after
// a copy), the block transforms, the column stages.
TEST_P(FftAtLevel, LargeOrdersMatchFftwInAndOutOfPlaceAndScaled) {
  // Orders 18 to 22 cover 262144 to 4194304 values.
  for (int nOrder = 18; nOrder <= 22; ++nOrder) {
    SCOPED_TRACE("order " + std::to_string(nOrder));
    const int n = 1 << nOrder;
    const LargeReference r = LargeReferenceFor(nOrder);
    // A set-up and buffers of exactly the reported sizes; the init buffer is gone
    // before the transforms.
    int32_t cbSpec, cbInit, cbWork;
    // The set-up is built in caller memory of exactly cbSpec bytes with a work buffer of exactly
    // cbWork bytes, so a size rule that reported too little shows up here.
    ASSERT_EQ(DspFftGetSize(nOrder, FFT_NORM_NONE, 0, &cbSpec, &cbInit, &cbWork), DSP_STATUS_OK);
    std::vector<uint8_t> specBuffer(cbSpec), work(cbWork);
    tFftSpec* pSpec = nullptr;
    {
      // The init buffer is freed when this block ends, before any transform runs, so the set-up
      // must not depend on it afterwards.
      std::vector<uint8_t> initBuffer(cbInit);
      ASSERT_EQ(DspFftInit(&pSpec, nOrder, FFT_NORM_NONE, 0, specBuffer.data(), initBuffer.data()), DSP_STATUS_OK);
    }
    // The record's own work need plus the 32 bytes the tests add must fit in the reported work
    // size.
    EXPECT_LE(pSpec->iWorkSize + 32, cbWork);
    std::vector<float> y = r.x, z(2 * n);
    ASSERT_EQ(DspFftForward(y.data(), pSpec, work.data()), DSP_STATUS_OK);
    // The out-of-place call reads r.x directly, and its bits must equal the in-place result.
    ASSERT_EQ(FftForwardComplex(r.x.data(), z.data(), pSpec, work.data()), DSP_STATUS_OK);
    EXPECT_EQ(std::memcmp(y.data(), z.data(), 8 * n), 0) << "in place and out of place differ";
    const tFftError e = CompareToReference(y.data(), r.ref);
    EXPECT_LT(e.relL2, 1e-6);
    // The largest single error may be at most twice FFTW's own single-precision largest error on
    // the same input.
    EXPECT_LE(e.maxAbs, 2 * r.fftwSingleMax) << "FFTW single precision's largest error " << r.fftwSingleMax;
    char szErr[64];
    std::snprintf(szErr, sizeof szErr, "%.3g, max %.3g (FFTW single %.3g)", e.relL2, e.maxAbs, r.fftwSingleMax);
    RecordProperty("order" + std::to_string(nOrder), szErr);
    // The set-up lives in specBuffer and is freed here, while y keeps the unscaled result for the
    // comparison below.
    EXPECT_EQ(DspFftFree(pSpec), DSP_STATUS_OK);

    // Scaled after each block's transform, before the column stages: the unscaled result times
    // the factor, up to rounding. The square-root factor once, on the tiled path.
    std::vector<std::pair<int, double>> flags = {{FFT_NORM_FORWARD, 1.0 / n}};
    // Order 19's factor 1/sqrt(2^19) is not a power of two, so this scaling rounds.
    if (nOrder == 19) flags.push_back({FFT_NORM_SQRT, 1.0 / std::sqrt(n)});
    for (const auto& [iFlag, scale] : flags) {
      Spec scaled(nOrder, iFlag);
      std::vector<float> s = r.x;
      ASSERT_EQ(DspFftForward(s.data(), scaled.p, nullptr), DSP_STATUS_OK);
      EXPECT_LT(RelativeL2(s.data(), r.ref, scale), 1e-6) << "flag " << iFlag;
      // Measures the relative L2 distance, in double, between the scaled result and y (the
      // unscaled result) times the factor.
      double diff = 0, norm = 0;
      for (int i = 0; i < 2 * n; ++i) {
        diff += (s[i] - y[i] * scale) * (s[i] - y[i] * scale);
        norm += y[i] * scale * y[i] * scale;
      }
      EXPECT_LT(std::sqrt(diff / norm), 1e-6) << "flag " << iFlag;
    }
  }
}

INSTANTIATE_AT_EACH_LEVEL(FftAtLevel);

// Orders 0 to 5 need 168 bytes of set-up and nothing else. From order 6 the set-up is 9n + 256,
// the init block n + 64 above order 10, and the work 8n + 32. At order 11: 9 x 2048 + 256 = 18688,
// 2048 + 64 = 2112, 8 x 2048 + 32 = 16416.
TEST(FftSize, FollowsTheSizeRule) {
  struct SizeCase {
    int nOrder, cbSpec, cbInit, cbWork;
  };
  std::vector<SizeCase> cases = {{6, 832, 0, 544}, {10, 9472, 0, 8224}, {11, 18688, 2112, 16416},
                                 {18, 2490624, 262208, 131104}, {26, 606208256, (1 << 26) + 64, 262176}};
  for (int nOrder = 0; nOrder <= 5; ++nOrder) cases.push_back({nOrder, 168, 0, 0});
  for (int nOrder = 6; nOrder <= 17; ++nOrder) {
    const int n = 1 << nOrder;
    cases.push_back({nOrder, 9 * n + 256, nOrder > 10 ? n + 64 : 0, 8 * n + 32});
  }
  for (const SizeCase& c : cases) {
    // Each of the flags 1, 2, 4 and 8 must give the same sizes.
    for (int iFlag : {1, 2, 4, 8}) {
      int32_t cbSpec = -1, cbInit = -1, cbWork = -1;
      ASSERT_EQ(DspFftGetSize(c.nOrder, iFlag, 0, &cbSpec, &cbInit, &cbWork), DSP_STATUS_OK);
      EXPECT_EQ(cbSpec, c.cbSpec) << c.nOrder;
      EXPECT_EQ(cbInit, c.cbInit) << c.nOrder;
      EXPECT_EQ(cbWork, c.cbWork) << c.nOrder;
    }
  }
  int32_t cbSpec, cbInit, cbWork;
  // Orders 19 to 27 are checked only for a work size of at least 65536 + 32 bytes.
  for (int nOrder = 19; nOrder <= 27; ++nOrder) {
    ASSERT_EQ(DspFftGetSize(nOrder, FFT_NORM_NONE, 0, &cbSpec, &cbInit, &cbWork), DSP_STATUS_OK);
    EXPECT_GE(cbWork, 65536 + 32);
  }
}

// The order is checked first: orders out of range are refused even with null pointers. Pointers
// come before the flag, so the bad flag 3 with a null pointer gives DSP_STATUS_NULL_POINTER. All
// three entry points refuse orders 28 to 30, here with buffers of only 256 bytes.
TEST(FftSize, ChecksOrderPointersAndFlagInOrder) {
  int32_t a, b, c;
  for (int nOrder : {28, 29, 30}) {
    EXPECT_EQ(DspFftGetSize(nOrder, FFT_NORM_NONE, 0, &a, &b, &c), DSP_STATUS_BAD_FFT_ORDER);
    tFftSpec* pSpec = nullptr;
    EXPECT_EQ(DspFftInitAlloc(&pSpec, nOrder, FFT_NORM_NONE, 0), DSP_STATUS_BAD_FFT_ORDER);
    uint8_t buffer[256];
    EXPECT_EQ(DspFftInit(&pSpec, nOrder, FFT_NORM_NONE, 0, buffer, buffer), DSP_STATUS_BAD_FFT_ORDER);
  }
  EXPECT_EQ(DspFftGetSize(31, FFT_NORM_NONE, 0, nullptr, nullptr, nullptr), DSP_STATUS_BAD_FFT_ORDER);
  EXPECT_EQ(DspFftGetSize(-1, FFT_NORM_NONE, 0, nullptr, nullptr, nullptr), DSP_STATUS_BAD_FFT_ORDER);
  EXPECT_EQ(DspFftGetSize(10, 3, 0, &a, nullptr, &c), DSP_STATUS_NULL_POINTER);
  // 0, 3 and 16 are not among the flags 1, 2, 4 and 8 that FollowsTheSizeRule uses.
  for (int iFlag : {0, 3, 16}) EXPECT_EQ(DspFftGetSize(10, iFlag, 0, &a, &b, &c), DSP_STATUS_BAD_FFT_FLAG);
}

TEST(FftInit, ChecksAndLeavesTheCallersPointerOnFailure) {
  std::vector<uint8_t> spec(40000), init(20000);
  // kUntouched is only compared, never dereferenced; it shows that each failed init leaves the
  // caller's pointer as it was.
  tFftSpec* const kUntouched = reinterpret_cast<tFftSpec*>(0x1234);
  tFftSpec* pSpec = kUntouched;
  EXPECT_EQ(DspFftInit(nullptr, 10, 8, 0, spec.data(), nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspFftInit(&pSpec, 10, 8, 0, nullptr, nullptr), DSP_STATUS_NULL_POINTER);
  // Order 12 needs an init block (above order 10), so a nullptr init buffer is refused.
  EXPECT_EQ(DspFftInit(&pSpec, 12, 8, 0, spec.data(), nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(DspFftInit(&pSpec, 10, 5, 7, spec.data(), nullptr), DSP_STATUS_BAD_FFT_FLAG);
  // The header sits at spec.data() rounded up to the next multiple of 32, so an address ending in
  // 0x08 moves 24 bytes. The refused flag call wrote order and hint there but left iId at 0, so
  // the record is not live.
  auto* pHeader = reinterpret_cast<tFftSpec*>((reinterpret_cast<uintptr_t>(spec.data()) + 31) & ~uintptr_t{31});
  EXPECT_EQ(pHeader->iId, 0);  // header written, record not live
  EXPECT_EQ(pHeader->iOrder, 10);
  EXPECT_EQ(pHeader->iHint, 7);
  EXPECT_EQ(pSpec, kUntouched);
  // Order 18 needs an init buffer too.
  EXPECT_EQ(DspFftInit(&pSpec, 18, FFT_NORM_NONE, 0, spec.data(), nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(pSpec, kUntouched);
}

// Each of the first 16 entries is twice the 4-bit reversal of its index (index 1 reverses to 8,
// times 2 = 16), and entry 16 is 0.
TEST(FftTables, PermutationAndFirstTwiddleBlock) {
  tFftSpec* pSpec = nullptr;
  ASSERT_EQ(DspFftInitAlloc(&pSpec, 6, FFT_NORM_NONE, 0), DSP_STATUS_OK);
  const int32_t kOrder6[17] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(pSpec->pBitRevTable[i], kOrder6[i]) << i;
  // The set-up and its twiddles both start on 32-byte boundaries.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pSpec) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pSpec->pTwiddles) % 32, 0u);
  DspFftFree(pSpec);

  // The first block belongs to the second pass: radix 4 of length 16, or radix 8 of length 32
  // for the orders whose remaining bits after the first pass are a multiple of 3.
  for (int nOrder = 6; nOrder <= 17; ++nOrder) {
    ASSERT_EQ(DspFftInitAlloc(&pSpec, nOrder, FFT_NORM_NONE, 0), DSP_STATUS_OK);
    const float* t = pSpec->pTwiddles;
    // Radix 8 applies where order - 2 is a multiple of 3, e.g. order 8 (6) and order 11 (9);
    // otherwise radix 4, e.g. order 7.
    const int nRadix = (nOrder - 2) % 3 == 0 ? 8 : 4;
    for (int m = 1; m < nRadix; ++m) {
      for (int j = 0; j < 4; ++j) {
        const double theta = 2 * M_PI * m * j / (4 * nRadix);
        // For each multiple m from 1 to R - 1 the block holds 8 floats: cos of 2 pi m j/(4R) for j
        // = 0 to 3, then the negated sines. For R = 4, m = 1, j = 1 the angle is pi/8.
        EXPECT_NEAR(t[8 * (m - 1) + j], std::cos(theta), 6e-8) << nOrder << " m" << m << " j" << j;
        EXPECT_NEAR(t[8 * (m - 1) + 4 + j], -std::sin(theta), 6e-8) << nOrder << " m" << m << " j" << j;
      }
    }
    DspFftFree(pSpec);
  }
}

}  // namespace
