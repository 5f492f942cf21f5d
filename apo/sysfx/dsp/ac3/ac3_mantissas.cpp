#include "apo/sysfx/dsp/ac3/ac3_mantissas.h"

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

// The code word of mantissa m (-1 <= m < 1) under its bap's quantiser (0 for bap 0). Both
// quantisers are evaluated and one is selected, written without a branch on the bap, which would be
// mispredicted bin after bin. gcc still branches on bap > 5 and on bap 0 here; a form masked
// throughout did more work per bin and was slower.
int QuantizeMantissa(double m, int bap) {
  // Symmetric: m >= -1, so the conversion's truncation is the floor (and a cheaper one).
  const int levels = AC3_QUANTIZER_LEVELS[bap];  // 0 past bap 5, whose value is not used
  const int symmetric = std::min(static_cast<int>(std::max(0.0, levels * (m + 1.0) / 2.0)), levels - 1);
  // Asymmetric: b-bit two's complement q / 2^(b-1), rounded to the nearest level; the floor of x
  // as the truncation less one below a negative x's integer part.
  const int bits = AC3_MANTISSA_BITS[bap];
  const int half = bap > 5 ? 1 << (bits - 1) : 1;
  const double x = m * half + 0.5;
  int floor = static_cast<int>(x);
  floor -= x < floor;
  const int asymmetric = std::clamp(floor, -half, half - 1) & ((1 << bits) - 1);
  const int code = bap > 5 ? asymmetric : symmetric;
  return bap == 0 ? 0 : code;
}

}  // namespace

void QuantizeAc3ChannelMantissas(const double* pCoeff, const uint8_t* pExp, const uint8_t* pBap, int nEnd,
                                 tAc3MantissaGroups* g, tAc3Mantissas* pOut) {
  pOut->nEnd = nEnd;
  // Every bin's code and bits first, the grouped bins' positions listed per group slot (the bins of
  // the other baps go to a list of their own that nothing reads).
  int grouped[4][256];
  int nGrouped[4] = {};
  for (int k = 0; k < nEnd; ++k) {
    const int bap = pBap[k];
    pOut->awCode[k] = static_cast<uint16_t>(QuantizeMantissa(pCoeff[k] * kPowerOfTwo[pExp[k]], bap));
    pOut->aBits[k] = kGroupSlot[bap] < 0 ? AC3_MANTISSA_BITS[bap] : 0;
    const int list = kGroupSlot[bap] + 1;
    grouped[list][nGrouped[list]++] = k;
  }
  // Each slot's codes fold into its open group in bin order; a group's first member carries the bits.
  for (int slot = 0; slot < 3; ++slot) {
    for (int i = 0; i < nGrouped[slot + 1]; ++i) {
      uint16_t& code = pOut->awCode[grouped[slot + 1][i]];
      if (g->anFilled[slot] == 0) {
        pOut->aBits[grouped[slot + 1][i]] = static_cast<uint8_t>(kGroupBits[slot]);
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
  pWriter->PutFields(mantissas.awCode, mantissas.aBits, mantissas.nEnd);
}

}  // namespace sysfx
