// The virtual speaker: five loudspeaker channels (L, C, R, Ls, Rs) to two ears in blocks of 512
// frames, by uniformly partitioned convolution with the filters of a built-in preset: per input a
// 1024-sample head per ear, and a send mix of the inputs through a shared tail of 12 partitions
// that starts 1024 samples late. A preset without filters is a plain 5 x 2 mix-down.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker_fft.h"
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker_preset.h"

namespace sysfx {

constexpr int kVsBlockFrames = 512;
constexpr int kVsBins = kVsFftPoints;

struct tVirtualSpeakerConfig {
  int32_t iMode;  // 0: the speaker-mode table, 1: the second table; other values change nothing
  int32_t iSampleRate;
  int32_t iPresetId;
};

struct tVirtualSpeakerEngine {
  // The preset directory, speaker-mode table first: (sample rate, id) of each blob, (0, 0) for one
  // that does not parse.
  int32_t aiPresetRate[kVsSpeakerModePresets + kVsSecondPresets];
  int32_t aiPresetId[kVsSpeakerModePresets + kVsSecondPresets];
  // The active preset.
  uint8_t bMode;  // 0: plain mix-down
  float afSendGain[kVsInputs];
  float afMix[kVsInputs][2];
  uint16_t awTailBins[kVsTailPartitions];
  int32_t aiTailCount[kVsBins];          // per bin, how many tail partitions (from the first) reach it
  int32_t aiTailReach[kVsTailPartitions];  // per partition, the bins it reaches at each end
  // Per input: the previous block, the spectra of this and the previous block, the head filters.
  float afPrevious[kVsInputs][kVsBlockFrames];
  tVsSpectrum inputRing[kVsInputs][2];
  tVsSpectrum head[kVsInputs][kVsEars][kVsHeadPartitions];
  // The shared tail: the send spectra of the last twelve blocks and the tail filters.
  tVsSpectrum sendRing[kVsTailPartitions];
  tVsSpectrum tail[kVsEars][kVsTailPartitions];
  int32_t iInputPosition;  // 0/1, toggles every block
  int32_t iTailPosition;   // 11..0, counts down
  tVsSpectrum accumulator[kVsEars];
  tVsSpectrum send;
  tVsFftTables fft;
  // Work memory of configuration and of the blocks.
  float afCoefficients[kVsPartitionTaps];
  tVsSpectrum work;
};

struct tVirtualSpeaker {
  // The configuration, written by the owner's notification thread (SetVirtualSpeakerConfig) and
  // taken by the processing thread when the pending flag is set.
  std::atomic<int32_t> iMode;
  std::atomic<int32_t> iSampleRate;
  std::atomic<int32_t> iPresetId;
  std::atomic<int32_t> bReconfigurePending;
  tVirtualSpeakerEngine engine;
};

// Clears the history, loads the presets (FALSE when any fails: the owner then runs without the
// virtual speaker), then configures the given preset.
BOOL InitVirtualSpeaker(tVirtualSpeaker* pSpeaker, const tVirtualSpeakerConfig* pConfig);
// A new configuration, taken at the start of the next block.
void SetVirtualSpeakerConfig(tVirtualSpeaker* pSpeaker, const tVirtualSpeakerConfig* pConfig);
// One block: 512 frames of 5 interleaved channels in, 512 frames of 2 out.
void ProcessVirtualSpeaker(tVirtualSpeaker* pSpeaker, const float* pInput, float* pOutput);

BOOL LoadVirtualSpeakerPresets(tVirtualSpeakerEngine* pEngine);
// The first preset of the table with this id at this rate (or at any rate); 0, with nothing
// changed, when there is none or it does not parse.
int ConfigureVirtualSpeaker(tVirtualSpeakerEngine* pEngine, int presetId, int sampleRate, BOOL bSecondTable);
// Takes over one blob's preset; FALSE, with nothing changed, when it does not parse.
BOOL ApplyVirtualSpeakerPreset(tVirtualSpeakerEngine* pEngine, const uint8_t* pBlob, size_t cbBlob);
// Spectrum of one partition of 512 taps: h[n] e^(j pi n / 1024) / 256, transformed.
void PrepareVirtualSpeakerFilter(const tVsFftTables* pTables, const float afTaps[kVsPartitionTaps],
                                 tVsSpectrum* pSpectrum);
void RunVirtualSpeakerBlock(tVirtualSpeakerEngine* pEngine, const float* pInput, float* pOutput);
void AccumulateVirtualSpeakerInput(tVirtualSpeakerEngine* pEngine, int input, const tVsSpectrum* pSpectrum);

}  // namespace sysfx
