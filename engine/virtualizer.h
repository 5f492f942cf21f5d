// Headphone virtualiser: the five main channels through head-related filters (uniformly partitioned
// FFT convolution, two partitions of 512 taps), with a diffuse path and cross-feed on top.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/downmix_limiter.h"
#include "engine/engine_backend.h"

namespace ENGINE_NS {

constexpr uint32_t kVirtualizerMagic = 0x10001000;

// Planar channel order of the engine.
enum { kChL = 0, kChR = 1, kChC = 2, kChLfe = 3, kChLs = 4, kChRs = 5 };

constexpr int kVirtualizerSpeakers = 5;  // L, R, C, Ls, Rs
constexpr int kVirtualizerBins = kFftPoints / 2 + 1;
constexpr int kVirtualizerTaps = 2 * kEngineBlockFrames;
constexpr int kCentreFoldDelay = 123;
constexpr int kCrossFeedDelay = 20;
constexpr float kCrossFeedGain = 0.7f;
constexpr int kAllpassSections = 5;
constexpr int kAllpassSpanLeft = 1532;   // sum of the left ear's section delays
constexpr int kAllpassSpanRight = 1830;

struct tComplexFloat {
  float re, im;
};

// One head-related filter as the convolution uses it: partition p is bins 0..512 of the unscaled
// 1024-point transform of taps 512p..512p+511 followed by 512 zeros.
typedef tComplexFloat tFilterPartitions[2][kVirtualizerBins];

// The time-domain filters, 48000 Hz, in the order (L, left ear), (L, right ear), (R, left),
// (R, right), (Ls, left), (Ls, right), (Rs, left), (Rs, right), (C, left), (C, right).
extern const float VIRTUALIZER_FILTER_TAPS[2 * kVirtualizerSpeakers][kVirtualizerTaps];

// The spectra of those filters in the same order, made once per build on first use (several engines
// may set up at once) and read-only afterwards; null when the FFT tables cannot be made.
const tFilterPartitions* VirtualizerFilterTable();

// Taps b0, b1, a0, a1 of the diffuse path's low-pass (DC gain 0.4, -3 dB near 1088 Hz).
extern const float VIRTUALIZER_LOWPASS_TAPS[4];

struct tAllpassTable {
  int32_t aiDelayLeft[kAllpassSections];
  int32_t aiDelayRight[kAllpassSections];
  float afGain[kAllpassSections];
};
extern const tAllpassTable VIRTUALIZER_ALLPASS_TABLE;

// The transforms' work memory: the 1024-point complex buffer and the FFT's work buffer. Each state
// owns one, so no transform allocates on the audio path.
struct tConvolveScratch {
  alignas(32) float afData[2 * kFftPoints];
  alignas(32) uint8_t abWork[kFftWorkBytes];
};

struct tVirtualizerState {
  uint32_t dwMagic;
  std::atomic<int32_t> iSurroundOption;  // written by the parameter path
  int32_t bUpmixed;                      // this block came from the up-mixer
  std::atomic<int32_t> iUpmixMode;       // written by the parameter path
  int32_t iChannels;
  float fLfeGain;
  int32_t bAppliedUpmixed;
  int32_t iAppliedUpmixMode;
  float afEarOverlap[2][kVirtualizerTaps];  // per ear: this block, then the tail into the next
  tComplexFloat acxSpectrum[kVirtualizerSpeakers][kVirtualizerBins];  // latest block, L, R, C, Ls, Rs
  float afCentreDelay[kCentreFoldDelay];
  // In the processing order L, R, Ls, Rs, C.
  tComplexFloat* apSpectrum[kVirtualizerSpeakers];
  const tComplexFloat* apLeftEarFilter[kVirtualizerSpeakers];
  const tComplexFloat* apRightEarFilter[kVirtualizerSpeakers];
  float* apInput[kVirtualizerSpeakers];
  float afAllpassLeft[kEngineBlockFrames + kAllpassSpanLeft];
  float afAllpassRight[kEngineBlockFrames + kAllpassSpanRight];
  float afIirDelay[2][2];
  float afCrossTailLeft[kCrossFeedDelay];
  float afCrossTailRight[kCrossFeedDelay];
  tComplexFloat acxAccLeft[kVirtualizerBins];  // after the inverse step: the left diffuse buffer
  tComplexFloat acxAccRight[kVirtualizerBins];
  float afChannel[6][kEngineBlockFrames];  // L, R, C, LFE, Ls, Rs
  float afOutLeft[kEngineBlockFrames];
  float afOutRight[kEngineBlockFrames];
  tIirRun runLeft;
  tIirRun runRight;
  tConvolveScratch scratch;

  ~tVirtualizerState();
};

// Prepares a state and clears its history. False when the FFT tables or a filter state cannot be
// made; the state is then left uninitialised and the engine refuses the stream.
bool VirtualizerInit(tVirtualizerState* pState);
// Back to silence: spectra, overlaps, delay and all-pass lines, filter memories; settings and
// filters stay. Allocates nothing.
void VirtualizerClearHistory(tVirtualizerState* pState);
// One block: reads afChannel (folding C and LFE into L and R as set), writes afOutLeft and afOutRight.
void VirtualizerProcess(tVirtualizerState* pState);
// Releases the filter states; the state needs VirtualizerInit before it runs again.
void VirtualizerRelease(tVirtualizerState* pState);

// Bins 0..512 of the 512 samples zero-padded to 1024.
void ConvolveForward(const float* pIn, tComplexFloat* pSpectrum, tConvolveScratch* pScratch);
// Adds the 1024-sample real inverse transform (divided by 1024) of the Hermitian spectrum into pOut.
void ConvolveInverse(float* pOut, const tComplexFloat* pAcc, tConvolveScratch* pScratch);
// acc(k) += x(k) h(k), k = 0..512.
void ComplexMultiplyAccumulate(tComplexFloat* pAcc, const tComplexFloat* pX, const tComplexFloat* pH);
// acc(k) += x_0(k) h_0(k), then += x_1(k) h_1(k), .. for the nTerms pairs, k = 0..512: the same
// values as nTerms calls of ComplexMultiplyAccumulate, on the widest of the two builds below the
// processor has.
void MultiplyAccumulate(tComplexFloat* pAcc, const tComplexFloat* const apX[], const tComplexFloat* const apH[],
                        int nTerms);
// Built for every processor and with AVX (engine_level.h); the same values bit for bit.
namespace sse2 {
void MultiplyAccumulate(tComplexFloat* pAcc, const tComplexFloat* const apX[], const tComplexFloat* const apH[],
                        int nTerms);
}  // namespace sse2
namespace avx {
void MultiplyAccumulate(tComplexFloat* pAcc, const tComplexFloat* const apX[], const tComplexFloat* const apH[],
                        int nTerms);
}  // namespace avx
// Five all-pass sections in series on one line: w(n) = x(n) + g w(n - D), y(n) = w(n - D) - g w(n).
// The line holds this block (newest at index 0) and the span before it; at sample n section s
// reads its input at running position P(s-1) and w(n - D) at P(s), and leaves w and y in their
// places, so one line carries every section's memory. The block's input and output are pIo.
// Built for every processor and with AVX (engine_level.h); the same values bit for bit.
namespace sse2 {
void RunAllpassLine(float* pLine, int iSpan, const int32_t* aiDelay, const float* afGain, float* pIo);
}  // namespace sse2
namespace avx {
void RunAllpassLine(float* pLine, int iSpan, const int32_t* aiDelay, const float* afGain, float* pIo);
}  // namespace avx
// acc += spectrum x partition 0 of the filter for the five channels, then the inverse into pOut.
void ConvolvePartitions(tComplexFloat* pAcc, tComplexFloat* const apSpectrum[kVirtualizerSpeakers], float* pOut,
                        const tComplexFloat* const apFilter[kVirtualizerSpeakers], tConvolveScratch* pScratch);

}  // namespace ENGINE_NS
