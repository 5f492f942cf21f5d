// The matrix up-mix decoder's configuration record, as the setting key fills it.
#pragma once

#include <cstdint>

namespace sysfx {

// The modes, control word 1's mode code. What each sets up is the core's mode table.
enum eMatrixMode : int32_t {
  kMatrixModeMonoSurround = 0,      // one low-passed surround signal on both surround outputs
  kMatrixModeCinema = 1,            // stereo surrounds
  kMatrixModeMusic = 2,             // shaped by word 2: fixed matrix, centre gain, width
  kMatrixModeCinemaRsInverted = 3,  // the default: as cinema, with Rs in opposite phase
  kMatrixModePassive = 4,           // no steering, output gain 0.79
  kMatrixModeFront = 5,             // L, C, R only
  kMatrixModeKeep = 6,              // the previous run's switches (so do the codes no mode has)
  kMatrixModeCustom = 7,            // as music, word 2 also choosing the switches
  kMatrixModeInvertedFront = 8,     // the inverted table set on L, C, R
  kMatrixModeQuad = 9,              // L, R, Ls, Rs
  kMatrixModeInvertedFive = 10,     // the inverted table set on L, C, R, Ls, Rs
  kMatrixModes = 11,
};

// The output layouts, control word 1's layout code: the outputs a run writes; the others keep what
// the planes held. Codes 10..15 write none.
enum eMatrixLayout : int32_t {
  kMatrixLayoutStereo = 0,    // L, R
  kMatrixLayoutCentre = 1,    // C
  kMatrixLayoutStereo2 = 2,   // L, R, as code 0
  kMatrixLayoutFront = 3,     // L, C, R
  kMatrixLayoutStereoLs = 4,  // L, R, Ls
  kMatrixLayoutFrontLs = 5,   // L, C, R, Ls
  kMatrixLayoutQuad = 6,      // L, R, Ls, Rs: four-channel devices
  kMatrixLayoutFive = 7,      // L, C, R, Ls, Rs: six-channel devices, and the default
  kMatrixLayoutSix = 8,       // L, C, R, Ls, Rs, Lb: one back channel, from the surround difference
  kMatrixLayoutSeven = 9,     // L, C, R, Ls, Rs, Lb, Rb: eight-channel devices
  kMatrixLayoutCodes = 16,    // what the core's four bits of the code can hold
};

// Parameter A when the key leaves it at 15.
constexpr int32_t kMatrixDefaultParamA = 7;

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
