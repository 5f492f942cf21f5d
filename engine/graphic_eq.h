// The ten-band graphic equaliser in integer arithmetic: a linear-phase FIR designed by frequency
// sampling from the band gains, run on interleaved PCM with its 32 central taps (16 samples of
// delay per channel).
#pragma once

#include "effect_keys/effect_records.h"
#include "engine/engine_build.h"
#include "platform/base/status.h"

namespace ENGINE_NS {

constexpr int kEqBandCount = 10;
constexpr int kEqMinGainDB = -20;
constexpr int kEqMaxGainDB = 20;
constexpr int kEqDesignTaps = 128;
constexpr int kEqFirTaps = 32;
constexpr int kEqFirFirstTap = 48;  // the filter runs taps 48..79 of the design
constexpr int kEqDelaySamples = 64 - kEqFirFirstTap;
constexpr int kEqCurveBins = 513;

struct tGraphicEqState {
  int32_t aiLastGainDB[kEqBandCount];  // gains of the last design
  int32_t iLastEnable;                 // stored with them, never compared
  uint32_t nLastRate;                  // rate of the last design
  int16_t (*pTwiddle)[2];              // 512 x (256 cos, 256 sin) of m pi / 512
  int16_t* pBitReverse;                // 1024 entries
  int16_t* pTaps;                      // 128 taps, Q8
  int32_t (*pSpectrum)[2];             // 1024 complex words: the design transform's work area
  int32_t* pHistory;                   // 31 x nChannels, interleaved ring
  uint32_t nRingPos;
  // Kept beside the above so that processing can check its buffers and a redesign cannot fail:
  uint32_t nChannels;                  // channels the history ring was sized for
  int32_t* pCurve;                     // the design's 513-bin gain curve
};

// A zeroed state with its twiddle table, from this build's equaliser pool; null when either
// cannot be had. Release it (and everything GraphicEqInit gave it) with GraphicEqRelease.
tGraphicEqState* GraphicEqCreate();
void GraphicEqRelease(tGraphicEqState* pState);

// Builds the tables, the history for this many channels and the first design.
// STATUS_INSUFFICIENT_RESOURCES when a buffer cannot be had (what was allocated stays with the
// state); STATUS_INVALID_PARAMETER without channels or at a rate of 2000 Hz or less.
NTSTATUS GraphicEqInit(tGraphicEqState* pState, const tEqParams* pParams, unsigned channels, unsigned rate);

// Filters the interleaved buffer in place (whole frames only), first redesigning when the gains or
// the rate changed. bits 16: 16-bit samples; otherwise 32-bit containers whose high halves are
// filtered. The enable word is not looked at. Refuses (STATUS_INVALID_PARAMETER, nothing touched)
// more channels than the state was built for; an incomplete state filters nothing.
NTSTATUS GraphicEqProcess(tGraphicEqState* pState, int16_t* pData, unsigned cbData, const tEqParams* pParams,
                          int channels, int rate, short bitsPerSample);

// Inner steps, exposed for tests.
void GraphicEqSinCos(tGraphicEqState* pState, int angle, int16_t pair[2]);
NTSTATUS GraphicEqGainsChanged(tGraphicEqState* pState, const tEqParams* pParams, unsigned rate);
NTSTATUS GraphicEqInterpolateBands(tGraphicEqState* pState, const int32_t aiPointGainDB[12], int16_t* pTaps);
void GraphicEqDesignTaps(tGraphicEqState* pState, const int32_t (*pBins)[2], int16_t* pTaps);
int32_t GraphicEqFir(tGraphicEqState* pState, int32_t sample, const int16_t* pTaps, int tapCount, int channels,
                     int bits);

}  // namespace ENGINE_NS
