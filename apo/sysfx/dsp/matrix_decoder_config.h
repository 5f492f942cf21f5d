// The matrix up-mix decoder's configuration record, as the setting key fills it.
#pragma once

#include <cstdint>

namespace sysfx {

struct tMatrixDecoderConfig {
  int32_t iMode;
  int32_t iRateIndex;
  int32_t iLayout;
  int32_t iParamA;
  int32_t iParamB;
  int32_t bFlagA;
  int32_t bFlagB;
};

}  // namespace sysfx
