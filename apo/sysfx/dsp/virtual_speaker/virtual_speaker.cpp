/*
 * Runs the virtual speaker one block at a time. Each input's previous and current block are packed
 * into one complex block through the rotation table and transformed. That spectrum is multiplied
 * with the input's two head partitions, and two blocks later, scaled by its send gain, it is added
 * into the send that feeds the twelve tail partitions. The ear sums are turned back into samples
 * at the end of the block. Presets come from a directory built at load time; a later configuration
 * is applied at the start of a block, published by the pending flag. A preset with id 0 gives mode
 * 0, which only mixes down and keeps no history.
 */
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sysfx {

namespace {

// Preset gains are Q14 fixed point: a stored 16384 becomes 1.0 and 8192 becomes 0.5.
constexpr float kQ14 = 1.0f / 16384.0f;
// Far above any real level and far below where the transforms would overflow.
constexpr float kInputLimit = 1e20f;

// Indices below kVsSpeakerModePresets are the speaker-mode table and the rest are the second
// table; aiPresetRate and aiPresetId use the same indexing.
constexpr int kDirectorySize = kVsSpeakerModePresets + kVsSecondPresets;

// A sample fit for the transforms: what is not finite becomes 0, so one bad sample cannot fill the
// history with NaN.
inline float InputSample(float x) {
  // Finite values beyond ±kInputLimit are clipped to it, not zeroed.
  return std::isfinite(x) ? std::clamp(x, -kInputLimit, kInputLimit) : 0.0f;
}

// acc += x h over bins [first, last).
inline void MultiplyAccumulate(tVsSpectrum* pAcc, const tVsSpectrum* pX, const tVsSpectrum* pH, int first, int last) {
  float* __restrict accRe = pAcc->re;
  float* __restrict accIm = pAcc->im;
  const float* __restrict xRe = pX->re;
  const float* __restrict xIm = pX->im;
  const float* __restrict hRe = pH->re;
  const float* __restrict hIm = pH->im;
  // Adds the complex product (xRe + j xIm)(hRe + j hIm) per bin; the range is empty when first >=
  // last, as for a tail partition of reach 0.
  for (int n = first; n < last; ++n) {
    accRe[n] += xRe[n] * hRe[n] - xIm[n] * hIm[n];
    accIm[n] += xRe[n] * hIm[n] + xIm[n] * hRe[n];
  }
}

// Precondition: 0 <= index < kDirectorySize.
const tVirtualSpeakerBlob& DirectoryBlob(int index) {
  return index < kVsSpeakerModePresets ? VIRTUAL_SPEAKER_SPEAKER_MODE_PRESETS[index]
                                       : VIRTUAL_SPEAKER_SECOND_PRESETS[index - kVsSpeakerModePresets];
}

// Positions and accumulators are left alone: with the rings zeroed, any slot the positions point
// at contributes nothing.
void ClearHistory(tVirtualSpeakerEngine* pEngine) {
  std::memset(pEngine->afPrevious, 0, sizeof pEngine->afPrevious);
  std::memset(pEngine->inputRing, 0, sizeof pEngine->inputRing);
  std::memset(pEngine->sendRing, 0, sizeof pEngine->sendRing);
}

// Per bin, how many tail partitions reach it: those whose bin count exceeds the bin's distance
// from the nearer end of the spectrum. The partitions counted are always the first ones, so
// partition p reaches the bins whose count exceeds p: a run at the bottom and the same at the top.
void CountTailBins(tVirtualSpeakerEngine* pEngine) {
  // Example: awTailBins {100, 100, 0, ...} gives bins 0..99 and 412..511 a distance below 100, so
  // their count is 2 and every other count is 0.
  for (int n = 0; n < kVsBins; ++n) {
    const int distance = n < kVsBins / 2 ? n : kVsBins - 1 - n;
    int count = 0;
    for (uint16_t bins : pEngine->awTailBins) count += bins > distance ? 1 : 0;
    pEngine->aiTailCount[n] = count;
  }
  for (int p = 0; p < kVsTailPartitions; ++p) {
    // The scan stops at kVsBins / 2, so the two ranges [0, reach) and [kVsBins - reach, kVsBins)
    // meet at most at the middle and never add a bin twice. In the example above, reach is 100 for
    // partitions 0 and 1 and 0 for the rest; with every entry 512, reach is 256 and the ranges
    // cover all 512 bins.
    int reach = 0;
    while (reach < kVsBins / 2 && pEngine->aiTailCount[reach] > p) ++reach;
    pEngine->aiTailReach[p] = reach;
  }
}

void ReadFilter(tVirtualSpeakerEngine* pEngine, tPresetReader* pReader, const tVirtualSpeakerPreset* pHeader,
                bool present, tVsSpectrum* pSpectrum) {
  // An absent filter reads nothing from the stream and leaves a zero spectrum, so its products add
  // nothing.
  if (!present) {
    std::memset(pSpectrum, 0, sizeof *pSpectrum);
    return;
  }
  // afCoefficients is scratch reused by every call; only the spectrum lasts.
  ReadVirtualSpeakerCoefficients(pReader, pHeader, pEngine->afCoefficients);
  PrepareVirtualSpeakerFilter(&pEngine->fft, pEngine->afCoefficients, pSpectrum);
}

void MixDown(const tVirtualSpeakerEngine* pEngine, const float* pInput, float* pOutput) {
  // Input frame n channel k sits at n * kVsInputs + k; output is left/right interleaved. No
  // history is read or written.
  for (int n = 0; n < kVsBlockFrames; ++n) {
    float left = 0.0f, right = 0.0f;
    for (int k = 0; k < kVsInputs; ++k) {
      const float x = InputSample(pInput[n * kVsInputs + k]);
      left += x * pEngine->afMix[k][0];
      right += x * pEngine->afMix[k][1];
    }
    pOutput[2 * n] = left;
    pOutput[2 * n + 1] = right;
  }
}

}  // namespace

void PrepareVirtualSpeakerFilter(const tVsFftTables* pTables, const float afTaps[kVsPartitionTaps],
                                 tVsSpectrum* pSpectrum) {
  // The sqrt 2 cancels the 1/sqrt 2 inside afRotation, so re becomes h cos(pi n / 1024) / 256 and
  // im becomes h sin(pi n / 1024) / 256.
  const float scale = static_cast<float>(std::sqrt(2.0) / 256.0);
  const float* w = pTables->afRotation;
  for (int n = 0; n < kVsPartitionTaps; ++n) {
    pSpectrum->re[n] = afTaps[n] * scale * w[kVsFftPoints - n];
    pSpectrum->im[n] = afTaps[n] * scale * w[n];
  }
  VirtualSpeakerFft512(pTables, pSpectrum);
}

BOOL ApplyVirtualSpeakerPreset(tVirtualSpeakerEngine* pEngine, const uint8_t* pBlob, size_t cbBlob) {
  tPresetReader reader;
  tVirtualSpeakerPreset header;
  // A parse failure returns before any engine field changes.
  if (!ParseVirtualSpeakerPreset(&reader, pBlob, cbBlob, &header)) return FALSE;
  // The history does not run during a mix-down: filters must not meet what it held before.
  if (header.bPresetId != 0 && pEngine->bMode == 0) ClearHistory(pEngine);
  // Switching between two filter presets keeps the history, so the new filters continue on the
  // same input. bMode is the preset id, so id 0 turns the following blocks into a plain mix-down.
  pEngine->bMode = header.bPresetId;
  for (int k = 0; k < kVsInputs; ++k) {
    pEngine->afSendGain[k] = header.aiSendGain[k] * kQ14;
    pEngine->afMix[k][0] = header.aiMix[k][0] * kQ14;
    pEngine->afMix[k][1] = header.aiMix[k][1] * kQ14;
  }
  std::copy(std::begin(header.awTailBins), std::end(header.awTailBins), pEngine->awTailBins);
  // Must follow the copy, since reach is derived from the new awTailBins.
  CountTailBins(pEngine);
  // Stream order: the tail (ear 0 partitions 0..11, then ear 1), then inputs 0..4, each ear 0
  // partitions 0 and 1, then ear 1.
  for (int ear = 0; ear < kVsEars; ++ear) {
    for (int p = 0; p < kVsTailPartitions; ++p) {
      // Reads must happen in exactly this order, because each present filter takes the next
      // coefficients from the shared reader.
      ReadFilter(pEngine, &reader, &header, VirtualSpeakerFiltersPresent(&header, -1), &pEngine->tail[ear][p]);
    }
  }
  for (int k = 0; k < kVsInputs; ++k) {
    for (int ear = 0; ear < kVsEars; ++ear) {
      for (int p = 0; p < kVsHeadPartitions; ++p) {
        ReadFilter(pEngine, &reader, &header, VirtualSpeakerFiltersPresent(&header, k), &pEngine->head[k][ear][p]);
      }
    }
  }
  return TRUE;
}

int ConfigureVirtualSpeaker(tVirtualSpeakerEngine* pEngine, int presetId, int sampleRate, BOOL bSecondTable) {
  // bSecondTable selects the search range [kVsSpeakerModePresets, kDirectorySize) or [0,
  // kVsSpeakerModePresets).
  const int first = bSecondTable ? kVsSpeakerModePresets : 0;
  const int count = bSecondTable ? kVsSecondPresets : kVsSpeakerModePresets;
  for (int i = first; i < first + count; ++i) {
    // Both an exact rate and kVsAnyRate match, and the first match in table order wins even if a
    // later entry has the exact rate.
    const bool rateMatches = pEngine->aiPresetRate[i] == sampleRate || pEngine->aiPresetRate[i] == kVsAnyRate;
    if (rateMatches && pEngine->aiPresetId[i] == presetId) {
      const tVirtualSpeakerBlob& blob = DirectoryBlob(i);
      // The blob is parsed again in full, since the directory keeps only its rate and id.
      return ApplyVirtualSpeakerPreset(pEngine, blob.pData, blob.cbData) ? 1 : 0;
    }
  }
  return 0;
}

BOOL LoadVirtualSpeakerPresets(tVirtualSpeakerEngine* pEngine) {
  // The tables must exist before any filter is prepared; the default preset below transforms its
  // filters with them.
  InitVirtualSpeakerFftTables(&pEngine->fft);
  std::memset(pEngine->inputRing, 0, sizeof pEngine->inputRing);
  std::memset(pEngine->sendRing, 0, sizeof pEngine->sendRing);
  BOOL bAllParsed = TRUE;
  // A failing blob is recorded as (0, 0) and loading goes on, so the other presets stay usable.
  for (int i = 0; i < kDirectorySize; ++i) {
    tPresetReader reader;
    tVirtualSpeakerPreset header;
    const tVirtualSpeakerBlob& blob = DirectoryBlob(i);
    if (ParseVirtualSpeakerPreset(&reader, blob.pData, blob.cbData, &header)) {
      pEngine->aiPresetRate[i] = header.iSampleRate;
      pEngine->aiPresetId[i] = header.bPresetId;
    } else {
      pEngine->aiPresetRate[i] = 0;
      pEngine->aiPresetId[i] = 0;
      bAllParsed = FALSE;
    }
  }
  // The default is id 1 at 48000 from the speaker-mode table. FALSE is returned when no entry
  // matches it.
  const int configured = ConfigureVirtualSpeaker(pEngine, 1, 48000, FALSE);
  return bAllParsed && configured != 0;
}

BOOL InitVirtualSpeaker(tVirtualSpeaker* pSpeaker, const tVirtualSpeakerConfig* pConfig) {
  // Cleared first so that a flag left over cannot trigger a reconfiguration on the first block.
  pSpeaker->bReconfigurePending.store(0);
  tVirtualSpeakerEngine* pEngine = &pSpeaker->engine;
  // Zeroing sets bMode to 0, both positions to 0 and all history to zero.
  std::memset(pEngine, 0, sizeof *pEngine);
  if (!LoadVirtualSpeakerPresets(pEngine)) return FALSE;
  pSpeaker->iMode.store(pConfig->iMode, std::memory_order_relaxed);
  pSpeaker->iSampleRate.store(pConfig->iSampleRate, std::memory_order_relaxed);
  pSpeaker->iPresetId.store(pConfig->iPresetId, std::memory_order_relaxed);
  if (pConfig->iMode == 0 || pConfig->iMode == 1) {
    // The result is ignored: when nothing matches, or the mode is neither 0 nor 1, the default
    // preset stays and TRUE is still returned.
    ConfigureVirtualSpeaker(pEngine, pConfig->iPresetId, pConfig->iSampleRate, pConfig->iMode == 1);
  }
  return TRUE;
}

void SetVirtualSpeakerConfig(tVirtualSpeaker* pSpeaker, const tVirtualSpeakerConfig* pConfig) {
  pSpeaker->iMode.store(pConfig->iMode, std::memory_order_relaxed);
  pSpeaker->iSampleRate.store(pConfig->iSampleRate, std::memory_order_relaxed);
  pSpeaker->iPresetId.store(pConfig->iPresetId, std::memory_order_relaxed);
  // This release store follows the three relaxed ones, so a thread that sees the flag through its
  // acquire exchange also sees these values or later ones.
  pSpeaker->bReconfigurePending.store(1, std::memory_order_release);
}

void ProcessVirtualSpeaker(tVirtualSpeaker* pSpeaker, const float* pInput, float* pOutput) {
  // The exchange clears the flag as it reads it, so a Set that lands afterwards raises the flag
  // again. If such a Set overlaps the three loads, they may mix two configurations, but the full
  // one is taken at the next block.
  if (pSpeaker->bReconfigurePending.exchange(0, std::memory_order_acquire) != 0) {
    const int32_t mode = pSpeaker->iMode.load(std::memory_order_relaxed);
    if (mode == 0 || mode == 1) {
      // Configuration happens between blocks on the thread that runs them, so a block never sees a
      // half-applied preset; that block bears the cost of reading and transforming the filters.
      ConfigureVirtualSpeaker(&pSpeaker->engine, pSpeaker->iPresetId.load(std::memory_order_relaxed),
                              pSpeaker->iSampleRate.load(std::memory_order_relaxed), mode == 1);
    }
  }
  RunVirtualSpeakerBlock(&pSpeaker->engine, pInput, pOutput);
}

void AccumulateVirtualSpeakerInput(tVirtualSpeakerEngine* pEngine, int input, const tVsSpectrum* pSpectrum) {
  // Input 0 opens the block, so each block needs inputs 0 to kVsInputs - 1 in order, each called
  // once.
  if (input == 0) {
    pEngine->iInputPosition ^= 1;
    std::memset(pEngine->accumulator, 0, sizeof pEngine->accumulator);
    std::memset(&pEngine->send, 0, sizeof pEngine->send);
  }
  // The send takes the spectrum from two blocks ago, which the slot holds until it takes this one.
  tVsSpectrum* slot = &pEngine->inputRing[input][pEngine->iInputPosition];
  // The position alternates, so the slot at iInputPosition was last written two blocks ago. The
  // send therefore carries each input 1024 samples late, and it is zero for the first two blocks
  // after a clear.
  const float gain = pEngine->afSendGain[input];
  for (int n = 0; n < kVsBins; ++n) {
    pEngine->send.re[n] += gain * slot->re[n];
    pEngine->send.im[n] += gain * slot->im[n];
  }
  *slot = *pSpectrum;
  // The ears take conj(X0 H0) + conj(X1 H1); the conjugation is left to the end of the block.
  const tVsSpectrum* previous = &pEngine->inputRing[input][pEngine->iInputPosition ^ 1];
  for (int ear = 0; ear < kVsEars; ++ear) {
    MultiplyAccumulate(&pEngine->accumulator[ear], pSpectrum, &pEngine->head[input][ear][0], 0, kVsBins);
    MultiplyAccumulate(&pEngine->accumulator[ear], previous, &pEngine->head[input][ear][1], 0, kVsBins);
  }
}

void RunVirtualSpeakerBlock(tVirtualSpeakerEngine* pEngine, const float* pInput, float* pOutput) {
  // Mode 0 leaves afPrevious and the rings untouched; ApplyVirtualSpeakerPreset clears them when
  // leaving mode 0.
  if (pEngine->bMode == 0) {
    MixDown(pEngine, pInput, pOutput);
    return;
  }
  const float* w = pEngine->fft.afRotation;
  tVsSpectrum* z = &pEngine->work;
  // Each input's previous and current block as one complex block, rotated and transformed.
  for (int k = 0; k < kVsInputs; ++k) {
    float* previous = pEngine->afPrevious[k];
    for (int n = 0; n < kVsBlockFrames; ++n) {
      // z[n] = (a + j b)(w[512 - n] + j w[n]): the previous sample is the real part, the current
      // one the imaginary part, rotated by e^(j pi n / 1024) / sqrt 2.
      const float a = previous[n];
      const float b = InputSample(pInput[n * kVsInputs + k]);
      const float c = w[kVsFftPoints - n], s = w[n];
      z->re[n] = a * c - b * s;
      z->im[n] = a * s + b * c;
      // Stores the already sanitised sample, so a needs no InputSample next block.
      previous[n] = b;
    }
    VirtualSpeakerFft512(&pEngine->fft, z);
    AccumulateVirtualSpeakerInput(pEngine, k, z);
  }
  // The shared tail: this block's send mix enters the ring; partition p meets the send of p blocks ago.
  pEngine->iTailPosition = pEngine->iTailPosition == 0 ? kVsTailPartitions - 1 : pEngine->iTailPosition - 1;
  pEngine->sendRing[pEngine->iTailPosition] = pEngine->send;
  for (int p = 0; p < kVsTailPartitions; ++p) {
    const int reach = pEngine->aiTailReach[p];
    const tVsSpectrum* x = &pEngine->sendRing[(pEngine->iTailPosition + p) % kVsTailPartitions];
    for (int ear = 0; ear < kVsEars; ++ear) {
      // A reach of 0 leaves both ranges empty and skips the partition; bins between the two ranges
      // are not multiplied.
      MultiplyAccumulate(&pEngine->accumulator[ear], x, &pEngine->tail[ear][p], 0, reach);
      MultiplyAccumulate(&pEngine->accumulator[ear], x, &pEngine->tail[ear][p], kVsBins - reach, kVsBins);
    }
  }
  for (int ear = 0; ear < kVsEars; ++ear) {
    tVsSpectrum* y = &pEngine->accumulator[ear];
    // Negating the imaginary parts lets the forward transform act as an inverse: FFT(conj Y)
    // equals 512 times the conjugate of the inverse transform of Y.
    for (int n = 0; n < kVsBins; ++n) y->im[n] = -y->im[n];
    VirtualSpeakerFft512(&pEngine->fft, y);
    for (int n = 0; n < kVsBlockFrames; ++n) {
      // Each frame is minus the imaginary part of y[n](w[512 - n] + j w[n]), stored in this ear's
      // interleaved slot.
      pOutput[2 * n + ear] = -(y->im[n] * w[kVsFftPoints - n] + y->re[n] * w[n]);
    }
  }
}

}  // namespace sysfx
