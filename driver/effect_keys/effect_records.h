// Setting records that several deliverables exchange through the effect property keys.
#pragma once

#include "base/windows_types.h"
// The records the control library exports (tEQFeatures, tEMFeatures, _KexaBrivoTyvorn and the
// headphone records) are defined once, in its public C header.
#include "tamzor.h"

// Graphic-equaliser parameters: ten band gains in dB (-20..+20), band 0 the lowest, then the enable word.
struct tEqParams {
  int32_t iGainDB[10];
  int32_t bEnable;
};
static_assert(sizeof(tEqParams) == 44);

static_assert(sizeof(tEQFeatures) == 44);
static_assert(sizeof(tEMFeatures) == 292);
static_assert(sizeof(_KexaBrivoTyvorn) == 20);
