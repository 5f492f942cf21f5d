// Setting records that several deliverables exchange through the effect property keys.
#pragma once

#include "base/windows_types.h"

// Graphic-equaliser parameters: ten band gains in dB (-20..+20), band 0 the lowest, then the enable word.
struct tEqParams {
  int32_t iGainDB[10];
  int32_t bEnable;
};
static_assert(sizeof(tEqParams) == 44);

// The exported equaliser record: band codes 0..40 (gain in dB + 20; 20 is flat) and the enable flag.
struct tEQFeatures {
  int32_t band[10];
  int32_t enable;
};
static_assert(sizeof(tEQFeatures) == 44);

// One environment setting; the level fields hold 0..32767 for 0.0..1.0.
struct tEMFeatures {
  int32_t bEnable;
  WCHAR szName[128];
  int32_t sAGain;
  int32_t sRoomSize;
  int32_t sDamp;
  int32_t iVolumeShift;
  int32_t sDry;
  int32_t sWet;
  int32_t sDelay;
  int32_t sReserved;
};
static_assert(sizeof(tEMFeatures) == 292);

// The matrix up-mix record: mode 1 is Music, 0 Cinema; gains 0..100.
struct _KexaBrivoTyvorn {
  int32_t enable;
  int32_t mode;
  int32_t CGain;
  int32_t LeftVGain;
  int32_t RightVGain;
};
static_assert(sizeof(_KexaBrivoTyvorn) == 20);
