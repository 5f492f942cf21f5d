#include "apo/sysfx/dsp/ac3/ac3_exponents.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>

namespace sysfx {

uint8_t Ac3Exponent(double* pCoeff) {
  double x = std::clamp(*pCoeff, -1.0, 0.99999999);
  *pCoeff = x;
  // |x| = m 2^e with m in [0.5, 1) has the biased exponent field e + 1022; zero and subnormals
  // have 0 there and give 24.
  const int biased = static_cast<int>((std::bit_cast<uint64_t>(x) >> 52) & 0x7FF);
  return static_cast<uint8_t>(std::clamp(1022 - biased, 0, 24));
}

// Eight bins at a time as Ac3Exponent takes one: max and min clip as the clamp does (a value equal
// to a limit is that limit), the exponent fields packed to 16 bits and then to bytes.
void ExtractAc3Exponents(double* pCoeff, int nEnd, uint8_t* pExp) {
  const __m128d low = _mm_set1_pd(-1.0), high = _mm_set1_pd(0.99999999);
  const __m128i field = _mm_set1_epi64x(0x7FF);
  auto biased = [&](double* p) {
    const __m128d x = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p), low), high);
    _mm_storeu_pd(p, x);
    // The two fields in the low 32-bit lanes.
    const __m128i e = _mm_and_si128(_mm_srli_epi64(_mm_castpd_si128(x), 52), field);
    return _mm_shuffle_epi32(e, _MM_SHUFFLE(3, 1, 2, 0));
  };
  int k = 0;
  for (; k + 8 <= nEnd; k += 8) {
    const __m128i e0 = _mm_unpacklo_epi64(biased(pCoeff + k), biased(pCoeff + k + 2));
    const __m128i e1 = _mm_unpacklo_epi64(biased(pCoeff + k + 4), biased(pCoeff + k + 6));
    __m128i e = _mm_sub_epi16(_mm_set1_epi16(1022), _mm_packs_epi32(e0, e1));
    e = _mm_min_epi16(_mm_max_epi16(e, _mm_setzero_si128()), _mm_set1_epi16(24));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pExp + k), _mm_packus_epi16(e, e));
  }
  for (; k < nEnd; ++k) pExp[k] = Ac3Exponent(&pCoeff[k]);
}

int GroupAc3Exponents(const int* pDiffPlus2, int nDiffs, uint8_t* pGroups) {
  const int nWhole = nDiffs / 3;
  for (int g = 0; g < nWhole; ++g) {
    const int* d = pDiffPlus2 + 3 * g;
    pGroups[g] = static_cast<uint8_t>(25 * d[0] + 5 * d[1] + d[2]);
  }
  if (nDiffs % 3 == 0) return nWhole;
  int d[3] = {};
  for (int j = 0; j < nDiffs % 3; ++j) d[j] = pDiffPlus2[3 * nWhole + j];
  pGroups[nWhole] = static_cast<uint8_t>(25 * d[0] + 5 * d[1] + d[2]);
  return nWhole + 1;
}

namespace {

// The greatest sequence at or below the count values whose steps lie within -2..+2. Forward,
// f[j] = min(v[j], f[j-1] + 2), which is 2j + the least v[i] - 2i up to j; backward, g[j] =
// min(f[j], g[j+1] + 2), which is the least f[i] + 2i from j on, less 2j. Both running minima go
// eight values at a time in 16-bit lanes (the same integers as the scans, without their chain of a
// step per value).
void LimitSteps(uint8_t* pValue, int count) {
  const __m128i big = _mm_set1_epi16(0x3FFF);
  const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  // Lanes shifted in at the low or the high end filled with big, so that they lower no minimum.
  const __m128i low1 = _mm_setr_epi16(0x3FFF, 0, 0, 0, 0, 0, 0, 0);
  const __m128i low2 = _mm_setr_epi16(0x3FFF, 0x3FFF, 0, 0, 0, 0, 0, 0);
  const __m128i low4 = _mm_setr_epi16(0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF, 0, 0, 0, 0);
  const __m128i high1 = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0x3FFF);
  const __m128i high2 = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0x3FFF, 0x3FFF);
  const __m128i high4 = _mm_setr_epi16(0, 0, 0, 0, 0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF);
  const int nVectors = (count + 7) / 8;
  __m128i x[32];
  __m128i carry = big;
  for (int k = 0; k < nVectors; ++k) {
    const __m128i index = _mm_add_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(8 * k)));
    __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pValue + 8 * k)), _mm_setzero_si128());
    v = _mm_sub_epi16(v, _mm_add_epi16(index, index));
    const __m128i inside = _mm_cmplt_epi16(index, _mm_set1_epi16(static_cast<int16_t>(count)));
    v = _mm_or_si128(_mm_and_si128(inside, v), _mm_andnot_si128(inside, big));
    v = _mm_min_epi16(v, _mm_or_si128(_mm_slli_si128(v, 2), low1));
    v = _mm_min_epi16(v, _mm_or_si128(_mm_slli_si128(v, 4), low2));
    v = _mm_min_epi16(v, _mm_or_si128(_mm_slli_si128(v, 8), low4));
    v = _mm_min_epi16(v, carry);
    carry = _mm_unpackhi_epi64(_mm_shufflehi_epi16(v, 0xFF), _mm_shufflehi_epi16(v, 0xFF));
    // f[i] + 2i = least + 4i; lanes past the end stay big.
    const __m128i four = _mm_slli_epi16(index, 2);
    x[k] = _mm_or_si128(_mm_and_si128(inside, _mm_add_epi16(v, four)), _mm_andnot_si128(inside, big));
  }
  carry = big;
  for (int k = nVectors - 1; k >= 0; --k) {
    const __m128i index = _mm_add_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(8 * k)));
    __m128i v = x[k];
    v = _mm_min_epi16(v, _mm_or_si128(_mm_srli_si128(v, 2), high1));
    v = _mm_min_epi16(v, _mm_or_si128(_mm_srli_si128(v, 4), high2));
    v = _mm_min_epi16(v, _mm_or_si128(_mm_srli_si128(v, 8), high4));
    v = _mm_min_epi16(v, carry);
    carry = _mm_unpacklo_epi64(_mm_shufflelo_epi16(v, 0), _mm_shufflelo_epi16(v, 0));
    v = _mm_sub_epi16(v, _mm_add_epi16(index, index));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pValue + 8 * k), _mm_packus_epi16(v, v));
  }
}

// Bytes throughout (the values stay within 0..26), so that the loops vectorise.
template <int size>
void ApplyStrategy(const uint8_t* pExp, int nEnd, int iStrategy, tAc3Exponents* pOut) {
  const int n = (nEnd - 1) / size;  // values after bin 0
  uint8_t value[256 + 8];  // room for LimitSteps's last eight
  value[0] = std::min<uint8_t>(pExp[0], 15);
  for (int j = 1; j <= n; ++j) {
    uint8_t m = 24;
    for (int i = 0; i < size; ++i) m = std::min(m, pExp[1 + (j - 1) * size + i]);
    value[j] = m;
  }
  LimitSteps(value, n + 1);

  pOut->iStrategy = iStrategy;
  pOut->nFirst = value[0];
  pOut->aExp[0] = value[0];
  for (int j = 1; j <= n; ++j) {
    for (int i = 0; i < size; ++i) pOut->aExp[1 + (j - 1) * size + i] = value[j];
  }
  int diff[256];
  for (int j = 1; j <= n; ++j) diff[j - 1] = value[j] - value[j - 1] + 2;
  pOut->nGroups = GroupAc3Exponents(diff, n, pOut->aGroup);
}

}  // namespace

// The group size a template argument, so that the loops over a group's bins unroll.
void ApplyAc3ExponentStrategy(const uint8_t* pExp, int nEnd, int iStrategy, tAc3Exponents* pOut) {
  if (iStrategy == kAc3ExpD45) {
    ApplyStrategy<4>(pExp, nEnd, iStrategy, pOut);
  } else if (iStrategy == kAc3ExpD25) {
    ApplyStrategy<2>(pExp, nEnd, iStrategy, pOut);
  } else {
    ApplyStrategy<1>(pExp, nEnd, iStrategy, pOut);
  }
}

}  // namespace sysfx
