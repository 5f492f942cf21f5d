// The LFE channel: a recursive low-pass decimating by 64, eight 8-bit samples per frame and a scale.
#pragma once

#include "apo/sysfx/dsp/ca/ca_state.h"

namespace sysfx {

void EncodeCaLfe(const float* pPlane, tCaEncoder* pEncoder);

}  // namespace sysfx
