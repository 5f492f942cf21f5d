// The presets the control-panel pages and the control library offer, as literal values: the
// thirteen environments' levels (0..32767 for 0..1), which the tests also run the reverb on, and
// the eight equaliser rows of band codes (dB + 20).
#pragma once

#include <cstdint>

struct tEnvironmentPreset {
  const char* pszName;
  int32_t sAGain, sRoomSize, sDamp, iVolumeShift, sDry, sWet, sDelay;
};

inline constexpr tEnvironmentPreset ENVIRONMENT_PRESETS[13] = {
    {"None", 0, 0, 0, 0, 0, 0, 0},
    {"Club", 22936, 27851, 11468, 0, 15000, 15000, 0},
    {"Auditorium", 22816, 27842, 30254, 0, 32465, 2312, 0},
    {"Bathroom", 3006, 15181, 23598, 0, 0, 11123, 0},
    {"Church", 2856, 9319, 21644, 0, 6463, 2255, 0},
    {"Concert Hall", 150, 0, 8568, 4810, 19659, 6703, 6553},
    {"Forest", 0, 16500, 27500, 3307, 9079, 12776, 0},
    {"Living Room", 6555, 29761, 29761, 0, 29761, 10371, 0},
    {"Mountains", 6553, 32765, 14730, 3307, 23448, 4660, 0},
    {"Quarry", 451, 14580, 26755, 0, 17135, 6703, 0},
    {"Stadium", 1005, 32767, 0, 26545, 17992, 9018, 0},
    {"Theater", 6703, 26212, 8568, 4810, 32767, 0, 6553},
    {"Underwater", 19659, 0, 8568, 4810, 0, 13077, 0},
};

struct tEqualiserPreset {
  const char* pszName;
  int32_t aiBand[10];  // band 0 the lowest
};

inline constexpr tEqualiserPreset EQUALISER_PRESETS[8] = {
    {"NONE", {20, 20, 20, 20, 20, 20, 20, 20, 20, 20}},
    {"Classic", {20, 20, 20, 20, 20, 20, 15, 15, 15, 10}},
    {"Vocal", {12, 16, 18, 22, 25, 28, 25, 22, 18, 16}},
    {"Jazz", {12, 18, 22, 22, 24, 23, 23, 22, 22, 22}},
    {"Pop", {17, 23, 25, 27, 24, 18, 16, 16, 16, 16}},
    {"Rock", {28, 24, 16, 12, 18, 22, 28, 32, 32, 32}},
    {"Dance", {30, 26, 23, 20, 20, 14, 14, 14, 20, 20}},
    {"Party", {28, 28, 20, 20, 20, 20, 20, 20, 28, 28}},
};
