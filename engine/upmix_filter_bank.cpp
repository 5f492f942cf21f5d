#include "engine/upmix_filter_bank.h"

#include <emmintrin.h>

#include <cstring>

#include "engine/upmix_dct.h"
#include "engine/upmix_tables.h"

namespace ENGINE_NS {

namespace {

constexpr double kOutputScale = 1.0 / 2147483648.0;  // 2^-31
constexpr int kPhases = 2 * kUpmixSlice;
constexpr int kTapsPerPhase = kUpmixTaps / kPhases;
constexpr int kHalfSlice = kUpmixSlice / 2;

const double* Slot(const double* pHistory, int iSlot) {
  return pHistory + (iSlot % kUpmixHistorySlots) * kUpmixSlice;
}

// The two values at p and p + 1 in the other order.
__m128d LoadReversed(const double* p) {
  const __m128d v = _mm_loadu_pd(p);
  return _mm_shuffle_pd(v, v, 1);
}

// Y(i) = sum over j of w(i + 64j) h(i + 64j) with h oldest first: phase i < 32 reads slice 2j of
// the history, phase 32 + i slice 2j + 1. Eight phases at a time, each in the order of j. Then
// u(i) = Y(i) - Y(31 - i) - Y(32 + i) - Y(63 - i).
void WindowInput(tUpmixAnalysis* p, int iSlot) {
  const double* w = UPMIX_WINDOW;
  const double* slices[kUpmixHistorySlots];  // oldest first
  for (int t = 0; t < kUpmixHistorySlots; ++t) slices[t] = Slot(p->adHistory, iSlot + 1 + t);
  double* y = p->adPartial;
  for (int i = 0; i < kPhases; i += 8) {
    const int half = i / kUpmixSlice, n = i % kUpmixSlice;
    __m128d sums[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
#pragma GCC unroll 8
    for (int j = 0; j < kTapsPerPhase; ++j) {
      const double* h = slices[2 * j + half] + n;
      const double* row = w + i + kPhases * j;
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        sums[q] = _mm_add_pd(sums[q], _mm_mul_pd(_mm_loadu_pd(row + 2 * q), _mm_loadu_pd(h + 2 * q)));
      }
    }
    for (int q = 0; q < 4; ++q) _mm_storeu_pd(y + i + 2 * q, sums[q]);
  }
  for (int i = 0; i < kUpmixSlice; i += 2) {
    const __m128d u = _mm_sub_pd(_mm_loadu_pd(y + i), LoadReversed(y + 30 - i));
    _mm_storeu_pd(p->adFolded + i, _mm_sub_pd(_mm_sub_pd(u, _mm_loadu_pd(y + 32 + i)), LoadReversed(y + 62 - i)));
  }
}

// With S the transformed slices newest first, O(j) += sum over m of (S(j + 64m) - S(31 - j + 64m))
// w(j + 64m) and O(32 + j) -= sum over m of (S(j + 64m) + S(31 - j + 64m)) w(32 + j + 64m). Only
// the mirrored differences D(j) and sums A(j), j < 16, of a slice are ever read, at every even
// age, so each slice is kept as those 32 values: D(0..15), then A(0..15). For j >= 16 the
// differences change sign, and by the window's antisymmetry w(31 - j + 64m) = -w(32 + j + 64(7 - m))
// and w(63 - j + 64m) = -w(j + 64(7 - m)), so every sum reads the window forwards; the signs
// cancel exactly, and each sum keeps the order of m.
void WindowOutput(tUpmixSynthesis* p, int iSlot, const double* pTransformed, double* pSamples) {
  const double* w = UPMIX_WINDOW;
  const double* s = pTransformed;
  double* o = p->adAccumulator;
  double* current = p->adHistory + iSlot * kUpmixSlice;
  for (int j = 0; j < kHalfSlice; j += 2) {
    const __m128d a = _mm_loadu_pd(s + j), b = LoadReversed(s + 30 - j);
    _mm_storeu_pd(current + j, _mm_sub_pd(a, b));
    _mm_storeu_pd(current + kHalfSlice + j, _mm_add_pd(a, b));
  }
  const double* slices[kTapsPerPhase];  // ages 0, 2, .., 14
  for (int m = 0; m < kTapsPerPhase; ++m) slices[m] = Slot(p->adHistory, iSlot + kUpmixHistorySlots - 2 * m);
  for (int j = 0; j < kHalfSlice; j += 2) {
    __m128d front = _mm_setzero_pd(), frontMirror = _mm_setzero_pd();
    __m128d back = _mm_setzero_pd(), backMirror = _mm_setzero_pd();
#pragma GCC unroll 8
    for (int m = 0; m < kTapsPerPhase; ++m) {
      const __m128d d = _mm_loadu_pd(slices[m] + j), a = _mm_loadu_pd(slices[m] + kHalfSlice + j);
      const double* rowM = w + kPhases * m + j;
      const double* rowMirror = w + kPhases * (kTapsPerPhase - 1 - m) + j;
      front = _mm_add_pd(front, _mm_mul_pd(d, _mm_loadu_pd(rowM)));
      frontMirror = _mm_add_pd(frontMirror, _mm_mul_pd(d, _mm_loadu_pd(rowMirror + kUpmixSlice)));
      back = _mm_add_pd(back, _mm_mul_pd(a, _mm_loadu_pd(rowM + kUpmixSlice)));
      backMirror = _mm_add_pd(backMirror, _mm_mul_pd(a, _mm_loadu_pd(rowMirror)));
    }
    // O(j) += front, O(31 - j) += frontMirror, O(32 + j) -= back, O(63 - j) += backMirror.
    _mm_storeu_pd(o + j, _mm_add_pd(_mm_loadu_pd(o + j), front));
    _mm_storeu_pd(o + 30 - j, _mm_add_pd(_mm_loadu_pd(o + 30 - j), _mm_shuffle_pd(frontMirror, frontMirror, 1)));
    _mm_storeu_pd(o + 32 + j, _mm_sub_pd(_mm_loadu_pd(o + 32 + j), back));
    _mm_storeu_pd(o + 62 - j, _mm_add_pd(_mm_loadu_pd(o + 62 - j), _mm_shuffle_pd(backMirror, backMirror, 1)));
  }
  for (int j = 0; j < kUpmixSlice; ++j) pSamples[j] = o[j] * kOutputScale;
  // The second half of the accumulator becomes the first.
  std::memcpy(o, o + kUpmixSlice, kUpmixSlice * sizeof(double));
  std::memset(o + kUpmixSlice, 0, kUpmixSlice * sizeof(double));
}

}  // namespace

void UpmixAppendInput(tUpmixAnalysis* p, int iSlot, const float* pSamples) {
  double* slot = p->adHistory + iSlot * kUpmixSlice;
  for (int n = 0; n < kUpmixSlice; ++n) slot[n] = pSamples[n] * kUpmixInputScale;
}

void UpmixAnalyse(tUpmixAnalysis* pLeft, tUpmixAnalysis* pRight, int iSlot) {
  WindowInput(pLeft, iSlot);
  WindowInput(pRight, iSlot);
  UpmixDctIv32Pair(pLeft->adBand, pRight->adBand, pLeft->adFolded, pRight->adFolded);
}

void UpmixSynthesise(tUpmixSynthesis* const* apOutputs, double* const* apSamples, int n, int iSlot) {
  for (int i = 0; i < n; i += 2) {
    const bool pair = i + 1 < n;
    double transformed[2][kUpmixSlice];
    UpmixDctIv32Pair(transformed[0], transformed[1], apOutputs[i]->adBand, apOutputs[pair ? i + 1 : i]->adBand);
    WindowOutput(apOutputs[i], iSlot, transformed[0], apSamples[i]);
    if (pair) WindowOutput(apOutputs[i + 1], iSlot, transformed[1], apSamples[i + 1]);
  }
}

}  // namespace ENGINE_NS
