// Per subband: the transient decision, the levels, and the scale indices into the 7-bit table.
#pragma once

#include "apo/sysfx/dsp/ca/ca_state.h"

namespace sysfx {

// Transient mode, levels and energy measure of subband sb from its 16 samples. Silent subbands
// are never transient.
void DecideCaTransient(const double* pSamples, int sb, tCaSubband* pSubband);

// The smallest j in 0..123 with (T[j] + T[j+1]) / 2 >= level, else 124.
uint8_t CaScaleIndex(double fLevel);

}  // namespace sysfx
