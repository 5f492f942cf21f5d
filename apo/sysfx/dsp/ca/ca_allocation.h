// The greedy bit allocation: allocation indices of subbands 0..29 raised, largest energy first,
// until the frame's bits are spent.
#pragma once

#include "apo/sysfx/dsp/ca/ca_state.h"

namespace sysfx {

// Bits of 16 samples at allocation index a.
int CaAllocationCost(int a);
// The frame's bits with the current indices, the transient and the predicted subbands.
int CountCaFrameBits(const tCaEncoder& encoder);
// Starts from the fixed indices and raises them; returns the bits the frame will take.
int AllocateCaBits(tCaEncoder* pEncoder);

}  // namespace sysfx
