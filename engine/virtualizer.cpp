/*
 * Runs the headphone virtualiser one block at a time. VirtualizerProcess checks the magic value
 * and initialises again when it is missing, applies settings, and folds the centre and LFE
 * channels into the front pair. It then convolves the five speakers with two filter partitions per
 * ear, runs the diffuse path and writes the cross-fed output. VirtualizerInit wires the
 * per-speaker pointers in processing order. Each ear's spectral accumulator is reused after its
 * inverse transform as the diffuse path's float buffer, so the order of steps in
 * VirtualizerProcess matters.
 */
#include "engine/virtualizer.h"

#include <emmintrin.h>

#include <cstring>

#include "engine/engine_level.h"

namespace ENGINE_NS {

const float VIRTUALIZER_LOWPASS_TAPS[4] = {0.0266423114f, 0.0266423114f, 1.0f, -0.866788447f};

// The left delays sum to 172 + 223 + 311 + 383 + 443 = 1532 and the right to 162 + 191 + 337 + 439
// + 701 = 1830, which are kAllpassSpanLeft and kAllpassSpanRight. Both ears share the five gains.
const tAllpassTable VIRTUALIZER_ALLPASS_TABLE = {
    {172, 223, 311, 383, 443},
    {162, 191, 337, 439, 701},
    {0.5f, 0.45f, 0.4f, 0.35f, 0.3f},
};

namespace {

constexpr int N = kEngineBlockFrames;
// The FFT is unscaled, so ConvolveInverse multiplies by this to divide the round trip by the
// transform length.
constexpr float kInverseScale = 1.0f / kFftPoints;

// Processing order of the five speakers: planar channel and filter pair (left ear at 2k, right at 2k+1).
struct tSpeaker {
  int iChannel;
  int iSpectrum;  // entry of acxSpectrum, which keeps the order L, R, C, Ls, Rs
  int iFilterPair;
};
// The position i is also the filter pair, since the filter table runs L, R, Ls, Rs, C. iSpectrum
// maps back to acxSpectrum's L, R, C, Ls, Rs order; for example Ls at position 2 uses
// acxSpectrum[3].
constexpr tSpeaker kProcessingOrder[kVirtualizerSpeakers] = {
    {kChL, 0, 0}, {kChR, 1, 1}, {kChLs, 3, 2}, {kChRs, 4, 3}, {kChC, 2, 4}};

// Clamps the option to 0..1, so -3 gives 0, 5 gives 1, and 0 or 1 pass through.
float LfeGainOf(int32_t iOption) {
  if (iOption < 0) return 0.0f;
  if (iOption > 1) return 1.0f;
  return static_cast<float>(iOption);
}

// The accumulator's bins viewed as floats: kVirtualizerBins complex values give more than the N
// floats the diffuse path needs.
float* DiffuseBuffer(tComplexFloat* pAcc) { return reinterpret_cast<float*>(pAcc); }

// Five all-pass sections in series on one line, on the widest build the processor has.
void RunAllpassLine(float* pLine, int iSpan, const int32_t* aiDelay, float* pIo) {
  if (EngineUsesAvx()) {
    avx::RunAllpassLine(pLine, iSpan, aiDelay, VIRTUALIZER_ALLPASS_TABLE.afGain, pIo);
  } else {
    sse2::RunAllpassLine(pLine, iSpan, aiDelay, VIRTUALIZER_ALLPASS_TABLE.afGain, pIo);
  }
}

}  // namespace

// --- the transforms ---

void ConvolveForward(const float* pIn, tComplexFloat* pSpectrum, tConvolveScratch* pScratch) {
  float* b = pScratch->afData;
  const __m128 zero = _mm_setzero_ps();
  // Each four samples x0..x3 become the complex values (x0, 0) (x1, 0) and (x2, 0) (x3, 0), so N
  // must be a multiple of 4.
  for (int n = 0; n < N; n += 4) {
    const __m128 x = _mm_loadu_ps(pIn + n);
    _mm_storeu_ps(b + 2 * n, _mm_unpacklo_ps(x, zero));
    _mm_storeu_ps(b + 2 * n + 4, _mm_unpackhi_ps(x, zero));
  }
  // Zero-pads the second half, so a block convolved with a partition of N taps (2N - 1 samples)
  // does not wrap around the circular transform.
  std::memset(b + 2 * N, 0, 2 * N * sizeof(float));
  Fft1024Forward(b, pScratch->abWork);
  // Only bins 0..512 are kept; the others mirror them as conjugates for real input.
  std::memcpy(pSpectrum, b, kVirtualizerBins * sizeof(tComplexFloat));
}

void ConvolveInverse(float* pOut, const tComplexFloat* pAcc, tConvolveScratch* pScratch) {
  // Real and imaginary parts swapped on the Hermitian extension: the forward transform then gives
  // the inverse transform in its imaginary parts.
  // Two bins per vector: the buffer may alias nothing here, but the compiler cannot know that.
  float* b = pScratch->afData;
  const float* acc = &pAcc[0].re;
  const __m128 negateEven = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  // Copies bins 0..511 two at a time, each as (im, re); k stops at 510, so bin 512 is done singly
  // below.
  for (int k = 0; k < kVirtualizerBins - 1; k += 2) {
    const __m128 v = _mm_loadu_ps(acc + 2 * k);
    _mm_storeu_ps(b + 2 * k, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  }
  b[2 * (kVirtualizerBins - 1)] = pAcc[kVirtualizerBins - 1].im;
  b[2 * (kVirtualizerBins - 1) + 1] = pAcc[kVirtualizerBins - 1].re;
  // Bins k and k + 1 land reversed just below 2 (1024 - k).
  for (int k = 1; k < kVirtualizerBins - 2; k += 2) {
    const __m128 v = _mm_loadu_ps(acc + 2 * k);
    _mm_storeu_ps(b + 2 * (kFftPoints - k - 1), _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)), negateEven));
  }
  b[2 * (kFftPoints - (kVirtualizerBins - 2))] = -pAcc[kVirtualizerBins - 2].im;
  b[2 * (kFftPoints - (kVirtualizerBins - 2)) + 1] = pAcc[kVirtualizerBins - 2].re;
  Fft1024Forward(b, pScratch->abWork);
  const __m128 scale = _mm_set1_ps(kInverseScale);
  // Takes the odd floats (the imaginary parts) of four outputs, scales them and adds them into
  // pOut. All 1024 samples are added, covering this block and its tail.
  for (int n = 0; n < kFftPoints; n += 4) {
    const __m128 im = _mm_shuffle_ps(_mm_loadu_ps(b + 2 * n), _mm_loadu_ps(b + 2 * n + 4), _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(pOut + n, _mm_add_ps(_mm_loadu_ps(pOut + n), _mm_mul_ps(im, scale)));
  }
}

void MultiplyAccumulate(tComplexFloat* pAcc, const tComplexFloat* const apX[], const tComplexFloat* const apH[],
                        int nTerms) {
  if (EngineUsesAvx()) {
    avx::MultiplyAccumulate(pAcc, apX, apH, nTerms);
  } else {
    sse2::MultiplyAccumulate(pAcc, apX, apH, nTerms);
  }
}

void ComplexMultiplyAccumulate(tComplexFloat* pAcc, const tComplexFloat* pX, const tComplexFloat* pH) {
  MultiplyAccumulate(pAcc, &pX, &pH, 1);
}

// In VirtualizerProcess pAcc already holds the late-partition products, so the inverse gives the
// sum of both partitions.
void ConvolvePartitions(tComplexFloat* pAcc, tComplexFloat* const apSpectrum[kVirtualizerSpeakers], float* pOut,
                        const tComplexFloat* const apFilter[kVirtualizerSpeakers], tConvolveScratch* pScratch) {
  MultiplyAccumulate(pAcc, apSpectrum, apFilter, kVirtualizerSpeakers);
  ConvolveInverse(pOut, pAcc, pScratch);
}

// --- set-up ---

bool VirtualizerInit(tVirtualizerState* pState) {
  // Cleared first, so a failed set-up leaves the state marked uninitialised and VirtualizerProcess
  // tries again next block.
  pState->dwMagic = 0;
  pState->iChannels = 5;
  // Must come before any call that picks between the sse2 and avx builds.
  BackendInitCpuLevel();
  const tFilterPartitions* table = VirtualizerFilterTable();
  if (table == nullptr) return false;
  pState->fLfeGain = LfeGainOf(pState->iSurroundOption.load(std::memory_order_relaxed));
  for (int i = 0; i < kVirtualizerSpeakers; ++i) {
    const tSpeaker& s = kProcessingOrder[i];
    pState->apSpectrum[i] = pState->acxSpectrum[s.iSpectrum];
    // table[2k][0] is partition 0; partition 1 follows it directly, which is why
    // VirtualizerProcess adds kVirtualizerBins to reach it.
    pState->apLeftEarFilter[i] = table[2 * s.iFilterPair][0];
    pState->apRightEarFilter[i] = table[2 * s.iFilterPair + 1][0];
    pState->apInput[i] = pState->afChannel[s.iChannel];
  }
  std::memset(pState->afIirDelay, 0, sizeof pState->afIirDelay);
  if (!IirRunSetUp(&pState->runLeft, pState->afEarOverlap[0], DiffuseBuffer(pState->acxAccLeft), VIRTUALIZER_LOWPASS_TAPS,
                   1, pState->afIirDelay[0], N) ||
      !IirRunSetUp(&pState->runRight, pState->afEarOverlap[1], DiffuseBuffer(pState->acxAccRight),
                   VIRTUALIZER_LOWPASS_TAPS, 1, pState->afIirDelay[1], N)) {
    // Releases both runs, whichever of them failed.
    VirtualizerRelease(pState);
    return false;
  }
  VirtualizerClearHistory(pState);
  // Set last, only after every buffer holds a defined value.
  pState->dwMagic = kVirtualizerMagic;
  return true;
}

// Zeroes every buffer carried between blocks; the pointer tables and settings are untouched.
void VirtualizerClearHistory(tVirtualizerState* pState) {
  std::memset(pState->acxAccLeft, 0, sizeof pState->acxAccLeft);
  std::memset(pState->acxAccRight, 0, sizeof pState->acxAccRight);
  std::memset(pState->afOutLeft, 0, sizeof pState->afOutLeft);
  std::memset(pState->afOutRight, 0, sizeof pState->afOutRight);
  std::memset(pState->afEarOverlap, 0, sizeof pState->afEarOverlap);
  std::memset(pState->acxSpectrum, 0, sizeof pState->acxSpectrum);
  std::memset(pState->afCentreDelay, 0, sizeof pState->afCentreDelay);
  std::memset(pState->afAllpassLeft, 0, sizeof pState->afAllpassLeft);
  std::memset(pState->afAllpassRight, 0, sizeof pState->afAllpassRight);
  std::memset(pState->afIirDelay, 0, sizeof pState->afIirDelay);
  std::memset(pState->afCrossTailLeft, 0, sizeof pState->afCrossTailLeft);
  std::memset(pState->afCrossTailRight, 0, sizeof pState->afCrossTailRight);
  IirRunClear(&pState->runLeft);
  IirRunClear(&pState->runRight);
}

void VirtualizerRelease(tVirtualizerState* pState) {
  // A zero magic makes the next VirtualizerProcess run VirtualizerInit again.
  pState->dwMagic = 0;
  IirRunRelease(&pState->runLeft);
  IirRunRelease(&pState->runRight);
}

tVirtualizerState::~tVirtualizerState() { VirtualizerRelease(this); }

// --- one block ---

void VirtualizerProcess(tVirtualizerState* pState) {
  // Back to default settings before set-up; if set-up fails, the block's output is silence.
  if (pState->dwMagic != kVirtualizerMagic) {
    pState->iSurroundOption.store(0, std::memory_order_relaxed);
    pState->iChannels = 5;
    pState->bUpmixed = 0;
    pState->iUpmixMode.store(0, std::memory_order_relaxed);
    if (!VirtualizerInit(pState)) {
      std::memset(pState->afOutLeft, 0, sizeof pState->afOutLeft);
      std::memset(pState->afOutRight, 0, sizeof pState->afOutRight);
      return;
    }
  }

  // Settings are read once per block and switch hard.
  const int32_t option = pState->iSurroundOption.load(std::memory_order_relaxed);
  const int32_t mode = pState->iUpmixMode.load(std::memory_order_relaxed);
  // Compares the integer part of the gain with the option, so a clamped option such as 5 (gain 1)
  // takes this branch on every block.
  if (static_cast<int32_t>(pState->fLfeGain) != option || pState->bUpmixed != pState->bAppliedUpmixed ||
      mode != pState->iAppliedUpmixMode) {
    if (static_cast<float>(option) != pState->fLfeGain) pState->fLfeGain = LfeGainOf(option);
    pState->bAppliedUpmixed = pState->bUpmixed;
    pState->iAppliedUpmixMode = mode;
  }

  float* const left = pState->afChannel[kChL];
  float* const right = pState->afChannel[kChR];
  float* const centre = pState->afChannel[kChC];
  if (pState->bAppliedUpmixed != 0 && pState->iAppliedUpmixMode != 0) {
    // An up-mixed centre reaches the ears through the front pair, its delayed part in opposite signs.
    for (int n = 0; n < N; ++n) {
      // The centre delayed by kCentreFoldDelay samples. Example: n = 0 reads afCentreDelay[0], the
      // centre sample 123 positions earlier in the previous block.
      const float late = n < kCentreFoldDelay ? pState->afCentreDelay[n] : centre[n - kCentreFoldDelay];
      left[n] += 0.6f * centre[n] + 0.5f * late;
      right[n] += 0.6f * centre[n] - 0.5f * late;
    }
    std::memcpy(pState->afCentreDelay, centre + N - kCentreFoldDelay, sizeof pState->afCentreDelay);
    // The centre is still convolved as a speaker, so it is zeroed here to keep it from reaching
    // the ears twice.
    std::memset(centre, 0, N * sizeof(float));
  }
  VecAddProductC(pState->afChannel[kChLfe], pState->fLfeGain, left, N);
  VecAddProductC(pState->afChannel[kChLfe], pState->fLfeGain, right, N);

  // Partitioned convolution: the previous block's spectra with partition 1, this block's with
  // partition 0, overlap-added into each ear.
  std::memset(pState->acxAccLeft, 0, sizeof pState->acxAccLeft);
  std::memset(pState->acxAccRight, 0, sizeof pState->acxAccRight);
  // The previous tail moves into the first half, which becomes this block's output, and the second
  // half is cleared to collect the new tail.
  for (float* overlap : pState->afEarOverlap) {
    std::memcpy(overlap, overlap + N, N * sizeof(float));
    std::memset(overlap + N, 0, N * sizeof(float));
  }
  const tComplexFloat* lateLeft[kVirtualizerSpeakers];
  const tComplexFloat* lateRight[kVirtualizerSpeakers];
  for (int i = 0; i < kVirtualizerSpeakers; ++i) {
    lateLeft[i] = pState->apLeftEarFilter[i] + kVirtualizerBins;
    lateRight[i] = pState->apRightEarFilter[i] + kVirtualizerBins;
  }
  // Must run before ConvolveForward, while apSpectrum still holds the previous block's spectra,
  // which are multiplied with partition 1.
  MultiplyAccumulate(pState->acxAccLeft, pState->apSpectrum, lateLeft, kVirtualizerSpeakers);
  MultiplyAccumulate(pState->acxAccRight, pState->apSpectrum, lateRight, kVirtualizerSpeakers);
  // Overwrites the spectra with this block's, which are then multiplied with partition 0.
  for (int i = 0; i < kVirtualizerSpeakers; ++i) ConvolveForward(pState->apInput[i], pState->apSpectrum[i], &pState->scratch);
  ConvolvePartitions(pState->acxAccLeft, pState->apSpectrum, pState->afEarOverlap[0], pState->apLeftEarFilter, &pState->scratch);
  ConvolvePartitions(pState->acxAccRight, pState->apSpectrum, pState->afEarOverlap[1], pState->apRightEarFilter, &pState->scratch);

  // Diffuse path per ear: low-pass, then the all-pass line, into the ear's accumulator.
  float* const diffuseLeft = DiffuseBuffer(pState->acxAccLeft);
  float* const diffuseRight = DiffuseBuffer(pState->acxAccRight);
  // Runs only after both inverse transforms, since the runs write into the accumulators' memory.
  IirRunProcess(&pState->runLeft);
  IirRunProcess(&pState->runRight);
  // Works in place, so the diffuse buffer ends as the all-pass output.
  RunAllpassLine(pState->afAllpassLeft, kAllpassSpanLeft, VIRTUALIZER_ALLPASS_TABLE.aiDelayLeft, diffuseLeft);
  RunAllpassLine(pState->afAllpassRight, kAllpassSpanRight, VIRTUALIZER_ALLPASS_TABLE.aiDelayRight, diffuseRight);

  // Each ear: its direct and diffuse signals and the other ear's diffuse signal 20 samples later.
  const float* const directLeft = pState->afEarOverlap[0];
  const float* const directRight = pState->afEarOverlap[1];
  const __m128 crossGain = _mm_set1_ps(kCrossFeedGain);
  auto mix = [&](float* pOut, const float* pDirect, const float* pDiffuse, const float* pCross, int n) {
    const __m128 sum = _mm_add_ps(_mm_loadu_ps(pDirect + n), _mm_loadu_ps(pDiffuse + n));
    _mm_storeu_ps(pOut + n, _mm_add_ps(sum, _mm_mul_ps(crossGain, _mm_loadu_ps(pCross))));
  };
  static_assert(kCrossFeedDelay % 4 == 0);
  // Because kCrossFeedDelay is a multiple of 4, no vector straddles the saved tail and this block.
  // Example: at n = 20 the cross term reads diffuseRight[0].
  for (int n = 0; n < N; n += 4) {
    const bool tail = n < kCrossFeedDelay;
    mix(pState->afOutLeft, directLeft, diffuseLeft,
        tail ? pState->afCrossTailRight + n : diffuseRight + n - kCrossFeedDelay, n);
    mix(pState->afOutRight, directRight, diffuseRight,
        tail ? pState->afCrossTailLeft + n : diffuseLeft + n - kCrossFeedDelay, n);
  }
  // Keeps each ear's last kCrossFeedDelay diffuse samples for the other ear's first samples in the
  // next block.
  std::memcpy(pState->afCrossTailLeft, diffuseLeft + N - kCrossFeedDelay, sizeof pState->afCrossTailLeft);
  std::memcpy(pState->afCrossTailRight, diffuseRight + N - kCrossFeedDelay, sizeof pState->afCrossTailRight);
}

}  // namespace ENGINE_NS
