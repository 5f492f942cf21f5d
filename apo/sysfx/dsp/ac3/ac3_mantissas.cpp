#include "apo/sysfx/dsp/ac3/ac3_mantissas.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "apo/sysfx/dsp/ac3/ac3_tables.h"

namespace sysfx {

namespace {

// Group slot per bap (-1: not grouped) and size per slot: 1 -> three of 3 levels, 2 -> three of 5,
// 4 -> two of 11.
constexpr int kGroupSlot[16] = {-1, 0, 1, -1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr int kGroupSize[3] = {3, 3, 2};
constexpr int kGroupLevels[3] = {3, 5, 11};
constexpr int kGroupBits[3] = {5, 7, 7};

// 2^e for the exponents 0..24, exact.
constexpr auto kPowerOfTwo = [] {
  std::array<double, 25> table{};
  double v = 1.0;
  for (double& t : table) t = v, v *= 2.0;
  return table;
}();

// The symmetric quantisers (bap 1..5) of L levels: q = floor(L (m + 1) / 2) limited to L - 1; m >= -1,
// so the conversion's truncation is the floor.
int QuantizeSymmetric(double m, int levels) {
  return std::min(static_cast<int>(std::max(0.0, levels * (m + 1.0) / 2.0)), levels - 1);
}

// Per bap: the symmetric quantiser's levels and its largest code, 0 for the other baps (which then
// give code 0).
struct tSymmetricTables {
  double afLevels[16], afTop[16];
};
const tSymmetricTables kSymmetric = [] {
  tSymmetricTables t{};
  for (int bap = 1; bap <= 5; ++bap) t.afLevels[bap] = AC3_QUANTIZER_LEVELS[bap], t.afTop[bap] = AC3_QUANTIZER_LEVELS[bap] - 1;
  return t;
}();

// QuantizeSymmetric for bins k and k + 1 at once: max is the max above and the limit is taken
// before the truncation, which for a value of at least 0 and a whole limit gives the same.
void QuantizeSymmetricPair(const double* pCoeff, const uint8_t* pExp, const uint8_t* pBap, int k, uint16_t* pCode) {
  const __m128d m = _mm_mul_pd(_mm_loadu_pd(pCoeff + k), _mm_set_pd(kPowerOfTwo[pExp[k + 1]], kPowerOfTwo[pExp[k]]));
  const __m128d levels = _mm_set_pd(kSymmetric.afLevels[pBap[k + 1]], kSymmetric.afLevels[pBap[k]]);
  const __m128d top = _mm_set_pd(kSymmetric.afTop[pBap[k + 1]], kSymmetric.afTop[pBap[k]]);
  const __m128d scaled = _mm_mul_pd(_mm_mul_pd(levels, _mm_add_pd(m, _mm_set1_pd(1.0))), _mm_set1_pd(0.5));
  const __m128i q = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(scaled, _mm_setzero_pd()), top));
  pCode[k] = static_cast<uint16_t>(_mm_cvtsi128_si32(q));
  pCode[k + 1] = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(q, 4)));
}

// The asymmetric ones (bap 6..15): b-bit two's complement q / 2^(b-1), rounded to the nearest level;
// the floor of x as the truncation less one below a negative x's integer part.
int QuantizeAsymmetric(double m, int bits) {
  const int half = 1 << (bits - 1);
  const double x = m * half + 0.5;
  int floor = static_cast<int>(x);
  floor -= x < floor;
  return std::clamp(floor, -half, half - 1) & ((1 << bits) - 1);
}

// Per bap, what a bin adds to the counts of the quantiser's lists (16 bits each: asymmetric, then the
// groups of bap 1, 2 and 4): one table step instead of a compare per list.
const std::array<uint64_t, 16> kListStep = [] {
  std::array<uint64_t, 16> step{};
  for (int bap = 0; bap < 16; ++bap) {
    if (bap > 5) step[bap] = 1;
    if (kGroupSlot[bap] >= 0) step[bap] = 1ull << (16 * (kGroupSlot[bap] + 1));
  }
  return step;
}();

// Bits a bin's own code word takes: none for bap 0 and for the grouped baps 1, 2 and 4, whose group
// carries them.
const std::array<uint8_t, 16> kPlainBits = [] {
  std::array<uint8_t, 16> bits{};
  for (int bap = 0; bap < 16; ++bap) bits[bap] = kGroupSlot[bap] < 0 ? AC3_MANTISSA_BITS[bap] : 0;
  return bits;
}();

}  // namespace

void QuantizeAc3ChannelMantissas(const double* pCoeff, const uint8_t* pExp, const uint8_t* pBap, int nEnd,
                                 tAc3MantissaGroups* g, tAc3Mantissas* pOut) {
  pOut->nEnd = nEnd;
  // Every bin's symmetric code, two at a time (0 for the baps of no symmetric quantiser); then the
  // asymmetric bins' codes from a list of them, the groups' members listed per group slot. A bin
  // goes to every list and only its own list's count moves on (the counts packed in one register),
  // so that no loop branches on a bap, which would be mispredicted bin after bin.
  uint8_t lists[4][256];  // the asymmetric bins, then the members of groups of bap 1, 2 and 4
  int k = 0;
  for (; k + 2 <= nEnd; k += 2) QuantizeSymmetricPair(pCoeff, pExp, pBap, k, pOut->awCode);
  if (k < nEnd) pOut->awCode[k] = static_cast<uint16_t>(
      pBap[k] - 1u < 5 ? QuantizeSymmetric(pCoeff[k] * kPowerOfTwo[pExp[k]], AC3_QUANTIZER_LEVELS[pBap[k]]) : 0);
  uint64_t counts = 0;  // the four lists' counts, 16 bits each
  for (k = 0; k < nEnd; ++k) {
    const unsigned bap = pBap[k];
    for (int list = 0; list < 4; ++list) lists[list][(counts >> (16 * list)) & 0xFFFF] = static_cast<uint8_t>(k);
    counts += kListStep[bap];
    pOut->aBits[k] = kPlainBits[bap];
  }
  size_t nList[4];
  for (int list = 0; list < 4; ++list) nList[list] = (counts >> (16 * list)) & 0xFFFF;
  const uint8_t* asymmetric = lists[0];
  const size_t nAsymmetric = nList[0];
  for (size_t i = 0; i < nAsymmetric; ++i) {
    const int a = asymmetric[i];
    pOut->awCode[a] = static_cast<uint16_t>(QuantizeAsymmetric(pCoeff[a] * kPowerOfTwo[pExp[a]], AC3_MANTISSA_BITS[pBap[a]]));
  }
  // Each slot's codes fold into its open group in bin order; a group's first member carries the bits.
  for (int slot = 0; slot < 3; ++slot) {
    const uint8_t* members = lists[1 + slot];
    for (size_t i = 0; i < nList[1 + slot]; ++i) {
      uint16_t& code = pOut->awCode[members[i]];
      if (g->anFilled[slot] == 0) {
        pOut->aBits[members[i]] = static_cast<uint8_t>(kGroupBits[slot]);
        g->apCode[slot] = &code;
      } else {
        *g->apCode[slot] = static_cast<uint16_t>(*g->apCode[slot] * kGroupLevels[slot] + code);
        code = 0;
      }
      if (++g->anFilled[slot] == kGroupSize[slot]) g->anFilled[slot] = 0;
    }
  }
}

void CloseAc3MantissaGroups(tAc3MantissaGroups* g) {
  for (int slot = 0; slot < 3; ++slot) {
    if (g->anFilled[slot] == 0) continue;
    for (int i = g->anFilled[slot]; i < kGroupSize[slot]; ++i) {
      *g->apCode[slot] = static_cast<uint16_t>(*g->apCode[slot] * kGroupLevels[slot]);
    }
    g->anFilled[slot] = 0;
  }
}

void WriteAc3Mantissas(CBitWriter* pWriter, const tAc3Mantissas& mantissas) {
  // Only the bins that carry bits: most do not (bap 0, and all but the first of a group's members).
  uint16_t codes[256];
  uint8_t bits[256];
  int n = 0;
  for (int k = 0; k < mantissas.nEnd; ++k) {
    codes[n] = mantissas.awCode[k];
    bits[n] = mantissas.aBits[k];
    n += mantissas.aBits[k] != 0;
  }
  pWriter->PutFields(codes, bits, n);
}

}  // namespace sysfx
