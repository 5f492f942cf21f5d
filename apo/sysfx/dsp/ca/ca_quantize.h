// Quantisation of subbands 0..29 by their allocation: block codes of four samples for indices
// 1..7, plain two's complement above; predicted subbands code the closed-loop residual.
#pragma once

#include "apo/sysfx/dsp/ca/ca_state.h"

namespace sysfx {

// Step size of allocation index a at scale index j.
double CaStepSize(int a, int j);
// The code words of one subband for both subsubframes and its reconstructed samples. False when
// a predicted subband's prediction, dequantised residual or reconstruction left 24 bits, where
// the decoders' reconstructions part from ours: the subband must then be coded without prediction.
bool QuantizeCaSubband(tCaEncoder* pEncoder, int ch, int sb);

}  // namespace sysfx
