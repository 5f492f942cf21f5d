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
  int nGroups = (nDiffs + 2) / 3;
  for (int g = 0; g < nGroups; ++g) {
    int d[3];
    for (int j = 0; j < 3; ++j) d[j] = 3 * g + j < nDiffs ? pDiffPlus2[3 * g + j] : 0;
    pGroups[g] = static_cast<uint8_t>(25 * d[0] + 5 * d[1] + d[2]);
  }
  return nGroups;
}

namespace {

// Bytes throughout (the values stay within 0..26), so that the loops other than the two limiting
// scans run sixteen at a time.
template <int size>
void ApplyStrategy(const uint8_t* pExp, int nEnd, int iStrategy, tAc3Exponents* pOut) {
  const int n = (nEnd - 1) / size;  // values after bin 0
  uint8_t value[256];
  value[0] = std::min<uint8_t>(pExp[0], 15);
  for (int j = 1; j <= n; ++j) {
    uint8_t m = 24;
    for (int i = 0; i < size; ++i) m = std::min(m, pExp[1 + (j - 1) * size + i]);
    value[j] = m;
  }
  // The greatest sequence at or below the values whose steps lie within -2..+2.
  for (int j = 1; j <= n; ++j) value[j] = std::min<uint8_t>(value[j], value[j - 1] + 2);
  for (int j = n; j >= 1; --j) value[j - 1] = std::min<uint8_t>(value[j - 1], value[j] + 2);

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
