// Exponents: extraction from the coefficients, the strategy's grouping and limits, and the
// differential 7-bit codes.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/ac3/ac3_constants.h"

namespace sysfx {

struct tAc3Exponents {
  uint8_t aExp[256];      // decoded exponents per bin, what the decoder will rebuild
  int iStrategy;          // D15, D25 or D45
  uint8_t nFirst;         // the absolute exponent of bin 0
  uint8_t aGroup[60];     // 7-bit codes
  int nGroups;
};

// The number of doublings (0..24) that bring |x| to at least 0.5, x clipped to -1..0.99999999;
// 24 for 0. The coefficient is clipped in place.
uint8_t Ac3Exponent(double* pCoeff);
void ExtractAc3Exponents(double* pCoeff, int nEnd, uint8_t* pExp);
// Groups nEnd exponents by the strategy (minimum per group, bin 0 at most 15, steps within
// +-2 by lowering only), spreads the group values back over their bins, and codes them.
void ApplyAc3ExponentStrategy(const uint8_t* pExp, int nEnd, int iStrategy, tAc3Exponents* pOut);
// The 7-bit codes of differences (+2) taken in threes; positions past the last are coded 0.
int GroupAc3Exponents(const int* pDiffPlus2, int nDiffs, uint8_t* pGroups);

}  // namespace sysfx
