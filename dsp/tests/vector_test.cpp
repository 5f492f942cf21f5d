// Float vector operations and the aligned allocator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "dsp/iir_kernels.h"
#include "dsp/malloc_allocator.h"
#include "dsp/tests/level_test_util.h"

namespace {

// The two overloads move a bit pattern between float and uint32_t unchanged, so checks can compare
// results as bits: NaN payloads and the sign of zero count, and NaN compares equal to itself.
float Bits(uint32_t u) { return __builtin_bit_cast(float, u); }
uint32_t Bits(float f) { return __builtin_bit_cast(uint32_t, f); }

// Reads and writes floats at any byte offset.
float Get(const uint8_t* p, int i) {
  float f;
  // memcpy reads the float wherever it lies, even off a 4-byte boundary; i counts floats, so float
  // i starts at byte 4 * i.
  std::memcpy(&f, p + 4 * i, 4);
  return f;
}

// One operation: how to call it and what every element must become.
struct VectorOp {
  const char* szName;
  // Only Add reads b; the other wrappers ignore it, and Zero ignores a as well.
  std::function<DSP_STATUS(const float* a, const float* b, float* d, int n)> call;
  // Computed in float, so each kernel element must match this expression bit for bit.
  std::function<float(float a, float b, float d)> element;  // d is the destination's old value
};

// About 1.1458; because products by it round, MulC and AddProductC show whether the kernel rounds
// the way the reference lambda does.
const float kC = 0.8125f + 1.0f / 3.0f;  // not exactly representable: products round

// A function-local static: built on first call and shared by every test in this file, in this
// order.
const std::vector<VectorOp>& Ops() {
  static const std::vector<VectorOp> ops = {
      {"Abs", [](const float* a, const float*, float* d, int n) { return DspAbs(a, d, n); },
       [](float a, float, float) { return Bits(Bits(a) & 0x7FFFFFFFu); }},
      {"Copy", [](const float* a, const float*, float* d, int n) { return DspCopy(a, d, n); },
       [](float a, float, float) { return a; }},
      {"Zero", [](const float*, const float*, float* d, int n) { return DspZero(d, n); },
       [](float, float, float) { return 0.0f; }},
      {"MulC", [](const float* a, const float*, float* d, int n) { return DspMulC(a, kC, d, n); },
       [](float a, float, float) { return a * kC; }},
      {"AddInPlace", [](const float* a, const float*, float* d, int n) { return DspAddInPlace(a, d, n); },
       [](float a, float, float d) { return d + a; }},
      {"Add", [](const float* a, const float* b, float* d, int n) { return DspAdd(a, b, d, n); },
       [](float a, float b, float) { return a + b; }},
      {"AddProductC", [](const float* a, const float*, float* d, int n) { return DspAddProductC(a, kC, d, n); },
       [](float a, float, float d) { return d + a * kC; }},
  };
  return ops;
}

// Parameterised fixture; the instantiation at the end of the namespace runs each TEST_P once per
// level it supplies.
class VectorOps : public AtEachLevel {};

// Every operation, every byte misalignment of source and destination and lengths around the
// vector widths: each element exactly its single rounding(s), nothing written beyond the end.
TEST_P(VectorOps, MatchEveryElementAtEveryAlignmentAndLength) {
  // The longest length equals kMax, which sizes the buffers.
  const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 63, 64, 65, 129, 1000};
  // kGuard bytes on each side of the destination are checked for stray writes.
  constexpr int kMax = 1000, kGuard = 64;
  // A fixed seed keeps the data, and so any failure, the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  // 4 * 1000 + 2 * 64 + 16 = 4144 bytes: the longest run, a guard at each end and up to 15 bytes
  // of offset. The last checked byte is at 64 + 15 + 4000 + 63 = 4142.
  constexpr size_t kBytes = 4 * kMax + 2 * kGuard + 16;
  std::vector<uint8_t> a(kBytes), b(kBytes), d(kBytes), d0(kBytes);
  auto fill = [&](std::vector<uint8_t>& v) {
    // Fills whole floats across the buffer; 4144 is a multiple of 4, so every byte is set.
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
      const float f = dist(rng);
      std::memcpy(&v[i], &f, 4);
    }
  };
  fill(a);
  fill(b);
  // d0 is the untouched destination image; each case starts from it and compares against it.
  fill(d0);
  for (const VectorOp& op : Ops()) {
    for (int nOffSrc = 0; nOffSrc < 16; ++nOffSrc) {
      for (int nOffDst = 0; nOffDst < 16; ++nOffDst) {
        for (int n : lengths) {
          // Restores both the guards and the old values that AddInPlace and AddProductC read.
          d = d0;
          const uint8_t* pa = a.data() + kGuard + nOffSrc;
          // The second source sits 15 - nOffSrc bytes in, so the two sources usually have
          // different misalignments; at offset 7 both are 7 and 8 bytes in.
          const uint8_t* pb = b.data() + kGuard + (15 - nOffSrc);
          uint8_t* pd = d.data() + kGuard + nOffDst;
          ASSERT_EQ(op.call(reinterpret_cast<const float*>(pa), reinterpret_cast<const float*>(pb),
                            reinterpret_cast<float*>(pd), n),
                    DSP_STATUS_OK);
          for (int i = 0; i < n; ++i) {
            // The old destination value comes from d0 at the same offset, since d now holds the
            // result.
            const float want = op.element(Get(pa, i), Get(pb, i), Get(d0.data() + kGuard + nOffDst, i));
            ASSERT_EQ(Bits(Get(pd, i)), Bits(want)) << op.szName << " n=" << n << " i=" << i << " src+" << nOffSrc
                                                    << " dst+" << nOffDst;
          }
          // The kGuard + nOffDst bytes before the destination's first element must be unchanged.
          ASSERT_EQ(std::memcmp(d.data(), d0.data(), kGuard + nOffDst), 0) << op.szName;
          // pd - d.data() is kGuard + nOffDst, so this compares the kGuard bytes just past element
          // n - 1 with the same bytes of d0.
          ASSERT_EQ(std::memcmp(pd + 4 * n, d0.data() + (pd - d.data()) + 4 * n, kGuard), 0) << op.szName;
        }
      }
    }
  }
}

// Null pointers first (-8), then the length (-6); nothing written either way.
TEST_P(VectorOps, CheckPointersThenLengthAndWriteNothing) {
  float src[4] = {1, 2, 3, 4};
  float dst[4] = {5, 6, 7, 8};
  // A separate copy of dst's starting values, to prove that no failing call wrote to dst.
  const float kOld[4] = {5, 6, 7, 8};
  for (const VectorOp& op : Ops()) {
    SCOPED_TRACE(op.szName);
    // Zero has no source to check, and only Add checks a second source.
    const bool bUsesSrc = std::string(op.szName) != "Zero";
    const bool bUsesSecond = std::string(op.szName) == "Add";
    if (bUsesSrc) {
      EXPECT_EQ(op.call(nullptr, src, dst, 4), DSP_STATUS_NULL_POINTER);
      // With n = 0 the answer is still NULL_POINTER: the pointers are checked before the length.
      EXPECT_EQ(op.call(nullptr, src, dst, 0), DSP_STATUS_NULL_POINTER);
    }
    if (bUsesSecond) {
      EXPECT_EQ(op.call(src, nullptr, dst, 4), DSP_STATUS_NULL_POINTER);
    }
    EXPECT_EQ(op.call(src, src, nullptr, 4), DSP_STATUS_NULL_POINTER);
    // A null destination with a negative length also reports the pointer first.
    EXPECT_EQ(op.call(src, src, nullptr, -1), DSP_STATUS_NULL_POINTER);
    // Zero and negative lengths are both refused.
    EXPECT_EQ(op.call(src, src, dst, 0), DSP_STATUS_BAD_SIZE);
    EXPECT_EQ(op.call(src, src, dst, -5), DSP_STATUS_BAD_SIZE);
    EXPECT_EQ(std::memcmp(dst, kOld, sizeof dst), 0);
  }
}

TEST_P(VectorOps, SpecialValuesAndInPlaceUse) {
  const float kInf = std::numeric_limits<float>::infinity();
  // Bit patterns chosen for their names; Abs and MulC by 1.0 are expected to pass them through as
  // bits.
  const float kSnan = Bits(0x7F800123u), kNegNan = Bits(0xFFC00042u);
  std::vector<float> src = {1.5f, -0.0f, kInf, -kInf, kSnan, kNegNan, -3.0f, 7.0f, 0.25f, -2.0f, 9.0f, -1.0f, 4.0f};
  const int n = static_cast<int>(src.size());
  std::vector<float> dst(n);

  ASSERT_EQ(DspMulC(src.data(), 1.0f, dst.data(), n), DSP_STATUS_OK);  // a bit-exact copy, NaN payloads too
  EXPECT_EQ(std::memcmp(src.data(), dst.data(), 4 * n), 0);
  ASSERT_EQ(DspMulC(src.data(), -0.0f, dst.data(), n), DSP_STATUS_OK);  // +0.0 even from inf and NaN
  for (float f : dst) EXPECT_EQ(Bits(f), 0u);
  ASSERT_EQ(DspAbs(src.data(), dst.data(), n), DSP_STATUS_OK);
  EXPECT_EQ(Bits(dst[1]), 0u);
  // Abs clears only bit 31: 0xFFC00042 & 0x7FFFFFFF is 0x7FC00042, so the payload survives.
  EXPECT_EQ(Bits(dst[5]), 0x7FC00042u);

  std::vector<float> inPlace = src;
  // Source and destination are the same buffer.
  ASSERT_EQ(DspMulC(inPlace.data(), 1.0f, inPlace.data(), n), DSP_STATUS_OK);
  EXPECT_EQ(std::memcmp(src.data(), inPlace.data(), 4 * n), 0);
  ASSERT_EQ(DspAbs(inPlace.data(), inPlace.data(), n), DSP_STATUS_OK);
  // dst still holds the out-of-place Abs result, so the in-place Abs must equal it.
  EXPECT_EQ(std::memcmp(inPlace.data(), dst.data(), 4 * n), 0);
  std::vector<float> sum(n), twice = src;
  ASSERT_EQ(DspAdd(src.data(), src.data(), sum.data(), n), DSP_STATUS_OK);
  ASSERT_EQ(DspAdd(twice.data(), src.data(), twice.data(), n), DSP_STATUS_OK);  // destination = first source
  // Aliasing the destination with the first source must give the same sums as separate buffers.
  EXPECT_EQ(std::memcmp(sum.data(), twice.data(), 4 * n), 0);
}

// Runs every VectorOps test at each level.
INSTANTIATE_AT_EACH_LEVEL(VectorOps);

TEST(DspMalloc, AlignsTo32BytesAndKeepsTheBlockAddressBeforeIt) {
  const tDspMallocCounts before = DspMallocCounts();
  for (int cb : {1, 7, 32, 1000}) {
    void* p = DspMalloc(cb);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    // Each request asks for 40 bytes more than cb, for example 41 for cb = 1.
    EXPECT_EQ(DspMallocCounts().cbLastRequest, static_cast<uint64_t>(cb) + 40);
    // The word just before the returned pointer holds the start of the underlying block.
    void* pBlock = static_cast<void**>(p)[-1];
    // At least 8 bytes lie between block and pointer, room for that stored address; together with
    // the next check, the shift is 8 to 40 bytes.
    EXPECT_GE(static_cast<uint8_t*>(p) - static_cast<uint8_t*>(pBlock), 8);
    EXPECT_LE(static_cast<uint8_t*>(p) + cb, static_cast<uint8_t*>(pBlock) + cb + 40);
    // Writing every requested byte shows that the whole cb bytes after p belong to the block.
    std::memset(p, 0xAB, cb);
    DspFree(p);
  }
  // Null is accepted; it must not count as a free, or the delta of frees would be 5.
  DspFree(nullptr);
  const tDspMallocCounts after = DspMallocCounts();
  EXPECT_EQ(after.nAllocs - before.nAllocs, 4u);
  EXPECT_EQ(after.nFrees - before.nFrees, 4u);
}

TEST(DspMalloc, RefusesNonPositiveCountsWithoutAskingAndSurvivesTheLargestCount) {
  const tDspMallocCounts before = DspMallocCounts();
  EXPECT_EQ(DspMalloc(0), nullptr);
  EXPECT_EQ(DspMalloc(-1), nullptr);
  // Refused counts never reach the underlying allocator, so the last request size is unchanged.
  EXPECT_EQ(DspMallocCounts().cbLastRequest, before.cbLastRequest);
  // Makes the next underlying request fail, so DspMalloc must return null.
  DspMallocFailNext(1);
  EXPECT_EQ(DspMalloc(100), nullptr);
  // The slack is added in 64 bits: the largest count must not wrap into a small request.
  DspMallocFailNext(1);
  EXPECT_EQ(DspMalloc(0x7FFFFFFF), nullptr);
  // 0x7FFFFFFF + 40 is 0x80000027, which would overflow a 32-bit int; the recorded request shows
  // the full 64-bit sum.
  EXPECT_EQ(DspMallocCounts().cbLastRequest, 0x7FFFFFFFull + 40);
  // Neither failed request counts as an allocation.
  EXPECT_EQ(DspMallocCounts().nAllocs, before.nAllocs);
}

}  // namespace

namespace {

// The absolute values of other element types, which the reference build alone holds.
TEST(OtherAbsoluteValues, ClearTheSignAndSaturateTheMostNegative) {
  // The dsp_l2 routines are not tested on a CPU without SSSE3.
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "the reference build needs SSSE3";
  const uint64_t kDoubles[] = {0x8000000000000000, 0x0000000000000000, 0xBFF8000000000000, 0x7FF0000000000000,
                               0xFFF0000000000000, 0xFFF4000000000123, 0x8000000000000001};
  double src[7], dst[7];
  for (int i = 0; i < 7; ++i) src[i] = __builtin_bit_cast(double, kDoubles[i]);
  ASSERT_EQ(dsp_l2::AbsDouble(src, dst, 7), DSP_STATUS_OK);
  // Each expected result is the input pattern with bit 63 cleared, compared as bits.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(__builtin_bit_cast(uint64_t, dst[i]), kDoubles[i] & ~(uint64_t{1} << 63)) << i;

  const int16_t s16[] = {0, 1, -1, 32767, -32767, -32768};
  // -32768 has no positive int16_t, so it saturates to 32767.
  const int16_t w16[] = {0, 1, 1, 32767, 32767, 32767};
  int16_t d16[6];
  ASSERT_EQ(dsp_l2::AbsInt16(s16, d16, 6), DSP_STATUS_OK);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d16[i], w16[i]) << i;
  const int32_t s32[] = {0, -7, 2147483647, -2147483647, INT32_MIN};
  // INT32_MIN likewise saturates to 2147483647.
  const int32_t w32[] = {0, 7, 2147483647, 2147483647, 2147483647};
  int32_t d32[5];
  ASSERT_EQ(dsp_l2::AbsInt32(s32, d32, 5), DSP_STATUS_OK);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d32[i], w32[i]) << i;

  int32_t untouched[1] = {-5};
  EXPECT_EQ(dsp_l2::AbsInt32(nullptr, untouched, 1), DSP_STATUS_NULL_POINTER);
  // The same buffer as source and destination with length 0 is a size error, not a pointer error.
  EXPECT_EQ(dsp_l2::AbsInt32(untouched, untouched, 0), DSP_STATUS_BAD_SIZE);
  EXPECT_EQ(dsp_l2::AbsDouble(src, nullptr, 1), DSP_STATUS_NULL_POINTER);
  EXPECT_EQ(dsp_l2::AbsInt16(s16, d16, -1), DSP_STATUS_BAD_SIZE);
  // None of the failing calls wrote to the buffer.
  EXPECT_EQ(untouched[0], -5);
}

}  // namespace
