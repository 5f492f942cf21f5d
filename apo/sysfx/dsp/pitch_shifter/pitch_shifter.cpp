/*
 * Runs a 16-bit phase vocoder over at most the first two channels of an interleaved float stream.
 * ExchangePitchShifterSamples trades samples one hop at a time: input goes to the tail of each
 * channel's analysis ring, and output comes from the head of its output ring. When iFill wraps to
 * 0, the caller runs ProcessPitchShifterFrame. For each channel, that analyses the frame, moves
 * the bins by iRatio and overlap-adds a synthesised frame; it then shifts both rings by a hop.
 * pAnalysed and pSynthesis hold a single channel, so all three steps must finish for one channel
 * before the next begins.
 */
#include "apo/sysfx/dsp/pitch_shifter/pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/rt_allocator.h"

namespace sysfx {

namespace {

// The hop being filled is written from this position on, behind the 1536 samples kept from earlier
// hops.
constexpr int kKept = kPitchFrame - kPitchHop;  // analysis frames kept from hop to hop
constexpr float kFromQ15 = 1.0f / 32767.0f;

inline int16_t Saturate(int32_t x) {
  return static_cast<int16_t>(std::clamp(x, -32768, 32767));
}

// An input sample to 16 bits: out-of-range values saturate, NaN becomes 0.
inline int16_t ToQ15(float x) {
  // Scaling by 32767 rather than 32768 makes -1.0 give -32767.
  const float scaled = x * 32767.0f;
  // NaN compares unequal to itself and must not reach the clamp.
  if (!(scaled == scaled)) return 0;
  // The cast truncates toward zero, so 0.5 gives 16383, and infinities clamp to the ends.
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Zeroes the block, so a fresh shifter starts from silent rings and zero phases. On failure
// *ppArray is left as it was, which is nullptr after InitPitchShifter.
template <typename T>
bool Allocate(T** ppArray, size_t count) {
  void* p = nullptr;
  if (FAILED(AERT_Allocate(count * sizeof(T), &p))) return false;
  std::memset(p, 0, count * sizeof(T));
  *ppArray = static_cast<T*>(p);
  return true;
}

// The pointer is nulled so that ResetPitchShifter's check on pAnalysis sees a freed shifter as
// unallocated.
template <typename T>
void Free(T** ppArray) {
  AERT_Free(*ppArray);
  *ppArray = nullptr;
}

// The Q15 window times the sample, shifted right by 15, fills pWork. The forward transform then
// gives 1025 bins, and each becomes a magnitude and a phase increment in pAnalysed. The new phase
// is kept for the next hop.
void AnalyseChannel(tPitchShifter* p, int channel) {
  int16_t* work = p->pWork + channel * kPitchFrame;
  const int16_t* analysis = p->pAnalysis + channel * kPitchFrame;
  for (int j = 0; j < kPitchFrame; ++j) work[j] = static_cast<int16_t>((p->aiWindow[j] * analysis[j]) >> 15);
  tQ15Complex* spectrum = p->pSpectrum + channel * kPitchBins;
  PitchFftForwardReal(p->pFft, work, spectrum);
  int16_t* previous = p->pPreviousPhase + channel * kPitchBins;
  for (int k = 0; k < kPitchBins; ++k) {
    const int32_t re = spectrum[k].re, im = spectrum[k].im;
    // re^2 + im^2 reaches 2^31 at full scale.
    const int64_t power = static_cast<int64_t>(re) * re + static_cast<int64_t>(im) * im;
    // Full-scale re and im give a root near 46341, above int16, so the magnitude is capped at
    // 32767.
    const int32_t magnitude = std::min(static_cast<int32_t>(std::sqrt(static_cast<double>(power))), 32767);
    // atan2 gives -pi..pi, so the phase is -32..32 in 1/64 turns, truncated toward zero.
    const int32_t phase = static_cast<int32_t>(std::atan2(im, re) / (2 * M_PI) * kPitchPhaseSteps);
    // The expected advance 16 k plus the deviation from it, wrapped to -32..31.
    const int32_t delta = phase - previous[k];
    // A 512 hop in a 2048 frame advances bin k by k/4 turns, that is 16 k steps. The right shift
    // floors, so subtracting that multiple of 64 leaves delta - 16 k in -32..31. For k = 3 and
    // delta = -20: (-20 - 48 + 32) >> 6 = -1, so the increment is 44, a deviation of -4.
    const int32_t increment = delta - kPitchPhaseSteps * ((delta - 16 * k + 32) >> 6);
    previous[k] = static_cast<int16_t>(phase);
    // This single-channel array is overwritten by the next channel's analysis, so MoveBins must
    // read it first.
    p->pAnalysed[k] = {static_cast<int16_t>(increment), static_cast<int16_t>(magnitude)};
  }
}

// Source j lands on bin (j * iRatio) >> 15. Magnitudes of sources landing together add with
// saturation, and the increment, scaled by the same ratio, comes from the last of them.
void MoveBins(tPitchShifter* p) {
  std::memset(p->pSynthesis, 0, sizeof(tPitchBin) * kPitchBins);
  // Upwards, the source bins that land below bin 1024; downwards, all of them.
  const int last = p->iRatio >= 32768 ? 33553408 / p->iRatio : kPitchBins - 1;
  for (int j = 0; j <= last; ++j) {
    tPitchBin& target = p->pSynthesis[(j * p->iRatio) >> 15];
    target.iMagnitude = Saturate(target.iMagnitude + p->pAnalysed[j].iMagnitude);
    // For example, bin 10's expected 160 becomes 226 at iRatio 46338.
    target.iPhaseIncrement = Saturate((p->pAnalysed[j].iPhaseIncrement * p->iRatio) >> 15);
  }
}

// Each bin's accumulated phase advances by its moved increment, and the bin is rebuilt from the
// tables and its magnitude. The frame is then transformed back, windowed again and overlap-added.
void SynthesiseChannel(tPitchShifter* p, int channel) {
  tQ15Complex* spectrum = p->pSpectrum + channel * kPitchBins;
  int16_t* accumulated = p->pAccumulatedPhase + channel * kPitchBins;
  for (int k = 0; k < kPitchBins; ++k) {
    // Increments may be negative: the mask keeps the table index in 0..63.
    const int phase = (accumulated[k] + p->pSynthesis[k].iPhaseIncrement) & (kPitchPhaseSteps - 1);
    accumulated[k] = static_cast<int16_t>(phase);
    const int32_t magnitude = p->pSynthesis[k].iMagnitude;
    // The Q15 table value times a magnitude of at most 32767, shifted by 15, stays within int16.
    spectrum[k] = {static_cast<int16_t>((p->aiCosine[phase] * magnitude) >> 15),
                   static_cast<int16_t>((p->aiSine[phase] * magnitude) >> 15)};
  }
  int16_t* work = p->pWork + channel * kPitchFrame;
  PitchFftInverseReal(p->pFft, spectrum, work);
  // Synthesis adds to ring positions 512..2559. By the time the shift has moved them to 0..511 for
  // reading, they hold all four overlapping frames.
  int16_t* output = p->pOutput + channel * kPitchOutputFrames + kPitchHop;
  for (int j = 0; j < kPitchFrame; ++j) output[j] = Saturate(output[j] + ((work[j] * p->aiWindow[j]) >> 15));
}

}  // namespace

void InitPitchShifter(tPitchShifter* pShifter, int stride, int value, int semitones) {
  tPitchShifter& p = *pShifter;
  p.iStride = stride;
  // Channels beyond the first two of a wider buffer pass through untouched. A stride of 0 leaves
  // no channels, which AllocatePitchShifter refuses.
  p.iChannels = std::clamp(stride, 0, kPitchMaxChannels);
  p.iValue = value;
  semitones = std::clamp(semitones, -kPitchMaxSemitones, kPitchMaxSemitones);
  // 0 semitones gives 32766, below 32768, so MoveBins takes the downward branch. +6 gives 46338
  // and -6 gives 23168.
  p.iRatio = static_cast<int32_t>(std::pow(2.0, semitones / 12.0) * 32767 - 1);
  for (int i = 0; i < kPitchFrame; ++i) {
    // A periodic Hann window peaking at 32767 at i = 1024, applied both at analysis and at
    // synthesis.
    p.aiWindow[i] = static_cast<int16_t>((1 - std::cos(2 * M_PI * i / kPitchFrame)) * 16383.5);
  }
  for (int k = 0; k < kPitchPhaseSteps; ++k) {
    // Indexed by phase in 1/64 turns.
    p.aiSine[k] = static_cast<int16_t>(std::sin(2 * M_PI * k / kPitchPhaseSteps) * 32767);
    p.aiCosine[k] = static_cast<int16_t>(std::cos(2 * M_PI * k / kPitchPhaseSteps) * 32767);
  }
  p.iFill = 0;
  p.pAnalysis = p.pWork = p.pOutput = nullptr;
  p.pSpectrum = nullptr;
  p.pAnalysed = p.pSynthesis = nullptr;
  p.pPreviousPhase = p.pAccumulatedPhase = nullptr;
  p.pFft = nullptr;
}

BOOL AllocatePitchShifter(tPitchShifter* pShifter) {
  tPitchShifter& p = *pShifter;
  const size_t channels = static_cast<size_t>(p.iChannels);
  if (channels == 0) return FALSE;
  // The chain stops at the first failure. FreePitchShifter then releases what was obtained, and
  // the pointers not reached are still null from InitPitchShifter.
  const bool ok = Allocate(&p.pAnalysis, channels * kPitchFrame) && Allocate(&p.pWork, channels * kPitchFrame) &&
                  Allocate(&p.pOutput, channels * kPitchOutputFrames) &&
                  Allocate(&p.pSpectrum, channels * kPitchBins) && Allocate(&p.pAnalysed, size_t{kPitchBins}) &&
                  Allocate(&p.pSynthesis, size_t{kPitchBins}) && Allocate(&p.pPreviousPhase, channels * kPitchBins) &&
                  Allocate(&p.pAccumulatedPhase, channels * kPitchBins) && Allocate(&p.pFft, size_t{1});
  if (!ok) {
    FreePitchShifter(pShifter);
    return FALSE;
  }
  // Only reached once every allocation has succeeded.
  InitPitchFft(p.pFft);
  return TRUE;
}

void FreePitchShifter(tPitchShifter* pShifter) {
  tPitchShifter& p = *pShifter;
  Free(&p.pAnalysis);
  Free(&p.pWork);
  Free(&p.pOutput);
  Free(&p.pSpectrum);
  Free(&p.pAnalysed);
  Free(&p.pSynthesis);
  Free(&p.pPreviousPhase);
  Free(&p.pAccumulatedPhase);
  Free(&p.pFft);
}

void ResetPitchShifter(tPitchShifter* pShifter, int semitones) {
  tPitchShifter& p = *pShifter;
  semitones = std::clamp(semitones, -kPitchMaxSemitones, kPitchMaxSemitones);
  p.iRatio = static_cast<int32_t>(std::pow(2.0, semitones / 12.0) * 32767 - 1);
  p.iFill = 0;
  // An unallocated shifter only takes the new ratio and fill position.
  if (p.pAnalysis == nullptr) return;
  const size_t channels = static_cast<size_t>(p.iChannels);
  std::memset(p.pAnalysis, 0, channels * kPitchFrame * sizeof *p.pAnalysis);
  std::memset(p.pWork, 0, channels * kPitchFrame * sizeof *p.pWork);
  std::memset(p.pOutput, 0, channels * kPitchOutputFrames * sizeof *p.pOutput);
  std::memset(p.pSpectrum, 0, channels * kPitchBins * sizeof *p.pSpectrum);
  std::memset(p.pAnalysed, 0, kPitchBins * sizeof *p.pAnalysed);
  std::memset(p.pSynthesis, 0, kPitchBins * sizeof *p.pSynthesis);
  std::memset(p.pPreviousPhase, 0, channels * kPitchBins * sizeof *p.pPreviousPhase);
  std::memset(p.pAccumulatedPhase, 0, channels * kPitchBins * sizeof *p.pAccumulatedPhase);
}

int ExchangePitchShifterSamples(tPitchShifter* pShifter, float** ppCursor, int frames) {
  tPitchShifter& p = *pShifter;
  // Negative counts take nothing. The clamp stops a call at the hop's end, so the caller can run a
  // frame exactly when the hop is full.
  const int taken = std::clamp(frames, 0, kPitchHop - p.iFill);
  float* buffer = *ppCursor;
  for (int c = 0; c < p.iChannels; ++c) {
    // The hop's samples go to positions 1536..2047 of the channel's analysis ring.
    int16_t* analysis = p.pAnalysis + c * kPitchFrame + kKept + p.iFill;
    const int16_t* output = p.pOutput + c * kPitchOutputFrames + p.iFill;
    for (int i = 0; i < taken; ++i) {
      // Frame i's sample for channel c in the owner's interleaved buffer.
      float& sample = buffer[static_cast<ptrdiff_t>(i) * p.iStride + c];
      analysis[i] = ToQ15(sample);
      sample = output[i] * kFromQ15;
    }
  }
  p.iFill += taken;
  // The wrap to 0 tells the caller that a frame is due.
  if (p.iFill == kPitchHop) p.iFill = 0;
  *ppCursor = buffer + static_cast<ptrdiff_t>(taken) * p.iStride;
  return taken;
}

void ProcessPitchShifterFrame(tPitchShifter* pShifter) {
  tPitchShifter& p = *pShifter;
  // Analyse, move and synthesise must run in this order per channel, because the bin arrays are
  // shared.
  for (int c = 0; c < p.iChannels; ++c) {
    AnalyseChannel(&p, c);
    MoveBins(&p);
    SynthesiseChannel(&p, c);
  }
  for (int c = 0; c < p.iChannels; ++c) {
    int16_t* analysis = p.pAnalysis + c * kPitchFrame;
    // The oldest hop is dropped; the exchanges of the next hop refill positions 1536..2047.
    std::memmove(analysis, analysis + kPitchHop, kKept * sizeof(int16_t));
    int16_t* output = p.pOutput + c * kPitchOutputFrames;
    std::memmove(output, output + kPitchHop, kPitchFrame * sizeof(int16_t));
    // The freed tail is zeroed so that the next overlap-add starts from silence there.
    std::memset(output + kPitchFrame, 0, kPitchHop * sizeof(int16_t));
  }
}

}  // namespace sysfx
