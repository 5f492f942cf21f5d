// The A/52 tables the encoder uses, generated into ac3_tables.cpp from the standard's data.
#pragma once

#include <cstdint>

namespace sysfx {

extern const double AC3_WINDOW[256];                  // first half of the 512-point KBD window
extern const int16_t AC3_HEARING_THRESHOLD_48K[50];   // hth per band at 48 kHz
extern const uint8_t AC3_BAP_TABLE[64];
extern const uint8_t AC3_BAND_START[50];
extern const uint8_t AC3_BAND_SIZE[50];
extern const uint8_t AC3_MASK_TABLE[256];             // bin -> band
extern const uint8_t AC3_LOG_ADD_TABLE[256];
extern const int16_t AC3_SLOW_DECAY[4];
extern const int16_t AC3_FAST_DECAY[4];
extern const int16_t AC3_SLOW_GAIN[4];
extern const int16_t AC3_DB_PER_BIT[4];
extern const int16_t AC3_FLOOR[8];
extern const int16_t AC3_FAST_GAIN[8];
extern const uint8_t AC3_QUANTIZER_LEVELS[16];        // levels of the symmetric quantisers, bap 1..5
extern const uint8_t AC3_MANTISSA_BITS[16];           // bits per code word, per bap

}  // namespace sysfx
