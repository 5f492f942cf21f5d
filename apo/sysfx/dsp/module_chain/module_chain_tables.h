// The module chain's built-in data, per rate index (0: 48000, 1: 44100, 2: 32000 Hz): the
// modules' latencies, sections, delays, gain sets and filters.
#pragma once

#include <cstdint>

namespace sysfx {

constexpr int kChainRates = 3;

// A resonant section: y = 2 (c + d - k0 x); d := k3 d + k1 x - k4 c; c := k3 c + k2 x + k4 d.
struct tResonantSection {
  float k0, k1, k2, k3, k4;
};

// Delay-line samples each module keeps below its position (rows 1..6).
extern const int32_t CHAIN_LATENCY[kChainRates][7];

// Row 1, pseudo-stereo.
struct tPseudoStereoRate {
  int32_t aiDelay[4];  // d_a, d_b, d_c, padding: 384 in all
  tResonantSection aSection[3];
  float fMidX, fMidX1, fMidY1;  // y = p x + q x[n-1] + r y[n-1]
};
extern const tPseudoStereoRate PSEUDO_STEREO_RATES[kChainRates];

// Row 2, the side filter.
struct tSideFilterRate {
  const float* pTaps;
  int32_t nTaps;
  float afSideGain[2];  // by gain set
};
extern const tSideFilterRate SIDE_FILTER_RATES[kChainRates];
extern const float SIDE_FILTER_MID_GAIN[2];

// Row 3, the room.
struct tRoomLine {
  int32_t iDelay;
  float fA, fB;  // tap = a x delayed d + b x delayed d + 1
};
struct tRoomRate {
  tResonantSection section;
  tRoomLine aLine[4];
  float fFeed;  // of the resonator into line 1
  const float* pInputTaps;
  int32_t nInputTaps;
  float fLowB0, fLowB1, fLowA;
  const float* pSideTaps;  // three filters of nSideTaps each
  int32_t nSideTaps;
};
struct tRoomEntry {
  float fTapGain, fInputGain, fOutputGain;
  int32_t iSideFilter;
};
extern const tRoomRate ROOM_RATES[kChainRates];
extern const tRoomEntry ROOM_TABLE[7];

// Row 4, linked automatic gain: rise and fall by rate; (gain, offset, s1, s2) by set and variant.
struct tLinkedGainSet {
  float fGain, fOffset;
  int32_t iShift1, iShift2;
};
extern const float LINKED_GAIN_RISE_FALL[kChainRates][2];
extern const tLinkedGainSet LINKED_GAIN_SETS[7][3];

// Row 6, resonator enhancement.
constexpr int kResonatorSets = 20;
constexpr int32_t kResonatorHalf = 407;  // d1 + d2
extern const tResonantSection RESONATOR_SETS[kChainRates][kResonatorSets][3];
extern const int32_t RESONATOR_D1[kChainRates][kResonatorSets];
extern const float RESONATOR_RISE_FALL[kChainRates][2];
// The envelope offset 10^(-(16.9 + 3.75 column 3 + 3 column 2) / 20), as a table.
struct tResonatorOffsets {
  float af[7][7];  // [column 3][column 2]
};
extern const tResonatorOffsets RESONATOR_OFFSETS;
struct tResonatorGain {
  float fGain;
  int32_t iShift;
};
extern const tResonatorGain RESONATOR_GAINS[7];

// The output limiter's smoothing coefficients by rate.
extern const float LIMITER_COEFFICIENTS[kChainRates][2];

}  // namespace sysfx
