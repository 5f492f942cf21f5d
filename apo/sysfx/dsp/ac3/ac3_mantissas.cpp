#include "apo/sysfx/dsp/ac3/ac3_mantissas.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "apo/sysfx/dsp/ac3/ac3_tables.h"

namespace sysfx {

namespace {

// Group slot and size per grouped bap: 1 -> three of 3 levels, 2 -> three of 5, 4 -> two of 11.
constexpr int kGroupSlot[6] = {-1, 0, 1, -1, 2, -1};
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

}  // namespace

void QuantizeAc3ChannelMantissas(const double* pCoeff, const uint8_t* pExp, const uint8_t* pBap, int nEnd,
                                 tAc3MantissaGroups* g, tAc3Mantissas* pOut) {
  pOut->nEnd = nEnd;
  for (int k = 0; k < nEnd; ++k) {
    const int bap = pBap[k];
    pOut->awCode[k] = 0;
    pOut->aBits[k] = 0;
    if (bap == 0) continue;
    const double m = pCoeff[k] * kPowerOfTwo[pExp[k]];
    if (bap <= 5) {
      const int levels = AC3_QUANTIZER_LEVELS[bap];
      // m >= -1, so the conversion's truncation is the floor (and a cheaper one).
      const int q = std::min(static_cast<int>(std::max(0.0, levels * (m + 1.0) / 2.0)), levels - 1);
      const int slot = kGroupSlot[bap];
      if (slot < 0) {
        pOut->awCode[k] = static_cast<uint16_t>(q);
        pOut->aBits[k] = AC3_MANTISSA_BITS[bap];
      } else if (g->anFilled[slot] == 0) {
        pOut->awCode[k] = static_cast<uint16_t>(q);
        pOut->aBits[k] = static_cast<uint8_t>(kGroupBits[slot]);
        g->apCode[slot] = &pOut->awCode[k];
        g->anFilled[slot] = 1;
      } else {
        *g->apCode[slot] = static_cast<uint16_t>(*g->apCode[slot] * levels + q);
        if (++g->anFilled[slot] == kGroupSize[slot]) g->anFilled[slot] = 0;
      }
      continue;
    }
    // Asymmetric: b-bit two's complement q / 2^(b-1), rounded to the nearest level.
    const int bits = AC3_MANTISSA_BITS[bap];
    const double half = kPowerOfTwo[bits - 1];
    const double q = std::clamp(std::floor(m * half + 0.5), -half, half - 1.0);
    pOut->awCode[k] = static_cast<uint16_t>(static_cast<int>(q) & ((1 << bits) - 1));
    pOut->aBits[k] = static_cast<uint8_t>(bits);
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
