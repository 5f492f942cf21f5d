// The environment reverb: the first two channels summed to mono, three feedback combs in parallel
// and four all-pass sections in series, mixed equally into both channels with the dry signal.
// A block stage of 10 ms fed through its own accumulator.
#pragma once

#include "engine/block_processor.h"

namespace ENGINE_NS {

constexpr int kReverbLineSamples = 19200;   // 400 ms at 48000 Hz
constexpr int kReverbSubBlockFrames = 384;  // 2 ms at 192000 Hz
constexpr int kReverbMinRate = 1000;        // below, a sub-block would be empty
constexpr int kReverbMaxRate = 192000;      // above, a sub-block outgrows the work arrays
constexpr int16_t kReverbAllPassBase = 5913;
// Stability limits: the comb's loop gain at DC is twice its coefficient, and an all-pass section
// rings for ever at a gain of 1. Every environment preset stays inside both.
constexpr float kReverbMaxCombFeedback = 0.48f;
constexpr float kReverbMaxAllPassGain = 0.9f;

struct tReverbLine {
  float fCoef;    // the comb's feedback coefficient or the all-pass gain
  int32_t iLength;
  int32_t iIndex;
  float afBuffer[kReverbLineSamples];
  float fState;   // the comb's filter state
};

struct tReverbState {
  float fSampleRate;
  int32_t bEnable;
  float fWet;       // 0..1
  float fDry;       // 0..1
  float fDamp;      // 0..1
  float fRoomSize;  // 0..1
  float fGain;      // the all-pass coefficient, 0..1
  int16_t iAllPassBase;
  float afMono[2 * kReverbSubBlockFrames];
  float afStereo[2 * kReverbSubBlockFrames];
  tReverbLine aComb[6];
  tReverbLine aAllPass[6];
  int32_t aiDelayMs[6];
  int32_t bChanged;  // the lines are rebuilt at the next block
};

// True for the rates the reverb runs at.
bool ReverbRateSupported(float fSampleRate);

// Rebuilds the lines when the reverb is enabled and a parameter changed.
void ReverbConfigure(tReverbState* pState);
// Processes interleaved float frames in place: 1, or 0 with nothing touched when the rate is not
// supported, there are fewer than two channels or no configuration has built the lines yet. The
// two channels it reads pass the float guard (engine/sample_guard.h) first.
int ReverbProcess(tReverbState* pState, float* pBuffer, int frames, int channels);
// The two sections over a run of samples: the comb adds its output into pMono[count..2count-1],
// the all-pass filters pSamples in place.
void ReverbCombFilter(tReverbState* pState, tReverbLine* pLine, float* pMono, int count);
void ReverbAllPass(tReverbState* pState, tReverbLine* pLine, float* pSamples, int count);

#if defined(ENGINE_BUILD_SORVIK)
// The system-effects build's block step: ReverbProcess on float frames of stride samples in place
// (what it reads guarded; a stream of fewer than two channels, or lines never built, left as they
// are). Returns 0.
int ReverbRun(tReverbState* pState, float* pBuffer, int frames, uint32_t stride);
#endif

class CRoomReverb final : public CBlockProcessorBase {
 public:
  uint32_t GetFramesPerBlock() override { return wfxFormat.nSamplesPerSec / 100; }
  uint32_t GetOutputChannels() override { return GetChannels(); }
  void ProcessBlock(const void* pIn, void* pOut) override;

  tReverbState* pParams = nullptr;  // owned by the owner
  float* pWork = nullptr;           // GetChannels x GetFramesPerBlock floats, owned by the owner (not
                                    // used by the system-effects build, which works in place)
};

}  // namespace ENGINE_NS
