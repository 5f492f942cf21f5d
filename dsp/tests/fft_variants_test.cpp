// The FFT members beside the forward transform: transforms against FFTW's forward and backward
// transforms in double precision, permutations against index reversal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "dsp/fft_internal.h"
#include "dsp/fft_variants.h"
#include "dsp/tests/fft_reference.h"

namespace {

// Reverses the low nBits bits of v and ignores the rest: Reverse(1, 3) = 4 and Reverse(6, 3) = 3.
int32_t Reverse(int64_t v, int nBits) {
  int32_t r = 0;
  for (int b = 0; b < nBits; ++b) r |= static_cast<int32_t>((v >> b) & 1) << (nBits - 1 - b);
  return r;
}

// The members are the reference build's: they need SSSE3.
class FftVariants : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp skips the test body; TearDown still runs, with no set-ups to free.
  void SetUp() override {
    if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "the reference build needs SSSE3";
  }
  void TearDown() override {
    // Frees every set-up that Spec made during the test, so the tests can call Spec inline without
    // releasing what it returns.
    for (tFftSpec* p : specs) DspFftFree(p);
  }
  // Makes a set-up without normalization and with hint 0, kept in specs for TearDown; the caller
  // gets it read-only.
  const tFftSpec* Spec(int nOrder) {
    tFftSpec* p = nullptr;
    EXPECT_EQ(DspFftInitAlloc(&p, nOrder, FFT_NORM_NONE, 0), DSP_STATUS_OK);
    specs.push_back(p);
    return p;
  }
  std::vector<tFftSpec*> specs;
};

// Interleaved values from two arrays, and from the split layout (blocks of four real parts,
// then four imaginary parts).
std::vector<float> FromArrays(const std::vector<float>& re, const std::vector<float>& im) {
  std::vector<float> v(2 * re.size());
  for (size_t i = 0; i < re.size(); ++i) v[2 * i] = re[i], v[2 * i + 1] = im[i];
  return v;
}
// Value i sits in block i/4 of 8 floats, in lane i % 4 of the block's four real parts and of its
// four imaginary parts; value 5, for instance, reads p[9] and p[13].
std::vector<float> FromSplitLayout(const float* p, int64_t n) {
  std::vector<float> v(2 * n);
  for (int64_t i = 0; i < n; ++i) v[2 * i] = p[8 * (i / 4) + i % 4], v[2 * i + 1] = p[8 * (i / 4) + 4 + i % 4];
  return v;
}
// Splits interleaved values into separate real and imaginary arrays, resizing both to half of x's
// float count.
void ToArrays(const std::vector<float>& x, std::vector<float>* pRe, std::vector<float>* pIm) {
  pRe->resize(x.size() / 2);
  pIm->resize(x.size() / 2);
  for (size_t i = 0; i < x.size() / 2; ++i) (*pRe)[i] = x[2 * i], (*pIm)[i] = x[2 * i + 1];
}
// Moves complex value k to index Reverse(k, nOrder): at order 3, value 1 goes to index 4 and value
// 3 to index 6.
std::vector<float> BitReversed(const std::vector<float>& x, int nOrder) {
  std::vector<float> v(x.size());
  for (int64_t n = 0; n < (int64_t{1} << nOrder); ++n) {
    const int32_t r = Reverse(n, nOrder);
    v[2 * r] = x[2 * n], v[2 * r + 1] = x[2 * n + 1];
  }
  return v;
}

// Requires a relative L2 error below 1e-6 against an FFTW reference, which is unscaled like the
// FFT_NORM_NONE set-ups.
#define EXPECT_MATCHES(y, ref) EXPECT_LT(RelativeL2((y).data(), ref), 1e-6)

TEST_F(FftVariants, InverseFusedMatchesFftwBackwardInAndOutOfPlace) {
  for (int nOrder = 0; nOrder <= 17; ++nOrder) {
    SCOPED_TRACE(nOrder);
    const std::vector<float> x = RandomSignal(int64_t{1} << nOrder, 300 + nOrder);
    // FftwDouble(x, true) is FFTW's backward transform, which FFTW leaves unscaled, as the set-ups
    // here are.
    const std::vector<Complex> ref = FftwDouble(x, true);
    const tFftSpec* pSpec = Spec(nOrder);
    std::vector<float> y(x.size()), inPlace = x;
    std::vector<uint8_t> work(pSpec->iWorkSize + 32);
    ASSERT_EQ(dsp_l2::FftInverseFused(x.data(), y.data(), pSpec, work.data()), DSP_STATUS_OK);
    EXPECT_MATCHES(y, ref);
    // In place and without a work buffer, the bits must match the out-of-place run that had one.
    ASSERT_EQ(dsp_l2::FftInverseFused(inPlace.data(), inPlace.data(), pSpec, nullptr), DSP_STATUS_OK);
    EXPECT_EQ(inPlace, y);
  }
}

TEST_F(FftVariants, InverseBitReversedMatchesFftwBackwardInterleavedOrSplit) {
  // Runs only from order 6, since MembersCheckTheirSetUpAndOrder shows order 5 refused.
  for (int nOrder : {6, 7, 8, 10, 13, 16, 17}) {
    SCOPED_TRACE(nOrder);
    const int64_t n = int64_t{1} << nOrder;
    const std::vector<float> x = RandomSignal(n, 400 + nOrder);
    const std::vector<Complex> ref = FftwDouble(x, true);
    const tFftSpec* pSpec = Spec(nOrder);
    // The input is put in bit-reversed order so that the member's result is in natural order; y
    // and split start equal.
    std::vector<float> y = BitReversed(x, nOrder), split = y;
    ASSERT_EQ(dsp_l2::FftInverseBitReversed(y.data(), pSpec, 1), DSP_STATUS_OK);
    EXPECT_MATCHES(y, ref);
    ASSERT_EQ(dsp_l2::FftInverseBitReversed(split.data(), pSpec, 0), DSP_STATUS_OK);
    // The last argument picks the output layout: 1 is interleaved, 0 the split layout. After
    // re-interleaving, the two must agree bit for bit.
    EXPECT_EQ(FromSplitLayout(split.data(), n), y);
  }
}

TEST_F(FftVariants, SplitFusedBothDirections) {
  // Orders as small as 0 and 2 are accepted here, while order 18 is refused.
  for (int nOrder : {0, 2, 3, 5, 6, 7, 9, 12, 16, 17}) {
    SCOPED_TRACE(nOrder);
    const std::vector<float> x = RandomSignal(int64_t{1} << nOrder, 500 + nOrder);
    std::vector<float> re, im;
    ToArrays(x, &re, &im);
    const tFftSpec* pSpec = Spec(nOrder);
    for (bool bInverse : {false, true}) {
      std::vector<float> outRe(re.size()), outIm(im.size());
      // Both directions share one signature, so the member is chosen through a function pointer;
      // the outputs are arrays separate from the inputs.
      auto fn = bInverse ? dsp_l2::FftSplitFusedInverse : dsp_l2::FftSplitFusedForward;
      ASSERT_EQ(fn(re.data(), im.data(), outRe.data(), outIm.data(), pSpec, nullptr), DSP_STATUS_OK);
      EXPECT_MATCHES(FromArrays(outRe, outIm), FftwDouble(x, bInverse)) << (bInverse ? "inverse" : "forward");
    }
  }
}

TEST_F(FftVariants, SplitBitReversedBothDirectionsInPlace) {
  for (int nOrder : {6, 8, 11, 17}) {
    SCOPED_TRACE(nOrder);
    const std::vector<float> x = RandomSignal(int64_t{1} << nOrder, 600 + nOrder);
    const tFftSpec* pSpec = Spec(nOrder);
    for (bool bInverse : {false, true}) {
      std::vector<float> re, im;
      // The bit-reversed input is split into separate arrays, which the member overwrites with the
      // natural-order result.
      ToArrays(BitReversed(x, nOrder), &re, &im);
      auto fn = bInverse ? dsp_l2::FftSplitBitReversedInverse : dsp_l2::FftSplitBitReversedForward;
      ASSERT_EQ(fn(re.data(), im.data(), pSpec, nullptr), DSP_STATUS_OK);
      EXPECT_MATCHES(FromArrays(re, im), FftwDouble(x, bInverse)) << (bInverse ? "inverse" : "forward");
    }
  }
}

// The quarter-wise transforms leave in each eighth r the transform of length N/8 of
// x(8l + rev3(r)); the last radix-8 pass makes the whole transform of them.
TEST_F(FftVariants, QuarterWiseThenLastRadix8) {
  for (int nOrder : {7, 8, 9, 10, 12, 15, 17}) {
    SCOPED_TRACE(nOrder);
    // nEighth is N/8: 16 at order 7 and 16384 at order 17.
    const int64_t n = int64_t{1} << nOrder, nEighth = n / 8;
    const std::vector<float> x = RandomSignal(n, 700 + nOrder);
    std::vector<float> re, im;
    ToArrays(x, &re, &im);
    const tFftSpec* pSpec = Spec(nOrder);
    for (bool bInverse : {false, true}) {
      const std::vector<Complex> ref = FftwDouble(x, bInverse);
      for (bool bSplitSource : {false, true}) {
        SCOPED_TRACE(std::string(bInverse ? "inverse" : "forward") + (bSplitSource ? ", split source" : ""));
        std::vector<float> split(2 * n);
        // The source is either separate arrays or interleaved values; both write the eighths into
        // split, in the split layout.
        const DSP_STATUS status =
            bSplitSource ? (bInverse ? dsp_l2::FftQuarterSplitInverse : dsp_l2::FftQuarterSplitForward)(
                               re.data(), im.data(), split.data(), pSpec)
                         : (bInverse ? dsp_l2::FftQuarterFusedInverse : dsp_l2::FftQuarterFusedForward)(
                               x.data(), split.data(), pSpec);
        ASSERT_EQ(status, DSP_STATUS_OK);
        const std::vector<float> eighths = FromSplitLayout(split.data(), n);
        for (int r = 0; r < 8; ++r) {
          std::vector<float> part(2 * nEighth);
          // Eighth r holds the residue rev3(r): eighth 1 holds the transform of x4, x12, x20 and
          // so on, eighth 4 that of x1, x9, x17.
          const int residue = Reverse(r, 3);
          for (int64_t l = 0; l < nEighth; ++l) {
            part[2 * l] = x[2 * (8 * l + residue)], part[2 * l + 1] = x[2 * (8 * l + residue) + 1];
          }
          // After the whole buffer is re-interleaved, eighth r starts 2 x r x nEighth floats in.
          EXPECT_LT(RelativeL2(eighths.data() + 2 * r * nEighth, FftwDouble(part, bInverse)), 1e-6) << "eighth " << r;
        }
        // Both last-pass members read the same split buffer: y takes the interleaved result, yRe
        // and yIm the separate arrays.
        std::vector<float> y(2 * n), yRe(n), yIm(n);
        ASSERT_EQ((bInverse ? dsp_l2::FftLastRadix8ToInterleavedInverse : dsp_l2::FftLastRadix8ToInterleavedForward)(
                      split.data(), y.data(), pSpec),
                  DSP_STATUS_OK);
        EXPECT_MATCHES(y, ref);
        ASSERT_EQ((bInverse ? dsp_l2::FftLastRadix8ToSplitInverse : dsp_l2::FftLastRadix8ToSplitForward)(
                      split.data(), yRe.data(), yIm.data(), pSpec),
                  DSP_STATUS_OK);
        // The separate-array output, re-interleaved, must equal the interleaved output bit for
        // bit.
        EXPECT_EQ(FromArrays(yRe, yIm), y);
      }
    }
  }
}

// A column pass of radix R combines R transforms of length M, the one of residue rev(t) at
// offset t x span, into the transform of length R M; three such groups in a row.
TEST_F(FftVariants, ColumnPassesCombineSubTransforms) {
  using Pass = DSP_STATUS (*)(const float*, float*, int32_t, int32_t, const float*);
  // Each case pairs a member with its radix and direction, called with source, destination, span,
  // group count and twiddles.
  struct PassCase {
    int nRadix;
    bool bInverse;
    Pass pfn;
  };
  const PassCase cases[] = {{2, false, dsp_l2::FftColumnRadix2}, {2, true, dsp_l2::FftColumnRadix2Inverse},
                            {4, false, dsp_l2::FftColumnRadix4}, {4, true, dsp_l2::FftColumnRadix4Inverse},
                            {8, false, dsp_l2::FftColumnRadix8}, {8, true, dsp_l2::FftColumnRadix8Inverse}};
  constexpr int kSpan = 64, kGroups = 3;
  for (const PassCase& c : cases) {
    SCOPED_TRACE("radix " + std::to_string(c.nRadix) + (c.bInverse ? " inverse" : ""));
    const int n = c.nRadix * kSpan, nBits = c.nRadix == 2 ? 1 : c.nRadix == 4 ? 2 : 3;
    std::vector<float> tw;  // per block of four positions: cos, then -sin, of each multiple r
    // The table holds span/4 blocks of (R - 1) x 8 floats, with angles 2 pi r j/n for n = R x
    // span; at radix 8 that is 16 blocks of 56 floats, 896 in all.
    for (int j0 = 0; j0 < kSpan; j0 += 4) {
      for (int r = 1; r < c.nRadix; ++r) {
        for (int j = j0; j < j0 + 4; ++j) tw.push_back(static_cast<float>(std::cos(2 * M_PI * r * j / n)));
        for (int j = j0; j < j0 + 4; ++j) tw.push_back(static_cast<float>(-std::sin(2 * M_PI * r * j / n)));
      }
    }
    // Each group holds n values in the split layout. Within group g, sub-transform t starts t x
    // kSpan values in and is the transform of x(R l + rev(t)).
    std::vector<float> in(2 * n * kGroups);
    std::vector<std::vector<Complex>> refs;
    for (int g = 0; g < kGroups; ++g) {
      const std::vector<float> x = RandomSignal(n, 800 + 10 * g + c.nRadix);
      refs.push_back(FftwDouble(x, c.bInverse));
      for (int t = 0; t < c.nRadix; ++t) {
        std::vector<float> part(2 * kSpan);
        const int residue = Reverse(t, nBits);
        for (int l = 0; l < kSpan; ++l) part[2 * l] = x[2 * (c.nRadix * l + residue)], part[2 * l + 1] = x[2 * (c.nRadix * l + residue) + 1];
        const std::vector<Complex> sub = FftwDouble(part, c.bInverse);
        for (int j = 0; j < kSpan; ++j) {
          // The float offset of value j is 2 x (g x n + t x kSpan) for the group and
          // sub-transform, plus 8 per block of four. At radix 4 with g = 1, t = 2, j = 5: 2 x (256
          // + 128) + 8 = 776, so the real part is at 777 and the imaginary at 781.
          float* pBlock = in.data() + 2 * (g * n + t * kSpan) + 8 * (j / 4);
          pBlock[j % 4] = static_cast<float>(sub[j].real());
          pBlock[4 + j % 4] = static_cast<float>(sub[j].imag());
        }
      }
    }
    std::vector<float> out(in.size()), inPlace = in;
    ASSERT_EQ(c.pfn(in.data(), out.data(), kSpan, kGroups, tw.data()), DSP_STATUS_OK);
    // The pass must allow src == dst and give the same bits as out of place.
    ASSERT_EQ(c.pfn(inPlace.data(), inPlace.data(), kSpan, kGroups, tw.data()), DSP_STATUS_OK);
    EXPECT_EQ(inPlace, out);
    for (int g = 0; g < kGroups; ++g) {
      EXPECT_LT(RelativeL2(FromSplitLayout(out.data() + 2 * g * n, n).data(), refs[g]), 1e-6) << "group " << g;
    }
    // A span of 6 and a group count of 0 are both refused.
    EXPECT_EQ(c.pfn(in.data(), out.data(), 6, 1, tw.data()), DSP_STATUS_BAD_SIZE);
    EXPECT_EQ(c.pfn(in.data(), out.data(), kSpan, 0, tw.data()), DSP_STATUS_BAD_SIZE);
    // More values than the largest transform holds, also where the count overflows 32 bits:
    // refused before anything is read.
    EXPECT_EQ(c.pfn(in.data(), out.data(), 1 << 20, (1 << 27) / (c.nRadix << 19), tw.data()), DSP_STATUS_BAD_SIZE);
    // The line above makes R x span x groups = 2^28 for every radix (128 groups at radix 2, 32 at
    // radix 8), twice order 27's 2^27. This line asks for R x 2^30 values, 2^31 at radix 2, beyond
    // int32_t. in is far smaller than either count, so the size check must come before any read.
    EXPECT_EQ(c.pfn(in.data(), out.data(), 1 << 20, 1 << 10, tw.data()), DSP_STATUS_BAD_SIZE);
    EXPECT_EQ(c.pfn(in.data(), out.data(), kSpan, 1, nullptr), DSP_STATUS_NULL_POINTER);
  }
}

TEST_F(FftVariants, SplitGatherAndScatterColumns) {
  // Three rows of stride 20 are used, with eight columns taken from column 4, so columns 0 to 3
  // and 12 to 19 of each row stay outside.
  constexpr int kStride = 20, kRows = 3, kColumns = 8, kFirst = 4;
  std::vector<float> re(kStride * kRows), im(kStride * kRows);
  // Every real and imaginary value differs from all others, so a misplaced copy shows.
  for (size_t i = 0; i < re.size(); ++i) re[i] = static_cast<float>(i), im[i] = -static_cast<float>(i) - 0.5f;
  std::vector<float> work(2 * kRows * kColumns);
  ASSERT_EQ(dsp_l2::FftGatherColumnsSplit(re.data() + kFirst, im.data() + kFirst, work.data(), kStride, kRows, kColumns),
            DSP_STATUS_OK);
  // The gathered values are row-major in the split layout: row r, column c lands at r x 8 + c.
  const std::vector<float> got = FromSplitLayout(work.data(), kRows * kColumns);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      EXPECT_EQ(got[2 * (r * kColumns + c)], re[r * kStride + kFirst + c]);
      EXPECT_EQ(got[2 * (r * kColumns + c) + 1], im[r * kStride + kFirst + c]);
    }
  }
  std::vector<float> backRe(re.size(), 0.0f), backIm(im.size(), 0.0f);
  ASSERT_EQ(dsp_l2::FftScatterColumnsSplit(backRe.data() + kFirst, backIm.data() + kFirst, work.data(), kStride, kRows,
                                           kColumns),
            DSP_STATUS_OK);
  for (int i = 0; i < kStride * kRows; ++i) {
    // Scattering writes only columns 4 to 11 of each row, and the rest stay 0.
    const bool bCopied = i % kStride >= kFirst && i % kStride < kFirst + kColumns;
    EXPECT_EQ(backRe[i], bCopied ? re[i] : 0.0f) << i;
    EXPECT_EQ(backIm[i], bCopied ? im[i] : 0.0f) << i;
  }
  // Six columns are refused where eight were accepted above.
  EXPECT_EQ(dsp_l2::FftGatherColumnsSplit(re.data(), im.data(), work.data(), kStride, kRows, 6), DSP_STATUS_BAD_SIZE);
  EXPECT_EQ(dsp_l2::FftScatterColumnsSplit(nullptr, im.data(), work.data(), kStride, kRows, 8), DSP_STATUS_NULL_POINTER);
}

// Each element a distinct bit pattern, NaNs with payloads among them: a permutation that looked at
// the values (or loaded them as floats) could change them.
template <class E>
std::vector<E> DistinctElements(int64_t n) {
  std::vector<E> v(n);
  for (int64_t i = 0; i < n; ++i) {
    uint8_t bytes[sizeof(E)];
    // The low bytes vary with index and byte position; the top two bytes are then set for the NaN
    // bits and the low bytes overwritten with the index.
    for (size_t b = 0; b < sizeof(E); ++b) bytes[b] = static_cast<uint8_t>((i * 131 + b * 29) ^ (i >> (b % 3 * 8)));
    bytes[sizeof(E) - 1] = i % 2 ? 0x7F : 0xFF;  // the top byte of a NaN, either sign
    bytes[sizeof(E) - 2] |= 0xF0;
    std::memcpy(&v[i], bytes, sizeof(E));
    // Floats get the index in 2 bytes, enough for order 15's 32768 elements; wider elements get 4
    // bytes.
    std::memcpy(reinterpret_cast<uint8_t*>(&v[i]), &i, sizeof(E) >= 8 ? 4 : 2);  // the index keeps them distinct
  }
  return v;
}

template <class E>
void CheckPermutation(const char* szName, int nOrder, const std::vector<E>& src,
                      const std::function<DSP_STATUS(const E*, E*)>& run) {
  // Counts the mismatches, so a wrong permutation gives one failure carrying the count instead of
  // one failure per element.
  const int64_t n = int64_t{1} << nOrder;
  std::vector<E> dst(n);
  ASSERT_EQ(run(src.data(), dst.data()), DSP_STATUS_OK) << szName << " order " << nOrder;
  int nWrong = 0;
  // memcmp compares bytes, so NaNs are compared by their bits, where a float comparison would find
  // every NaN unequal.
  for (int64_t i = 0; i < n; ++i) nWrong += std::memcmp(&dst[Reverse(i, nOrder)], &src[i], sizeof(E)) != 0;
  EXPECT_EQ(nWrong, 0) << szName << " order " << nOrder;
}

template <class E>
void CheckWidth(const char* szWidth, DSP_STATUS (*pfnQuarterInPlace)(E*, int32_t, const int32_t*),
                DSP_STATUS (*pfnQuarterCopy)(const E*, E*, int32_t, const int32_t*),
                DSP_STATUS (*pfnSwapInPlace)(E*, int32_t, const int32_t*),
                DSP_STATUS (*pfnSwapCopy)(const E*, E*, int32_t, const int32_t*)) {
  SCOPED_TRACE(szWidth);
  for (int nOrder : {0, 1, 2, 3, 4, 6, 9, 12, 15}) {
    const int64_t n = int64_t{1} << nOrder;
    const std::vector<E> src = DistinctElements<E>(n);
    // Table and list get n/4 + 8 entries each. The swap list is built only from order 2; below
    // that it stays zeros.
    std::vector<int32_t> table(n / 4 + 8), list(n / 4 + 8);
    FftBuildBitReverseTable(nOrder, table.data());
    if (nOrder >= 2) FftBuildSwapList(nOrder, list.data());
    auto inPlace = [&](auto pfn, const int32_t* pTable) {
      // The in-place wrapper copies src into dst and permutes dst. The inner lambdas capture by
      // value, since pfn and pTable are parameters of the outer lambda and end with its call.
      return [=](const E* pSrc, E* pDst) {
        std::memcpy(pDst, pSrc, n * sizeof(E));
        return pfn(pDst, nOrder, pTable);
      };
    };
    auto copy = [&](auto pfn, const int32_t* pTable) {
      return [=](const E* pSrc, E* pDst) { return pfn(pSrc, pDst, nOrder, pTable); };
    };
    CheckPermutation<E>("quarter table, in place", nOrder, src, inPlace(pfnQuarterInPlace, table.data()));
    CheckPermutation<E>("quarter table, copy", nOrder, src, copy(pfnQuarterCopy, table.data()));
    CheckPermutation<E>("swap list, in place", nOrder, src, inPlace(pfnSwapInPlace, list.data()));
    // The 16-byte width has no swapping copy and passes nullptr, so that check is skipped.
    if (pfnSwapCopy != nullptr) CheckPermutation<E>("swap list, copy", nOrder, src, copy(pfnSwapCopy, list.data()));
  }
}

TEST_F(FftVariants, BitReversalsMoveEveryElementToItsReversedIndexUntouched) {
  CheckWidth<float>("4 bytes", dsp_l2::FftBitReverseInPlace32, dsp_l2::FftBitReverseCopy32,
                    dsp_l2::FftBitReverseSwapInPlace32, dsp_l2::FftBitReverseSwapCopy32);
  CheckWidth<double>("8 bytes", dsp_l2::FftBitReverseInPlace64, dsp_l2::FftBitReverseCopy64,
                     dsp_l2::FftBitReverseSwapInPlace64, dsp_l2::FftBitReverseSwapCopy64);
  CheckWidth<Dsp64fc>("16 bytes", dsp_l2::FftBitReverseInPlace128, dsp_l2::FftBitReverseCopy128,
                      dsp_l2::FftBitReverseSwapInPlace128, nullptr);
  float f[4];
  // Null arguments are checked before the order: order 28 with a null table gives
  // DSP_STATUS_NULL_POINTER.
  EXPECT_EQ(dsp_l2::FftBitReverseSwapCopy32(nullptr, f, 2, nullptr), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(dsp_l2::FftBitReverseInPlace32(f, 28, nullptr), DSP_STATUS_NULL_POINTER);
  int32_t table[2] = {0, 0};
  // With a table present, order 28 is refused as an order.
  EXPECT_EQ(dsp_l2::FftBitReverseInPlace32(f, 28, table), DSP_STATUS_BAD_FFT_ORDER);
}

// The tables of the tiled permutation as the blocked transform's set-up holds them.
TEST_F(FftVariants, TileTableAndSwapListContent) {
  const tFftSpec* pSpec = Spec(19);
  const int32_t* pTable = pSpec->pBitRevTable;
  // At order 19 the table starts with 128 entries of 64 x rev7(t), e.g. t = 1 gives 64 x 64 =
  // 4096.
  for (int t = 0; t < 128; ++t) EXPECT_EQ(pTable[t], 64 * Reverse(t, 7)) << t;
  // The swap list starts right after the 128 tile entries.
  const int32_t* pList = pTable + 128;
  int nAt = 0;
  // The list holds pairs (4k, 4 rev10(k)) for each k below its reversal, in increasing k. Of the
  // 1023 values from 1, 31 equal their reversal, leaving 992, half of which come first in their
  // pair.
  for (int k = 1; k < 1024; ++k) {
    const int c = Reverse(k, 10);
    if (k >= c) continue;
    EXPECT_EQ(pList[nAt], 4 * k);
    EXPECT_EQ(pList[nAt + 1], 4 * c);
    nAt += 2;
  }
  EXPECT_EQ(nAt, 992);  // 496 pairs
  EXPECT_EQ(pList[nAt], 0);
  int nTop = 1023;
  // The self-reversed groups fill the list from entry 1023 downward in increasing k, so the
  // largest ends at entry 993.
  for (int k = 1; k < 1024; ++k) {
    if (Reverse(k, 10) != k) continue;
    EXPECT_EQ(pList[nTop], 4 * k) << k;
    --nTop;
  }
  EXPECT_EQ(nTop, 992);  // the 31 groups that are their own partners follow the 0 directly
  // Entry 1024, past the list, is 0.
  EXPECT_EQ(pList[1024], 0);
}

TEST_F(FftVariants, CombineRadix2BlocksMatchesFftwOfTheWhole) {
  constexpr int kCount = 8, kLen = 128, kN = kCount * kLen;
  const std::vector<float> x = RandomSignal(kN, 900);
  // The twiddles are N/2 interleaved values e^(-2 pi i t/N).
  std::vector<float> tw(kN);  // N/2 complex values
  for (int t = 0; t < kN / 2; ++t) {
    tw[2 * t] = static_cast<float>(std::cos(2 * M_PI * t / kN));
    tw[2 * t + 1] = static_cast<float>(-std::sin(2 * M_PI * t / kN));
  }
  std::vector<float> blocks(2 * kN);
  for (int b = 0; b < kCount; ++b) {
    std::vector<float> part(2 * kLen);
    // Block b holds the forward transform of x(8 l + rev3(b)), interleaved rather than in the
    // split layout.
    const int residue = Reverse(b, 3);
    for (int l = 0; l < kLen; ++l) part[2 * l] = x[2 * (kCount * l + residue)], part[2 * l + 1] = x[2 * (kCount * l + residue) + 1];
    const std::vector<Complex> sub = FftwDouble(part);
    for (int j = 0; j < kLen; ++j) {
      blocks[2 * (b * kLen + j)] = static_cast<float>(sub[j].real());
      blocks[2 * (b * kLen + j) + 1] = static_cast<float>(sub[j].imag());
    }
  }
  const std::vector<Complex> ref = FftwDouble(x);
  // The chunk size must not change the result: 1024 and 256 divide N, while 100 does not.
  for (int nChunk : {1024, 256, 100}) {
    std::vector<float> y = blocks;
    ASSERT_EQ(dsp_l2::FftCombineRadix2Blocks(y.data(), kCount, kLen, tw.data(), nChunk), DSP_STATUS_OK);
    EXPECT_MATCHES(y, ref) << "chunk " << nChunk;
  }
  std::vector<float> one = blocks;
  ASSERT_EQ(dsp_l2::FftCombineRadix2Blocks(one.data(), 1, kN, tw.data(), 256), DSP_STATUS_OK);
  EXPECT_EQ(one, blocks);  // one block: nothing to combine
  // Six blocks are refused, as are a chunk of 0 and null twiddles.
  EXPECT_EQ(dsp_l2::FftCombineRadix2Blocks(one.data(), 6, kLen, tw.data(), 256), DSP_STATUS_BAD_SIZE);
  EXPECT_EQ(dsp_l2::FftCombineRadix2Blocks(one.data(), kCount, kLen, tw.data(), 0), DSP_STATUS_BAD_SIZE);
  EXPECT_EQ(dsp_l2::FftCombineRadix2Blocks(one.data(), kCount, kLen, nullptr, 256), DSP_STATUS_NULL_POINTER);
}

TEST_F(FftVariants, MembersCheckTheirSetUpAndOrder) {
  // All zeros; each call below is refused before any transform.
  float data[2 * 256] = {}, re[256] = {}, im[256] = {};
  EXPECT_EQ(dsp_l2::FftInverseFused(data, data, nullptr, nullptr), DSP_STATUS_NULL_POINTER);
  // Each Spec made here is freed by TearDown.
  EXPECT_EQ(dsp_l2::FftInverseFused(nullptr, data, Spec(4), nullptr), DSP_STATUS_NULL_POINTER);
  // The refused orders lie outside the ranges that the tests above use for these members.
  EXPECT_EQ(dsp_l2::FftInverseBitReversed(data, Spec(5), 1), DSP_STATUS_BAD_FFT_ORDER);
  EXPECT_EQ(dsp_l2::FftSplitBitReversedForward(re, im, Spec(4), nullptr), DSP_STATUS_BAD_FFT_ORDER);
  EXPECT_EQ(dsp_l2::FftQuarterFusedForward(data, data, Spec(6)), DSP_STATUS_BAD_FFT_ORDER);
  EXPECT_EQ(dsp_l2::FftLastRadix8ToSplitInverse(data, re, im, Spec(18)), DSP_STATUS_BAD_FFT_ORDER);
  EXPECT_EQ(dsp_l2::FftSplitFusedForward(re, im, re, im, Spec(18), nullptr), DSP_STATUS_BAD_FFT_ORDER);
  tFftSpec* pDead = nullptr;
  ASSERT_EQ(DspFftInitAlloc(&pDead, 8, FFT_NORM_NONE, 0), DSP_STATUS_OK);
  // The copy of a live record is taken before the free. With its iId set to 0, the members refuse
  // it as a dead context.
  tFftSpec copy = *pDead;
  DspFftFree(pDead);
  copy.iId = 0;
  EXPECT_EQ(dsp_l2::FftSplitFusedInverse(re, im, re, im, &copy, nullptr), DSP_STATUS_WRONG_CONTEXT);
  EXPECT_EQ(dsp_l2::FftQuarterSplitInverse(re, im, data, &copy), DSP_STATUS_WRONG_CONTEXT);
}

}  // namespace
