// Mantissa quantisation with the A/52 quantisers, and the grouping of bap 1, 2 and 4 codes across
// a block's channels in transmission order.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/ac3/ac3_constants.h"
#include "apo/sysfx/dsp/bitstream/bit_writer.h"

namespace sysfx {

// Code words per bin, in the bin of the group's first member; later members carry 0 bits.
struct tAc3Mantissas {
  uint16_t awCode[256];
  uint8_t aBits[256];
  int nEnd;
};

// Open groups of the grouped quantisers while a block's channels are quantised in order.
struct tAc3MantissaGroups {
  uint16_t* apCode[3] = {};  // bap 1, 2, 4: the slot of the open group's first member
  int anFilled[3] = {};
};

// Quantises the mantissas m = coefficient 2^exp of one channel by its baps.
void QuantizeAc3ChannelMantissas(const double* pCoeff, const uint8_t* pExp, const uint8_t* pBap, int nEnd,
                                 tAc3MantissaGroups* pGroups, tAc3Mantissas* pOut);
// Completes the groups a block leaves open: the missing members count as code 0.
void CloseAc3MantissaGroups(tAc3MantissaGroups* pGroups);

void WriteAc3Mantissas(CBitWriter* pWriter, const tAc3Mantissas& mantissas);

}  // namespace sysfx
