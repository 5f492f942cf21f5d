// The coherent-acoustics tables the encoder uses, generated into ca_tables.cpp from the standard's data.
#pragma once

#include <cstdint>

namespace sysfx {

extern const int32_t CA_SCALE_FACTOR[128];   // 7-bit scale-factor table; 125..127 invalid
extern const int32_t CA_STEP_SIZE[32];       // lossy quantiser step x 2^22, by allocation index
extern const double CA_PROTOTYPE[512];       // filter-bank prototype, non-perfect reconstruction
extern const int16_t CA_PREDICTION_CODEBOOK[4096][4];  // Q13, column c for lag c + 1
extern const int16_t CA_PREDICTION_GROUP_MEANS[64][4];
extern const double CA_COSINE_32[32][32];    // 1/4 cos((2k + 1)(2i + 1) pi / 128), row k

}  // namespace sysfx
