/*
 * Turns each block of kEngineBlockFrames interleaved frames into a two-channel block in the
 * stream's own sample form. ProcessBlock first takes any up-mixer parameters posted through the
 * sequence-numbered mailbox. It then either gathers a stereo pair and up-mixes it into the
 * virtualiser's channel arrays, or gathers the stream's own channels. Next come the effect chain
 * (mode gains, voice clarity, virtualiser, bass, limiter, or a plain downmix with effects off),
 * interleaving of the ears into pOut, and the switch step. The setters run on the parameter side:
 * while blocks run, bass and effect-off changes that need a switch become requests that
 * RunSwitchStep applies with fades.
 */
#include "engine/headphone_engine.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/sample_guard.h"
#include "engine/shared_field.h"

namespace ENGINE_NS {

namespace {

// 32767 reads as 1.0, so -32768 reads as slightly below -1.
constexpr float kInt16Scale = 1.0f / 32767.0f;
// 8388608 reads as 1.0, and ToInt32 multiplies back by the same 2^23.
constexpr float kInt32Scale = 1.0f / 8388608.0f;  // 2^-23
// FadeGain uses this value in place of π. Being slightly smaller, it makes the fade-out cosine at
// i = n a tiny positive value rather than 0.
constexpr double kFadePi = 3.1415926;

// Float to integer samples: truncation toward zero, saturated at full scale; NaN gives 0.
// 16 bits: four left and four right samples, interleaved into eight frames' worth. NaN is
// cleared first and the clamps come before the truncation, which then needs no saturation.
__m128i ToInt16Interleaved(__m128 left, __m128 right) {
  const __m128 scale = _mm_set1_ps(32767.0f), high = _mm_set1_ps(32767.0f), low = _mm_set1_ps(-32768.0f);
  auto convert = [&](__m128 x) {
    __m128 v = _mm_mul_ps(x, scale);
    // cmpunord is all ones only for NaN lanes, so andnot turns NaN to 0 before the clamp.
    v = _mm_andnot_ps(_mm_cmpunord_ps(v, v), v);
    return _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(v, high), low));
  };
  const __m128i l = convert(left), r = convert(right);
  // unpacklo and unpackhi give L0 R0 L1 R1 and L2 R2 L3 R3, and packs keeps that order: eight
  // samples of four stereo frames.
  return _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
}

int32_t SaturateInt32(float v) {
  if (v != v) return 0;
  // A float cannot hold 2147483647; the nearest value, 2147483648, would overflow the cast, so it
  // and everything above saturate.
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int32_t ToInt32(float x) { return SaturateInt32(x * 8388608.0f); }

}  // namespace

eSampleForm SampleFormOf(const WAVEFORMATEX* pFormat) {
  uint16_t tag = pFormat->wFormatTag;
  // 22 is the size of the extensible fields that follow WAVEFORMATEX. With fewer, the extensible
  // tag is treated as integer PCM below.
  if (tag == WAVE_FORMAT_EXTENSIBLE && pFormat->cbSize >= 22) {
    // The sub-format says what the samples are; a float stream must not be read as integers.
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pFormat);
    if (ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
      tag = WAVE_FORMAT_IEEE_FLOAT;
    } else if (ext->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
      tag = WAVE_FORMAT_PCM;
    } else {
      return kFormUnsupported;
    }
  }
  // Only 16- and 32-bit integer PCM are accepted; 8- and 24-bit integer streams are unsupported.
  if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_EXTENSIBLE) {
    if (pFormat->wBitsPerSample == 16) return kFormInt16;
    if (pFormat->wBitsPerSample == 32) return kFormInt32;
  } else if (tag == WAVE_FORMAT_IEEE_FLOAT && pFormat->wBitsPerSample == 32) {
    return kFormFloat;
  }
  return kFormUnsupported;
}

// Fading out follows a quarter cosine, from 1 at i = 0 down to 0 at i = n; e.g. i = n/2 gives
// cos(π/4) ≈ 0.707. Fading in follows a raised cosine, 0 at i = 0 and 0.5 at i = n/2. With neither
// flag the gain is 0, i.e. silence.
float FadeGain(int i, int n, bool bFadeOut, bool bFadeIn) {
  if (bFadeOut) {
    if (i > n) return 0.0f;
    float c = static_cast<float>(std::cos(i * kFadePi / (2.0 * n)));
    return c > 0.0f ? c : 0.0f;
  }
  if (bFadeIn) {
    float ratio = static_cast<float>(i) / static_cast<float>(n);
    return static_cast<float>((1.0 - std::cos(static_cast<double>(ratio) * kFadePi)) * 0.5);
  }
  return 0.0f;
}

namespace {

// The two fade shapes of FadeGain, computed once.
struct tFadeTables {
  float afOut[kEngineBlockFrames];
  float afIn[kEngineBlockFrames];
  // The tables hold i = 0..n-1, so fade-in stops one step short of 1 and fade-out one step short
  // of 0.
  tFadeTables() {
    for (int i = 0; i < kEngineBlockFrames; ++i) {
      afOut[i] = FadeGain(i, kEngineBlockFrames, true, false);
      afIn[i] = FadeGain(i, kEngineBlockFrames, false, true);
    }
  }
};
const tFadeTables kFades;

}  // namespace

// --- up-mixer parameter hand-over ---

static uint32_t WordOf(float f) {
  // Bit copies let floats travel through the mailbox's 32-bit atomic words unchanged.
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}
static float FloatOf(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

void CUpmixMailbox::Post(const tUpmixParams& p) {
  // Writers exclude one another by spinning on bWriting. Each post moves the sequence from even to
  // odd before the words are stored and on to the next even after, so a reader that sees an odd or
  // changed sequence knows the words may be mixed.
  while (bWriting.exchange(true, std::memory_order_acquire)) {
  }
  uint32_t seq = nSequence.load(std::memory_order_relaxed);
  nSequence.store(seq + 1, std::memory_order_relaxed);
  const uint32_t words[6] = {static_cast<uint32_t>(p.iSampleRate), static_cast<uint32_t>(p.iChannels),
                             static_cast<uint32_t>(p.iMode), WordOf(p.fCentreGain), WordOf(p.fLeftGain),
                             WordOf(p.fRightGain)};
  // Release stores keep the odd sequence ahead of the words (a fence would do, but ThreadSanitizer
  // does not follow fences).
  for (int i = 0; i < 6; ++i) aWords[i].store(words[i], std::memory_order_release);
  nSequence.store(seq + 2, std::memory_order_release);
  bWriting.store(false, std::memory_order_release);
}

bool CUpmixMailbox::Take(tUpmixParams* p) {
  uint32_t before = nSequence.load(std::memory_order_acquire);
  // Either no post has arrived since the last one taken, or a post is in progress; this block
  // takes nothing.
  if (before == nTaken.load(std::memory_order_relaxed) || (before & 1) != 0) return false;
  uint32_t words[6];
  // Acquire loads keep the words ahead of the second look at the sequence.
  for (int i = 0; i < 6; ++i) words[i] = aWords[i].load(std::memory_order_acquire);
  if (nSequence.load(std::memory_order_relaxed) != before) return false;  // a writer came in; next block
  // Recording the sequence makes each post be taken only once.
  nTaken.store(before, std::memory_order_relaxed);
  *p = {static_cast<int32_t>(words[0]), static_cast<int32_t>(words[1]), static_cast<int32_t>(words[2]),
        FloatOf(words[3]), FloatOf(words[4]), FloatOf(words[5])};
  return true;
}

// Marks whatever is already posted as taken, so posts made before Init are not replayed. If a post
// is in progress (odd sequence s+1), nTaken becomes s, so that post, finishing at s+2, is still
// taken.
void CUpmixMailbox::Clear() { nTaken.store(nSequence.load(std::memory_order_acquire) & ~1u, std::memory_order_relaxed); }

// A block replaces upmixParams while the parameter path copies it: each field goes whole.
static void StoreUpmixParams(tUpmixParams* pTo, const tUpmixParams& from) {
  WriteShared(pTo->iSampleRate, from.iSampleRate);
  WriteShared(pTo->iChannels, from.iChannels);
  WriteShared(pTo->iMode, from.iMode);
  WriteShared(pTo->fCentreGain, from.fCentreGain);
  WriteShared(pTo->fLeftGain, from.fLeftGain);
  WriteShared(pTo->fRightGain, from.fRightGain);
}
static tUpmixParams LoadUpmixParams(const tUpmixParams& from) {
  return {ReadShared(from.iSampleRate), ReadShared(from.iChannels), ReadShared(from.iMode),
          ReadShared(from.fCentreGain), ReadShared(from.fLeftGain), ReadShared(from.fRightGain)};
}

void CHeadphoneEngine::ApplyUpmixParams(const tUpmixParams* pParams) { upmixMailbox.Post(*pParams); }

void CHeadphoneEngine::RunUpmixParamsUpdate(const tUpmixParams& p) {
  // Nothing is done when the up-mixer is ready and the parameters match the stored ones byte for
  // byte.
  if (bUpmixReady.load(std::memory_order_acquire) != 0 && std::memcmp(&p, &upmixParams, sizeof p) == 0) return;
  // A mode change clears readiness, so the exchange below sets the up-mixer up afresh instead of
  // updating it.
  if (p.iMode != upmixParams.iMode) bUpmixReady.store(0, std::memory_order_relaxed);
  tUpmixParams copy = p;
  // Mode 0 runs with centre gain 1; any other mode is stored as 1 with centre gain 0.
  if (copy.iMode == 0) {
    copy.fCentreGain = 1.0f;
  } else {
    copy.iMode = 1;
    copy.fCentreGain = 0.0f;
  }
  StoreUpmixParams(&upmixParams, copy);
  // The exchange returns the old readiness: 0 leads to UpmixSetup, 1 to UpmixUpdate.
  if (bUpmixReady.exchange(1, std::memory_order_acq_rel) == 0) {
    UpmixSetup(&upmix, &copy);
  } else {
    UpmixUpdate(&upmix, &copy);
  }
}

// --- parameter path ---

void CHeadphoneEngine::SetBassLevel(bool bEnable, float fLevel) {
  float f = bEnable ? fLevel : 0.0f;
  fPendingBassLevel.store(f, std::memory_order_relaxed);
  double now = bass.fLevel.load(std::memory_order_relaxed);
  // A switch is needed when the level crosses 0.1. For example, 0 to 0.5 while running waits for
  // RunSwitchStep, while 0.3 to 0.5, or any change while not running, is stored at once.
  bool crosses = (f >= 0.1 && now < 0.1) || (f <= 0.1 && now > 0.1);
  if (IsRunning() && crosses) {
    nSwitchRequests.fetch_or(kBassSwitch, std::memory_order_release);
  } else {
    bass.fLevel.store(f, std::memory_order_relaxed);
  }
}

void CHeadphoneEngine::SetVoiceClarityLevel(bool bEnable, float fLevel) {
  // Voice clarity level changes take effect without a switch.
  voice.fLevel.store(bEnable ? fLevel : 0.0f, std::memory_order_relaxed);
}

void CHeadphoneEngine::SetEffectOff(bool bOff) {
  int32_t off = bOff ? 1 : 0;
  bPendingEffectOff.store(off, std::memory_order_relaxed);
  // Only a change of the setting while running is deferred to the switch step.
  if (IsRunning() && off != bEffectOff.load(std::memory_order_relaxed)) {
    nSwitchRequests.fetch_or(kEffectSwitch, std::memory_order_release);
  } else {
    bEffectOff.store(off, std::memory_order_relaxed);
  }
}

void CHeadphoneEngine::SetUpmix(bool bEnable, int32_t iMode) {
  // Disabling leaves the up-mixer's mode and parameters as they are.
  if (!bEnable) {
    bUpmixOn.store(0, std::memory_order_relaxed);
    return;
  }
  bUpmixOn.store(1, std::memory_order_relaxed);
  // A new mode makes the next up-mix block set the up-mixer up afresh.
  if (iMode != virtualizer.iUpmixMode.load(std::memory_order_relaxed)) bUpmixReady.store(0, std::memory_order_release);
  virtualizer.iUpmixMode.store(iMode, std::memory_order_relaxed);
  // The up-mixer always runs in cinema mode; the mode byte drives the virtualiser's centre fold.
  tUpmixParams params = LoadUpmixParams(upmixParams);
  params.iMode = 0;
  ApplyUpmixParams(&params);
}

void CHeadphoneEngine::SetSurroundOption(int32_t iOption) {
  // Any non-zero option becomes 1. The engine's copy is what Downmix receives when effects are
  // off.
  int32_t s = iOption != 0 ? 1 : 0;
  virtualizer.iSurroundOption.store(s, std::memory_order_relaxed);
  iSurroundOption.store(s, std::memory_order_relaxed);
}

// --- set-up ---

CHeadphoneEngine::~CHeadphoneEngine() {
#if defined(ENGINE_BUILD_FYNDEL)
  DumpWrite(&dump);
#endif
  BassEnhancerRelease(&bass);
  VoiceClarityRelease(&voice);
}

bool CHeadphoneEngine::Init(const WAVEFORMATEX* pFormat, bool /*bUnused*/) {
  // Until this stream is accepted, nothing of an earlier one is processed or replayed.
  blockAccumulator.Detach();
  std::memcpy(&wfxFormat, pFormat, sizeof(WAVEFORMATEX));
  form = SampleFormOf(pFormat);
  // Streams with fewer than two channels, or with a form that SampleFormOf rejects, leave the
  // engine unsupported and fail Init.
  if (form == kFormUnsupported || pFormat->nChannels < 2) {
    form = kFormUnsupported;
    return false;
  }
  iHoldBlocks = 0;
  bMultichannelDetected.store(0, std::memory_order_relaxed);
  bDetectMultichannel = 1;
  bStereoContent = 0;
  iSurroundOption.store(0, std::memory_order_relaxed);
  bEffectOff.store(0, std::memory_order_relaxed);
  downmix.iVariant = 1;
  iPath = 2;
  downmix.iMode = 2;
  SetupDownmixGains(&downmix);
  virtualizer.iSurroundOption.store(0, std::memory_order_relaxed);
  virtualizer.iUpmixMode.store(0, std::memory_order_relaxed);
  voice.fLevel.store(0.0f, std::memory_order_relaxed);
  // Voice clarity is pointed at the virtualiser's L, R and C arrays, and the bass stage's outputs
  // at its ears. The stages share these buffers in the order RunEffectChain calls them.
  voice.pLeft = virtualizer.afChannel[kChL];
  voice.pRight = virtualizer.afChannel[kChR];
  voice.pCentre = virtualizer.afChannel[kChC];
  bass.fLevel.store(0.0f, std::memory_order_relaxed);
  bass.iCutoffHz = 100;
  bass.bHighPass = 0;
  upmixParams.iSampleRate = 48000;
  upmixParams.iChannels = 5;
  upmixParams.iMode = 1;
  upmixParams.fCentreGain = 0.0f;
  upmixParams.fRightGain = 0.0f;
  // A stage that cannot be set up fails Init before the accumulator is attached.
  if (!VoiceClarityInit(&voice) || !VirtualizerInit(&virtualizer)) return false;
  bass.pOutLeft = virtualizer.afOutLeft;
  bass.pOutRight = virtualizer.afOutRight;
  if (!BassEnhancerInit(&bass)) return false;
  LimiterReset(&limiter);
#if defined(ENGINE_BUILD_FYNDEL)
  DumpSetUp(&dump);
#endif
  bUpmixReady.store(0, std::memory_order_relaxed);
  bUpmixOn.store(1, std::memory_order_relaxed);
  iSwitchState = 0;
  nSwitchRequests.store(0, std::memory_order_relaxed);
  upmixMailbox.Clear();
  // bRunning stays 0 until ProcessBlock sets it.
  bRunning.store(0, std::memory_order_release);
  return blockAccumulator.Attach(this);
}

#if defined(ENGINE_BUILD_FYNDEL)
void CHeadphoneEngine::Push(const void* pIn, void* pOut, uint32_t cbIn) {
  // Any pushed block ends a silent stretch, so the next ResetForSilence runs again.
  bSilent = 0;
  blockAccumulator.Push(pIn, pOut, cbIn);
}

void CHeadphoneEngine::ResetForSilence() {
  // This runs once per silent stretch: the stages, up-mixer and accumulator restart, and the
  // up-mixer is set up from the stored parameters.
  if (bSilent != 0) return;
  bSilent = 1;
  VoiceClarityInit(&voice);
  VirtualizerInit(&virtualizer);
  BassEnhancerInit(&bass);
  bUpmixReady.store(0, std::memory_order_relaxed);
  upmix = tUpmixState{};
  UpmixSetup(&upmix, &upmixParams);
  blockAccumulator.Restart();
}
#endif

// --- one block ---

void CHeadphoneEngine::ProcessBlock(const void* pIn, void* pOut) {
  uint8_t* in = static_cast<uint8_t*>(const_cast<void*>(pIn));
  uint8_t* out = static_cast<uint8_t*>(pOut);
  // From the first block on, bass and effect-off changes that need a switch wait for
  // RunSwitchStep.
  bRunning.store(1, std::memory_order_release);
  tUpmixParams posted;
  // Parameters posted since the last block are applied before any sample of this block is
  // processed.
  if (upmixMailbox.Take(&posted)) RunUpmixParamsUpdate(posted);

  const uint32_t nChannels = wfxFormat.nChannels;
#if defined(ENGINE_BUILD_FYNDEL)
  // Float streams only: no silence marking; the stream's channel count alone chooses the path
  // (the object publishes the multichannel state from its lock).
  (void)in;
  bool upmixPath = nChannels == 2 && bUpmixOn.load(std::memory_order_relaxed) != 0 &&
                   bEffectOff.load(std::memory_order_relaxed) == 0;
#else
  // The two front channels are marked in the input block itself, before detection and gathering
  // read it.
  MarkZeroRuns(in, form, nChannels, 0);
  MarkZeroRuns(in, form, nChannels, 1);
  if (bDetectMultichannel) {
    uint32_t cbSample = wfxFormat.wBitsPerSample / 8u;
    // A multichannel stream whose other channels are quiet counts as stereo content and takes the
    // up-mix path from channels 0 and 1.
    int d = DetectMultichannelContent(in, nChannels * kEngineBlockFrames * cbSample, cbSample, nChannels);
    bMultichannelDetected.store(d, std::memory_order_relaxed);
    bStereoContent = d == 0 ? 1 : 0;
  }

  bool upmixPath = (nChannels == 2 || bStereoContent) && bUpmixOn.load(std::memory_order_relaxed) != 0 &&
                   bEffectOff.load(std::memory_order_relaxed) == 0;
#endif
  if (upmixPath) {
    DeinterleaveStereo(in);
    // An up-mixer that no parameters have reached yet is set up with those in effect.
    if (bUpmixReady.load(std::memory_order_acquire) == 0) RunUpmixParamsUpdate(upmixParams);
    RunUpmix();
    // The up-mixer writes no LFE output, so that channel is cleared for the virtualiser.
    std::memset(virtualizer.afChannel[kChLfe], 0, sizeof virtualizer.afChannel[kChLfe]);
    virtualizer.bUpmixed = 1;
    // iPath chooses the downmix gain mode in RunEffectChain: 2 after up-mixing, 1 for the stream's
    // own channels.
    iPath = 2;
  } else {
    DeinterleaveMultichannel(in);
    virtualizer.bUpmixed = 0;
    iPath = 1;
  }
  RunEffectChain();
  InterleaveOutput(out);
  RunSwitchStep(out);
}

// Only integer forms are marked. Channel c is walked frame by frame. A non-zero sample resets the
// run and jumps four frames on, so the frames in between are not examined. After three zero
// frames, each further zero in the run is written as 2 or 3 by the parity of its interleaved
// index. Example: in stereo, with channel 0 zero at frames 0..5, frames 0..2 stay 0 and frames
// 3..5 become 2; in channel 1 they would become 3.
void MarkZeroRuns(uint8_t* pBlock, eSampleForm form, uint32_t nChannels, uint32_t c) {
  if (form != kFormInt16 && form != kFormInt32) return;
  int r = 0;
  for (uint32_t i = 0; i < kEngineBlockFrames;) {
    uint32_t index = i * nChannels + c;
    int32_t value;
    if (form == kFormInt16) {
      value = reinterpret_cast<int16_t*>(pBlock)[index];
    } else {
      value = reinterpret_cast<int32_t*>(pBlock)[index];
    }
    if (value != 0) {
      r = 0;
      i += 4;
      continue;
    }
    if (r < 3) {
      ++r;
    } else {
      int32_t mark = 2 + static_cast<int32_t>(index & 1);
      if (form == kFormInt16) {
        reinterpret_cast<int16_t*>(pBlock)[index] = static_cast<int16_t>(mark);
      } else {
        reinterpret_cast<int32_t*>(pBlock)[index] = mark;
      }
    }
    ++i;
  }
}

int CHeadphoneEngine::DetectMultichannelContent(const uint8_t* pBlock, uint32_t cbBlock, uint32_t cbSample,
                                                uint32_t nChannels) {
  // Streams of two or fewer channels have nothing beyond channels 0 and 1 to test.
  if (nChannels <= 2) return 0;
  ++nDetectCounter;
  // Outside a hold only every 20th block is examined; during a hold, every block is.
  if (iHoldBlocks <= 0 && nDetectCounter % 20 != 0) return 0;
  const uint32_t nSamples = cbBlock / cbSample;
  for (uint32_t s = 0; s < nSamples; ++s) {
    if (s % nChannels < 2) continue;
    const uint8_t* p = pBlock + s * cbSample;
    int32_t v;
    switch (cbSample) {
      case 1:
        // Each width is moved to the top of a 32-bit word (8-bit samples re-centred on 128 first),
        // so one threshold serves all widths: 0xFFFFF is about 1/2048 of full scale.
        v = static_cast<int32_t>(static_cast<uint32_t>(p[0] - 128) << 24);
        break;
      case 2:
        v = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8) << 16);
        break;
      case 3:
        v = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8);
        break;
      default:
        std::memcpy(&v, p, 4);
        break;
    }
    if (v < -0xFFFFF || v > 0xFFFFF) {
      // One loud sample holds the multichannel verdict for 500 blocks, and each later loud sample
      // renews the hold.
      iHoldBlocks = 500;
      return 1;
    }
  }
  // Without a loud sample the hold counts down, and the block is still reported as multichannel
  // while the hold lasts: at 1 it drops to 0 and reports stereo.
  iHoldBlocks = iHoldBlocks > 0 ? iHoldBlocks - 1 : 0;
  return iHoldBlocks > 0 ? 1 : 0;
}

// Sample c of every frame of a block, as float; one loop per sample form. Float samples come
// from outside as they are, so they pass the guard.
static float ToFloat(int16_t v) { return static_cast<float>(v) * kInt16Scale; }
static float ToFloat(int32_t v) { return static_cast<float>(v) * kInt32Scale; }
static float ToFloat(float v) { return v; }

template <typename T>
static void GatherChannel(const uint8_t* pBlock, uint32_t nChannels, uint32_t c, float* pDst) {
  const T* in = reinterpret_cast<const T*>(pBlock) + c;
  for (uint32_t i = 0; i < kEngineBlockFrames; ++i) pDst[i] = ToFloat(in[i * nChannels]);
}

static void GatherChannel(const uint8_t* pBlock, eSampleForm form, uint32_t nChannels, uint32_t c, float* pDst) {
  switch (form) {
    case kFormInt16:
      GatherChannel<int16_t>(pBlock, nChannels, c, pDst);
      break;
    case kFormInt32:
      GatherChannel<int32_t>(pBlock, nChannels, c, pDst);
      break;
    default:
      GatherChannel<float>(pBlock, nChannels, c, pDst);
      for (int i = 0; i < kEngineBlockFrames; i += 4) _mm_storeu_ps(pDst + i, GuardSamples(_mm_loadu_ps(pDst + i)));
      break;
  }
}

// Four frames of six channels, x[q] holding samples 4q..4q+3 as they lie (sample 6f + c is frame f,
// channel c): a transpose stores each channel's four at frame i.
static void StoreSixTransposed(const __m128 x[6], float* const apDst[6], int i) {
  // front01 takes lanes 0 and 1 of x[0] and lanes 2 and 3 of x[1]: frames 0 and 1 of channels 0
  // and 1. back01 does the same for frames 2 and 3 from x[3] and x[4]. Their even lanes then give
  // channel 0 for frames 0..3 and their odd lanes channel 1. The other pairs handle channels 2, 3
  // and 4, 5 the same way.
  const __m128 front01 = _mm_shuffle_ps(x[0], x[1], _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 back01 = _mm_shuffle_ps(x[3], x[4], _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 front23 = _mm_shuffle_ps(x[0], x[2], _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 back23 = _mm_shuffle_ps(x[3], x[5], _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 front45 = _mm_shuffle_ps(x[1], x[2], _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 back45 = _mm_shuffle_ps(x[4], x[5], _MM_SHUFFLE(3, 2, 1, 0));
  _mm_storeu_ps(apDst[0] + i, _mm_shuffle_ps(front01, back01, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(apDst[1] + i, _mm_shuffle_ps(front01, back01, _MM_SHUFFLE(3, 1, 3, 1)));
  _mm_storeu_ps(apDst[2] + i, _mm_shuffle_ps(front23, back23, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(apDst[3] + i, _mm_shuffle_ps(front23, back23, _MM_SHUFFLE(3, 1, 3, 1)));
  _mm_storeu_ps(apDst[4] + i, _mm_shuffle_ps(front45, back45, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(apDst[5] + i, _mm_shuffle_ps(front45, back45, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Six 16-bit channels, four frames at a time: the 24 samples convert in the order they lie, then
// the transpose; the same products as GatherChannel's.
static void GatherSixInt16(const uint8_t* pBlock, float* const apDst[6]) {
  const auto* in = reinterpret_cast<const __m128i*>(pBlock);
  const __m128 scale = _mm_set1_ps(kInt16Scale);
  // Unpacking a register with itself puts each sample in both halves of a 32-bit lane, and the
  // arithmetic shift by 16 leaves it sign-extended: -2 (0xFFFE) becomes 0xFFFEFFFE, then -2.
  auto convert = [&](__m128i pairs) { return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16)), scale); };
  // Each iteration takes three 16-byte loads: 24 samples, i.e. four frames of six channels.
  for (int i = 0; i < kEngineBlockFrames; i += 4, in += 3) {
    __m128 x[6];
    for (int q = 0; q < 3; ++q) {
      const __m128i v = _mm_loadu_si128(in + q);
      x[2 * q] = convert(_mm_unpacklo_epi16(v, v));
      x[2 * q + 1] = convert(_mm_unpackhi_epi16(v, v));
    }
    StoreSixTransposed(x, apDst, i);
  }
}

// Six float channels through the guard, four frames at a time.
static void GatherSixFloat(const uint8_t* pBlock, float* const apDst[6]) {
  const auto* in = reinterpret_cast<const float*>(pBlock);
  for (int i = 0; i < kEngineBlockFrames; i += 4, in += 24) {
    __m128 x[6];
    for (int q = 0; q < 6; ++q) x[q] = GuardSamples(_mm_loadu_ps(in + 4 * q));
    StoreSixTransposed(x, apDst, i);
  }
}

// Two float channels through the guard, four frames at a time.
static void GatherStereoFloat(const uint8_t* pBlock, float* pLeft, float* pRight) {
  const auto* in = reinterpret_cast<const float*>(pBlock);
  for (int i = 0; i < kEngineBlockFrames; i += 4, in += 8) {
    const __m128 a = GuardSamples(_mm_loadu_ps(in)), b = GuardSamples(_mm_loadu_ps(in + 4));
    // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3; even lanes give L0..L3 and odd lanes R0..R3.
    _mm_storeu_ps(pLeft + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(pRight + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
}

void CHeadphoneEngine::DeinterleaveStereo(const uint8_t* pBlock) {
  const uint32_t nChannels = wfxFormat.nChannels;
  // The up-mix input is the virtualiser's ear arrays; for wider streams, channels 0 and 1 are
  // taken.
  if (nChannels == 2 && form == kFormFloat) {
    GatherStereoFloat(pBlock, virtualizer.afOutLeft, virtualizer.afOutRight);
    return;
  }
  GatherChannel(pBlock, form, nChannels, 0, virtualizer.afOutLeft);
  GatherChannel(pBlock, form, nChannels, 1, virtualizer.afOutRight);
}

void CHeadphoneEngine::DeinterleaveMultichannel(const uint8_t* pBlock) {
  const uint32_t nChannels = wfxFormat.nChannels;
  auto& ch = virtualizer.afChannel;
  // The six-channel layout is L, R, C, LFE, Ls, Rs.
  if (nChannels == 6 && (form == kFormInt16 || form == kFormFloat)) {
    float* const dst[6] = {ch[kChL], ch[kChR], ch[kChC], ch[kChLfe], ch[kChLs], ch[kChRs]};
    if (form == kFormInt16) {
      GatherSixInt16(pBlock, dst);
    } else {
      GatherSixFloat(pBlock, dst);
    }
    return;
  }
  if (nChannels == 2 && form == kFormFloat) {
    GatherStereoFloat(pBlock, ch[kChL], ch[kChR]);
  } else {
    GatherChannel(pBlock, form, nChannels, 0, ch[kChL]);
    GatherChannel(pBlock, form, nChannels, 1, ch[kChR]);
  }
  // Four channels are L, R, Ls, Rs with no C or LFE. Six or more use the first six. Two, three or
  // five channels feed only L and R, and the rest are cleared.
  if (nChannels == 4) {
    GatherChannel(pBlock, form, nChannels, 2, ch[kChLs]);
    GatherChannel(pBlock, form, nChannels, 3, ch[kChRs]);
    std::memset(ch[kChC], 0, sizeof ch[kChC]);
    std::memset(ch[kChLfe], 0, sizeof ch[kChLfe]);
  } else if (nChannels >= 6) {
    GatherChannel(pBlock, form, nChannels, 2, ch[kChC]);
    GatherChannel(pBlock, form, nChannels, 3, ch[kChLfe]);
    GatherChannel(pBlock, form, nChannels, 4, ch[kChLs]);
    GatherChannel(pBlock, form, nChannels, 5, ch[kChRs]);
  } else {
    for (int c : {kChC, kChLfe, kChLs, kChRs}) std::memset(ch[c], 0, sizeof ch[c]);
  }
}

void CHeadphoneEngine::RunUpmix() {
  auto& ch = virtualizer.afChannel;
  const tUpmixOutputs outputs = {{ch[kChC], ch[kChL], ch[kChR], ch[kChLs], ch[kChRs], afUpmixAux[0], afUpmixAux[1]}};
  // The stereo input is afOutLeft followed directly by afOutRight.
  static_assert(offsetof(tVirtualizerState, afOutRight) ==
                offsetof(tVirtualizerState, afOutLeft) + kEngineBlockFrames * sizeof(float));
  // The up-mixer is called for 32 frames at a time, with offset giving the position in the arrays.
  for (int offset = 0; offset < kEngineBlockFrames; offset += 32) {
    UpmixProcess(&upmix, virtualizer.afOutLeft, &outputs, offset);
  }
}

void ApplyModeGains(float* pL, float* pR, float* pLs, float* pRs, float* pC, float* pLfe, const tDownmixState* pDownmix) {
  const float main = pDownmix->fMainGain, lfe = pDownmix->fLfeScale;
  for (float* channel : {pL, pR, pLs, pRs, pC}) {
    for (int n = 0; n < kEngineBlockFrames; ++n) channel[n] *= main;
  }
  for (int n = 0; n < kEngineBlockFrames; ++n) pLfe[n] *= lfe;
}

void CHeadphoneEngine::RunEffectChain() {
  auto& ch = virtualizer.afChannel;
  float* const ears[2] = {virtualizer.afOutLeft, virtualizer.afOutRight};
  // With effects off, the channels go straight to the ears through Downmix, with no stage, no
  // limiter and no change to the control register.
  if (bEffectOff.load(std::memory_order_relaxed) != 0) {
    float* const in[6] = {ch[kChL], ch[kChR], ch[kChLs], ch[kChRs], ch[kChC], ch[kChLfe]};
    Downmix(in, ears, iSurroundOption.load(std::memory_order_relaxed));
    return;
  }
  // Flush-to-zero and the underflow mask: the filters' decaying tails cost no denormal arithmetic.
  const unsigned int savedCsr = _mm_getcsr();
  // 0x8000 sets flush-to-zero and 0x0800 masks the underflow exception.
  _mm_setcsr(savedCsr | 0x8800);
  // Gains are recomputed only when the path changes. After up-mixing, the main gain becomes
  // √(10^0.3) = 10^0.15 ≈ 1.413 in place of the set-up value.
  if (iPath != downmix.iMode) {
    downmix.iMode = iPath;
    SetupDownmixGains(&downmix);
    if (downmix.iMode == 2) downmix.fMainGain = static_cast<float>(std::sqrt(static_cast<float>(std::pow(10.0, 0.3))));
  }
  ApplyModeGains(ch[kChL], ch[kChR], ch[kChLs], ch[kChRs], ch[kChC], ch[kChLfe], &downmix);
  // Order matters: voice clarity works on L, R and C before the virtualiser folds the channels
  // into the ears, and bass then works on the ears.
  VoiceClarityProcess(&voice);
  VirtualizerProcess(&virtualizer);
  BassEnhancerProcess(&bass);
  // Guarded input cannot make a history non-finite, but one that became so would hold the
  // output at NaN for good: the stages start afresh and this block is silent.
  if (!AllFinite(ears[0], kEngineBlockFrames) || !AllFinite(ears[1], kEngineBlockFrames)) RestartStageHistories();
  LimiterProcess(ears, 2, &limiter);
  _mm_setcsr(savedCsr);
}

void CHeadphoneEngine::RestartStageHistories() {
  VoiceClarityClearHistory(&voice);
  VirtualizerClearHistory(&virtualizer);
  BassEnhancerClearHistory(&bass);
  // The up-mixer is set up afresh at the next block that needs it.
  std::memset(&upmix, 0, sizeof upmix);
  bUpmixReady.store(0, std::memory_order_relaxed);
}

void CHeadphoneEngine::InterleaveOutput(uint8_t* pOut) {
  const float* left = virtualizer.afOutLeft;
  const float* right = virtualizer.afOutRight;
  // Output is always two interleaved channels in the input's sample form, whatever the input
  // channel count.
  switch (form) {
    case kFormInt16: {
      auto* out = reinterpret_cast<int16_t*>(pOut);
      for (int i = 0; i < kEngineBlockFrames; i += 4) {
        const __m128i frames = ToInt16Interleaved(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i));
        // Four frames are eight int16 samples: 16 bytes starting at sample 2i.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), frames);
      }
      break;
    }
    case kFormInt32: {
      auto* out = reinterpret_cast<int32_t*>(pOut);
      for (int i = 0; i < kEngineBlockFrames; ++i) {
        out[2 * i] = ToInt32(left[i]);
        out[2 * i + 1] = ToInt32(right[i]);
      }
      break;
    }
    default: {
      auto* out = reinterpret_cast<float*>(pOut);
      for (int i = 0; i < kEngineBlockFrames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
      }
      break;
    }
  }
#if defined(ENGINE_BUILD_FYNDEL)
  DumpCapture(&dump, left, right, kEngineBlockFrames);
#endif
}

void CHeadphoneEngine::ApplyFade(uint8_t* pOut, bool bFadeOut, bool bFadeIn) {
  // The fade-in table is also chosen when neither flag is set, but its gains are then replaced by
  // 0.
  const float* gains = bFadeOut ? kFades.afOut : kFades.afIn;
  for (int i = 0; i < kEngineBlockFrames; ++i) {
    float g = (bFadeOut || bFadeIn) ? gains[i] : 0.0f;
    for (int s = 2 * i; s < 2 * i + 2; ++s) {
      switch (form) {
        case kFormInt16: {
          auto* out = reinterpret_cast<int16_t*>(pOut);
          // With |g| ≤ 1 the product stays within int16, and the cast truncates toward zero.
          out[s] = static_cast<int16_t>(static_cast<float>(out[s]) * g);
          break;
        }
        case kFormInt32: {
          auto* out = reinterpret_cast<int32_t*>(pOut);
          // An int32 near full scale rounds up to 2^31 as a float, so the product is saturated
          // rather than cast.
          out[s] = SaturateInt32(static_cast<float>(out[s]) * g);
          break;
        }
        default:
          reinterpret_cast<float*>(pOut)[s] *= g;
          break;
      }
    }
  }
}

void CHeadphoneEngine::RunSwitchStep(uint8_t* pOut) {
  // All requests made since the last block are taken and cleared at once.
  uint32_t requests = nSwitchRequests.exchange(0, std::memory_order_acquire);
  if (requests != 0) {
    // The block computed with the old settings fades out; every request made since is applied.
    ApplyFade(pOut, true, false);
    if (requests & kBassSwitch) bass.fLevel.store(fPendingBassLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (requests & kEffectSwitch) bEffectOff.store(bPendingEffectOff.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The switch spans three blocks. This block fades out; the next one, computed with the new
    // settings, is silenced; the one after that fades in. A new request during the sequence starts
    // it again with a fade-out.
    iSwitchState = 2;
  } else if (iSwitchState == 2) {
    ApplyFade(pOut, false, false);
    iSwitchState = 3;
  } else if (iSwitchState == 3) {
    ApplyFade(pOut, false, true);
    iSwitchState = 0;
  }
}

}  // namespace ENGINE_NS
