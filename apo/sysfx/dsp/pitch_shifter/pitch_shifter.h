// The pitch shifter of the front pair: a phase vocoder in 16-bit fixed point. 2048-sample Hann
// frames every 512 samples; each bin's phase advance is measured in 1/64 turns, the bins move by
// the pitch ratio, the phases accumulate and the frames are transformed back and overlap-added.
// The owner exchanges samples with it and runs one frame each time a hop of 512 is complete.
#pragma once

#include <cstdint>

#include <windows.h>
#include "apo/sysfx/dsp/pitch_shifter/pitch_fft.h"

namespace sysfx {

constexpr int kPitchFrame = kPitchRealPoints;  // 2048
constexpr int kPitchHop = 512;
constexpr int kPitchOutputFrames = kPitchFrame + kPitchHop;
constexpr int kPitchMaxChannels = 2;
constexpr int kPitchPhaseSteps = 64;
constexpr int kPitchMaxSemitones = 6;

struct tPitchBin {
  int16_t iPhaseIncrement;  // 1/64 turns per hop
  int16_t iMagnitude;
};

struct tPitchShifter {
  int32_t iStride;    // channels of the owner's buffer
  int32_t iChannels;  // processed: channels 0 and 1 at most
  int32_t iValue;     // kept, not used
  int32_t iRatio;     // Q15: 2^(semitones / 12) * 32767 - 1
  int16_t aiWindow[kPitchFrame];
  int16_t aiSine[kPitchPhaseSteps];
  int16_t aiCosine[kPitchPhaseSteps];
  int32_t iFill;  // frames exchanged in this hop
  // Per processed channel, one after another.
  int16_t* pAnalysis;        // the last 2048 input frames
  int16_t* pWork;            // the windowed frame, then the synthesised one
  int16_t* pOutput;          // 2560 frames: what is read next, then the overlap-add span
  tQ15Complex* pSpectrum;    // 1025 bins
  tPitchBin* pAnalysed;      // 1025 bins, shared by the channels
  tPitchBin* pSynthesis;     // 1025 bins: magnitude sum and increment, shared
  int16_t* pPreviousPhase;   // 1025 per channel
  int16_t* pAccumulatedPhase;
  tPitchFft* pFft;
};

// The settings and tables; semitones beyond -6..+6 are taken as the nearer end. Clears the fill
// position and the pointers, so an allocated shifter is freed first.
void InitPitchShifter(tPitchShifter* pShifter, int stride, int value, int semitones);
// The rings and arrays, zeroed, and the transform, from the real-time allocator. FALSE when one
// cannot be had (nothing is kept) or without channels to process.
BOOL AllocatePitchShifter(tPitchShifter* pShifter);
void FreePitchShifter(tPitchShifter* pShifter);
// Empties the rings and phases of an allocated shifter and takes a new ratio (semitones as for
// InitPitchShifter); no allocation, so the processing thread may call it.
void ResetPitchShifter(tPitchShifter* pShifter, int semitones);
// For the processed channels: each input sample goes into the analysis ring, and the output ring's
// sample takes its place in the owner's buffer. Takes at most the frames left in the hop and
// returns how many it took; the cursor moves on by them.
int ExchangePitchShifterSamples(tPitchShifter* pShifter, float** ppCursor, int frames);
// One hop, when the exchanges have filled it (the fill position is back at 0).
void ProcessPitchShifterFrame(tPitchShifter* pShifter);

}  // namespace sysfx
