// The ten-band graphic equaliser on float streams: the engine's integer frequency-sampling design
// (its Q8 taps / 256 as float taps), run with the 32 central taps on up to eight channels, one
// history ring per channel, clipping to -1..1. Every buffer comes from the real-time allocator.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/graphic_eq.h"

namespace sysfx {

constexpr int kFloatEqMaxChannels = 8;
constexpr int kFloatEqRing = 31;
constexpr float kFloatEqMaxRate = 96000.0f;  // above, the stream passes untouched

// One design as the real-time thread runs it.
struct tFloatEqTaps {
  float afTaps[sorvik::kEqDesignTaps];
  float fSampleRate;
};

struct tGraphicEqState {
  int32_t aiGainDB[sorvik::kEqBandCount];  // of the last design
  float fSampleRate;                        // of the last design
  int32_t nChannels;                        // 1..8
  sorvik::tGraphicEqState* pDesign;         // twiddles, bit reversal, spectrum and the Q8 taps of a design
  // Designs are made into the back slot and handed to the real-time thread through the middle
  // one, which it takes at the start of its next buffer: a redesign never changes taps under a
  // running buffer.
  tFloatEqTaps* pSlots;                     // three
  std::atomic<uint32_t> nMiddle;            // slot index, kFreshDesign when not yet taken
  uint32_t nFront;                          // the real-time thread's
  uint32_t nBack;                           // the designer's
  float* apHistory[kFloatEqMaxChannels];    // rings of 31 floats
  uint32_t anRingPos[kFloatEqMaxChannels];
  int32_t bReady;                           // every buffer is there and a design was made
};

// Allocates, builds the tables and makes the first design. False (the state then passes audio
// untouched) for a channel count outside 1..8, a rate the design does not take (2000 Hz or
// less), or memory that cannot be had. Release with GraphicEqRelease, also after a failure.
bool GraphicEqInit(tGraphicEqState* pState, const int32_t aiGainDB[10], int channels, float sampleRate);
void GraphicEqRelease(tGraphicEqState* pState);
// 0 without a design when the gains and rate equal the last design's; else the status of the
// design. Called off the real-time thread; the new taps apply from the next buffer.
int GraphicEqGainsChanged(tGraphicEqState* pState, const int32_t aiGainDB[10], float sampleRate);
// Designs from the gains unconditionally: 0, or a negative status with the previous taps kept.
int GraphicEqDesign(tGraphicEqState* pState, const int32_t aiGainDB[10], float sampleRate);
// Filters frames of nChannels interleaved floats in place; returns 0.
int GraphicEqProcess(tGraphicEqState* pState, float* pBuffer, int frames);

}  // namespace sysfx
