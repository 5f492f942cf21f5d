// The render local-effects object's chain: the main pass (a hosted object, the virtual-speaker
// fold-down, or a copy), then dynamics, widener, pitch shifter, reverb, up-mixer, surround fill,
// bass redirection, equaliser, soft clipper, channel exchange, gains and delays, inversion and
// mono mix on the output buffer.
//
// Channel rules: the input is indexed by its own count n, the output by its count C; a channel a
// buffer lacks reads as silence; the stages that address the centre/LFE pair run only when the
// output has four channels or more, and the per-channel stages only up to eight channels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "apo/sysfx/dsp/fold_down.h"
#include "apo/sysfx/dsp/sample_access.h"
#include "apo/sysfx/sysfx_objects.h"
#include "effect_keys/effect_keys.h"

using sysfx::ClipUnit;
using sysfx::SanitizeSample;

namespace {

constexpr UINT32 kSpeakerInputs = 5;
constexpr UINT32 kSixChannels = 6;
constexpr float kSpeakerInputGain = 1.414f;
constexpr UINT32 kFadeInBuffers = 100;
constexpr UINT32 kDecoderGroup = 8;
constexpr float kUpmixLfeCutoffHz = 250.0f;
constexpr float kSilenceLevel = 0.00001f;
// The channel-mask bit of output channels 0..7 (L, R, C, LFE, back pair, side pair).
constexpr DWORD kChannelBits[kLfxMaxChannels] = {0x1, 0x2, 0x4, 0x8, 0x200, 0x400, 0x10, 0x20};

WAVEFORMATEX FloatFormat(UINT32 channels, UINT32 rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 32;
  f.nBlockAlign = static_cast<WORD>(channels * 4);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// The up-mixer writes back only the layouts of four, six and eight channels, and only at 48000 Hz;
// its planes are made at the lock for such a stream alone.
bool UpmixStream(UINT32 rate, UINT32 channels) { return rate == 48000 && (channels == 4 || channels == 6 || channels == 8); }

// The surround fill knows the layouts of four, six and eight channels; any other output (a stereo
// one above all) has nothing for it to fill and stays the main pass's.
bool FillLayout(UINT32 channels) { return channels == 4 || channels == 6 || channels == 8; }

sorvik::tUpmixParams UpmixParamsOf(const sysfx::tTyvornSetting& t, UINT32 channels, UINT32 rate) {
  // The up-mixer makes every output but the LFE.
  return {static_cast<int32_t>(rate), static_cast<int32_t>(channels > 4 ? channels - 1 : channels), t.iMode,
          t.fCentreGain, t.fLeftGain, t.fRightGain};
}

// One frame of the low-band tracker the bass redirection and the derived LFE share: each channel
// but the LFE loses (or keeps, when whole) the part k x state follows, and the LFE becomes the
// mean of the non-zero low parts.
float TrackLowBand(float* frame, UINT32 channels, float k, float* state, DWORD wholeMask, bool bRemove) {
  float sum = 0.0f;
  int count = 0;
  for (UINT32 j = 0; j < channels; ++j) {
    if (j == 3) continue;
    const float y = k * state[j];
    const float v = ClipUnit(frame[j] - y);
    if (bRemove && (wholeMask & kChannelBits[j]) == 0) frame[j] = v;
    state[j] = sysfx::FlushTiny(state[j] + v);
    if (y != 0.0f) {
      sum += y;
      ++count;
    }
  }
  return count != 0 ? sum / static_cast<float>(count) : 0.0f;
}

}  // namespace

// --- queues ---

HRESULT tBlockQueue::Size(uint32_t inChannels, uint32_t outChannels, uint32_t blockFrames, uint32_t latency,
                          uint32_t maxFrames) {
  nInChannels = inChannels;
  nOutChannels = outChannels;
  nLatency = latency;
  HRESULT hr = in.Grow(static_cast<size_t>(blockFrames + maxFrames) * inChannels);
  if (SUCCEEDED(hr)) hr = out.Grow(static_cast<size_t>(latency + maxFrames + blockFrames) * outChannels);
  Restart();
  return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

void tBlockQueue::Restart() {
  in.Clear();
  out.Clear();
  nIn = 0;
  nOut = nLatency;
}

namespace {

// Moves the first frames of a queue out: the rest slides to the front.
void DropFrames(CRtArray<float>& queue, uint32_t* pCount, uint32_t frames, uint32_t channels) {
  const size_t kept = static_cast<size_t>(*pCount - frames) * channels;
  std::memmove(queue.Data(), queue.Data() + static_cast<size_t>(frames) * channels, kept * sizeof(float));
  *pCount -= frames;
}

// N frames out of the queue's output into pOut (stride outStride, the first nOutChannels
// channels), silence for any frame not yet there.
void TakeOutput(tBlockQueue& q, float* pOut, uint32_t outStride, uint32_t frames) {
  const uint32_t ready = std::min(frames, q.nOut);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < q.nOutChannels; ++c) {
      pOut[static_cast<size_t>(f) * outStride + c] = f < ready ? q.out[static_cast<size_t>(f) * q.nOutChannels + c] : 0.0f;
    }
  }
  DropFrames(q.out, &q.nOut, ready, q.nOutChannels);
}

}  // namespace

tRenderLocalChain::~tRenderLocalChain() {
  if (bPitchMade) sysfx::FreePitchShifter(&pitch);
  sysfx::FreeMatrixDecoder(pDecoder);
}

// --- configuration thread ---

CZarvoSysFxLFX::~CZarvoSysFxLFX() {
  ReleaseAllHosted();
  FreeRtBufferSet(&chain.eq);
}

HRESULT CZarvoSysFxLFX::LockClass() {
  LockRenderLfxSettings(SettingsContext(), &settings.Staging());
  const HRESULT hr = LockChain();
  settings.Publish();
  return hr;
}

void CZarvoSysFxLFX::UnlockClass() {
  // The equaliser is made again for the next lock's format.
  FreeRtBufferSet(&chain.eq);
  chain.bEqMade = false;
  chain.bLocked = false;
}

namespace {

// A stage's object, made once and kept for the object's life; false when there is no memory for it.
template <class T>
bool MakeOnce(std::unique_ptr<T>* pObject) {
  if (!*pObject) pObject->reset(new (std::nothrow) T());
  return *pObject != nullptr;
}

}  // namespace

HRESULT CZarvoSysFxLFX::LockChain() {
  tRenderLocalChain& c = chain;
  const tRenderLfxSettings& s = settings.Staging();
  c.bLocked = false;
  c.nIn = nInChannels;
  c.nOut = nOutChannels;
  c.nMax = nMaxFrames;
  c.fRate = fStreamRate;
  const UINT32 n = c.nIn, C = c.nOut, M = c.nMax;
  const UINT32 rate = static_cast<UINT32>(c.fRate);
  const WAVEFORMATEX outFormat = FloatFormat(C, rate), inFormat = FloatFormat(n, rate);
  // Nothing runs on what an earlier lock made until this one has made it again for its stream.
  c.bReverbOut = c.bReverbIn = false;
  c.bUpmixReady = false;
  c.bUpmixMade.store(false, std::memory_order_relaxed);
  c.bSpeakerPath = false;
  c.bSpeakerReady.store(false, std::memory_order_relaxed);
  c.bDelayLinesMade = false;

  // What the chain cannot run without fails the lock, before any feature is turned off; a later
  // lock makes it again.
  if (!MakeOnce(&c.reverb) || FAILED(c.reverbInput.Grow(static_cast<size_t>(M) * n))) return E_OUTOFMEMORY;
  if ((dwEffectSupport & 0x8) != 0 && FAILED(MakeSpeakerPath())) return E_OUTOFMEMORY;
  // Reverb: the lines are built at the first block from the environment given here. At a rate it
  // supports and with two channels or more a stage takes the float format it is given: one that
  // does not attach had no memory for its blocks.
  sysfx::SetReverbEnvironment(c.reverb.get(), s.environment, c.fRate);
  const bool reverbRate = sorvik::ReverbRateSupported(c.fRate);
  const bool bReverbOut = reverbRate && C >= 2, bReverbIn = reverbRate && n >= 2;
  if ((bReverbOut && !sysfx::AttachReverb(&c.reverbOut, outFormat, c.reverb.get())) ||
      (bReverbIn && !sysfx::AttachReverb(&c.reverbIn, inFormat, c.reverb.get()))) {
    return E_OUTOFMEMORY;
  }
  if (!bReverbOut) c.reverbOut.blockAccumulator.Detach();
  if (!bReverbIn) c.reverbIn.blockAccumulator.Detach();
  c.bReverbOut = bReverbOut;
  c.bReverbIn = bReverbIn;
  c.pReverbRan = nullptr;

  // Equaliser: a complete design for this channel count and rate, or none (the stage is left out).
  FreeRtBufferSet(&c.eq);
  c.bEqMade = sysfx::GraphicEqInit(&c.eq, s.eq.iGainDB, static_cast<int>(C), c.fRate);
  if (!c.bEqMade) FreeRtBufferSet(&c.eq);

  sysfx::InitDynamicsDefaults(&c.dynamics);
  sysfx::SetDynamicsFormat(&c.dynamics, &outFormat);
  if (s.bDynamicsSettings) sysfx::SetDynamicsParameters(&c.dynamics, &s.dynamics);

  // Pitch shifter: made again when the output's channel count changed; without its memory the
  // stage is left out.
  if (c.bPitchMade && c.pitch.iStride == static_cast<int32_t>(C)) {
    sysfx::ResetPitchShifter(&c.pitch, s.pitch.iSemitones);
  } else {
    if (c.bPitchMade) sysfx::FreePitchShifter(&c.pitch);
    sysfx::InitPitchShifter(&c.pitch, static_cast<int>(C), static_cast<int>(M), s.pitch.iSemitones);
    c.bPitchMade = sysfx::AllocatePitchShifter(&c.pitch) != FALSE;
  }
  std::memset(c.afWidener, 0, sizeof c.afWidener);

  // Up-mixer: only a 48000 Hz stream of four, six or eight output channels is up-mixed.
  if (UpmixStream(rate, C)) MakeUpmixer(s.tyvorn);
  c.fUpmixLfeCoefficient = sysfx::LfeFilterCoefficient(static_cast<uint32_t>(kUpmixLfeCutoffHz), rate);
  std::memset(c.afUpmixLfe, 0, sizeof c.afUpmixLfe);
  std::memset(c.afBassLow, 0, sizeof c.afBassLow);

  c.bDelayLinesMade = SUCCEEDED(c.delayLines.Grow(static_cast<size_t>(kLfxMaxChannels) * (M + 1)));
  c.delayLines.Clear();
  c.nDelayPosition = 0;

  if (c.bSpeakerPath) MakeVirtualSpeaker(s.virtualSpeaker);
  c.applied = s;
  c.bLocked = true;
  return S_OK;
}

HRESULT CZarvoSysFxLFX::MakeSpeakerPath() {
  tRenderLocalChain& c = chain;
  const size_t M = c.nMax;
  if (c.pDecoder == nullptr) c.pDecoder = sysfx::CreateMatrixDecoder();
  if (c.pDecoder == nullptr ||
      FAILED(c.speakerQueue.Size(kSpeakerInputs, 2, sysfx::kVsBlockFrames, sysfx::kVsBlockFrames, c.nMax)) ||
      FAILED(c.decoderQueue.Size(kSixChannels, kSixChannels, kDecoderGroup, kDecoderGroup, c.nMax)) ||
      FAILED(c.sixChannels.Grow(M * kSixChannels)) || FAILED(c.savedInput.Grow(M * 2))) {
    return E_OUTOFMEMORY;
  }
  c.sixChannels.Clear();
  c.savedInput.Clear();
  c.bDecoderQueued = false;
  c.bSpeakerPath = true;
  return S_OK;
}

void CZarvoSysFxLFX::MakeUpmixer(const sysfx::tTyvornSetting& t) {
  tRenderLocalChain& c = chain;
  if (!MakeOnce(&c.upmix) || FAILED(c.upmixPlanes.Grow(static_cast<size_t>(c.nMax) * 7))) return;
  *c.upmix = sorvik::tUpmixState{};
  const sorvik::tUpmixParams params = UpmixParamsOf(t, c.nOut, static_cast<UINT32>(c.fRate));
  c.bUpmixReady = sorvik::UpmixSetup(c.upmix.get(), &params) == 0;
  c.bUpmixMade.store(true, std::memory_order_release);
}

void CZarvoSysFxLFX::MakeVirtualSpeaker(const sysfx::tVirtualSpeakerSetting& v) {
  tRenderLocalChain& c = chain;
  if (!MakeOnce(&c.speaker)) return;
  const sysfx::tVirtualSpeakerConfig config{v.iTable, static_cast<int32_t>(c.fRate), v.iPreset};
  c.bSpeakerReady.store(sysfx::InitVirtualSpeaker(c.speaker.get(), &config) != FALSE, std::memory_order_release);
}

void CZarvoSysFxLFX::ApplyChainChange(const PROPERTYKEY& key) {
  tRenderLocalChain& c = chain;
  const tRenderLfxSettings& s = settings.Staging();
  // The equaliser's new design is handed to the real-time thread by the state itself.
  if (c.bEqMade && s.eq.bEnable != 0) sysfx::GraphicEqGainsChanged(&c.eq, s.eq.iGainDB, c.fRate);
  if (!c.bLocked) return;  // the next lock makes what the features need
  // An up-mixer or a virtual speaker turned on while the stream runs without it (the lock could
  // not have its memory) is made now; without memory it stays out. The real-time thread touches
  // neither before it is published whole.
  if (key == PKEY_Tyvorn_Config && s.tyvorn.bEnable != 0 && UpmixStream(static_cast<UINT32>(c.fRate), c.nOut) &&
      !c.bUpmixMade.load(std::memory_order_relaxed)) {
    MakeUpmixer(s.tyvorn);
  }
  if (key == PKEY_SysFx_VirtualSpeaker && s.virtualSpeaker.bEnable != 0 && c.bSpeakerPath &&
      !c.bSpeakerReady.load(std::memory_order_relaxed)) {
    MakeVirtualSpeaker(s.virtualSpeaker);
  }
}

// --- real-time thread ---

void CZarvoSysFxLFX::TakeChainChanges(const tRenderLfxSettings& s) {
  tRenderLocalChain& c = chain;
  if (c.bClearFillLatch.exchange(0) != 0) c.bFillLatched = false;
  const tRenderLfxSettings& old = c.applied;
  if (s.nVirtualSpeakerChanges != old.nVirtualSpeakerChanges) {
    if (c.bSpeakerReady.load(std::memory_order_acquire)) {
      const sysfx::tVirtualSpeakerConfig config{s.virtualSpeaker.iTable, static_cast<int32_t>(c.fRate),
                                                s.virtualSpeaker.iPreset};
      sysfx::SetVirtualSpeakerConfig(c.speaker.get(), &config);
    }
    c.nFadeIn = 0;
  }
  if (s.nPitchChanges != old.nPitchChanges && c.bPitchMade) sysfx::ResetPitchShifter(&c.pitch, s.pitch.iSemitones);
  if (c.reverb && std::memcmp(&s.environment, &old.environment, sizeof s.environment) != 0) {
    sysfx::SetReverbEnvironment(c.reverb.get(), s.environment, c.fRate);
  }
  // An up-mixer made at an earlier lock stays off on a stream it has no layout or planes for.
  if (c.bUpmixMade.load(std::memory_order_acquire) && UpmixStream(static_cast<UINT32>(c.fRate), c.nOut) &&
      s.tyvorn.bEnable != 0 && std::memcmp(&s.tyvorn, &old.tyvorn, sizeof s.tyvorn) != 0) {
    const sorvik::tUpmixParams params = UpmixParamsOf(s.tyvorn, c.nOut, static_cast<UINT32>(c.fRate));
    if (c.bUpmixReady && s.tyvorn.iMode == old.tyvorn.iMode) {
      sorvik::UpmixUpdate(c.upmix.get(), &params);
    } else {
      c.bUpmixReady = sorvik::UpmixSetup(c.upmix.get(), &params) == 0;
    }
  }
  if (s.bDynamicsSettings && std::memcmp(&s.dynamics, &old.dynamics, sizeof s.dynamics) != 0) {
    sysfx::SetDynamicsParameters(&c.dynamics, &s.dynamics);
  }
  c.applied = s;
}

const tHostedSlot* CZarvoSysFxLFX::MainPassObject() const {
  for (const tHostedSlot* candidate : {&dout, &lfx3, &kexa, &lfx4}) {
    if (candidate->Usable()) return candidate;
  }
  return nullptr;
}

void CZarvoSysFxLFX::RunMainPass(const tProcessCall& call, const tRenderLfxSettings& s) {
  tRenderLocalChain& c = chain;
  const UINT32 N = call.nFrames, n = c.nIn;
  float* x = call.nOut != 0 ? reinterpret_cast<float*>(call.ppOut[0]->pBuffer) : nullptr;
  const auto* src = reinterpret_cast<const float*>(call.ppIn[0]->pBuffer);
  if ((dwEffectSupport & 0x8) != 0 && c.fRate <= 48000.0f && c.nOut == 2 && x != nullptr && src != nullptr) {
    const bool speaker =
        s.virtualSpeaker.bEnable != 0 && s.bHeadphone != 0 && c.bSpeakerReady.load(std::memory_order_acquire);
    if (n > 2) {
      if (speaker) {
        RunVirtualSpeaker(src, x, n, N);
      } else if (sysfx::FoldsDownToStereo(n)) {
        sysfx::FoldDownToStereo(nullptr, src, x, n, 2, N);
      } else {
        // A count the fold-down has no rule for: the fold is left out and the stream goes on as
        // the plain copy gives it (the front pair), rather than as silence.
        CopyInputToOutput(call);
      }
      return;
    }
    if (n == 2 && speaker) {
      if (c.nFadeIn <= kFadeInBuffers) ++c.nFadeIn;
      const bool fading = c.nFadeIn <= kFadeInBuffers;
      // The fade blends the raw input in: a bad sample counts as silence there as in the up-mix.
      if (fading) {
        for (size_t i = 0; i < static_cast<size_t>(N) * 2; ++i) c.savedInput[i] = SanitizeSample(src[i]);
      }
      float* six = c.sixChannels.Data();
      for (UINT32 f = 0; f < N; ++f) {
        float* frame = six + static_cast<size_t>(f) * kSixChannels;
        frame[0] = SanitizeSample(src[2 * f]);
        frame[1] = SanitizeSample(src[2 * f + 1]);
        std::fill(frame + 2, frame + kSixChannels, 0.0f);
      }
      ApplyMatrixUpmix(s.matrix.config, six, N);
      RunVirtualSpeaker(six, x, kSixChannels, N);
      if (fading) {
        const float t = static_cast<float>(c.nFadeIn) / static_cast<float>(kFadeInBuffers);
        for (size_t i = 0; i < static_cast<size_t>(N) * 2; ++i) x[i] = (1.0f - t) * c.savedInput[i] + t * x[i];
      }
      return;
    }
    CopyInputToOutput(call);
    return;
  }
  if (const tHostedSlot* main = MainPassObject()) {
    RunHosted(*main, call.nIn, call.ppIn, call.nOut, call.ppOut);
    return;
  }
  CopyInputToOutput(call);
}

void CZarvoSysFxLFX::ProcessValid(const tProcessCall& call) {
  const tRenderLfxSettings& s = settings.Adopt();
  TakeChainChanges(s);
  RunMainPass(call, s);
  if (call.nOut == 0) return;
  tRenderLocalChain& c = chain;
  auto* x = reinterpret_cast<float*>(call.ppOut[0]->pBuffer);
  const auto* src = reinterpret_cast<const float*>(call.ppIn[0]->pBuffer);
  if (x == nullptr || src == nullptr) return;
  const UINT32 N = call.nFrames, C = c.nOut;
  const size_t samples = static_cast<size_t>(N) * C;

  // In place on the output: run from the input, dynamics would throw away what the main pass made.
  if (s.bDynamics != 0) sysfx::ProcessDynamics(&c.dynamics, x, x, static_cast<uint32_t>(samples * sizeof(float)));
  if (s.pitch.bEnable != 0) {
    if (s.pitch.bWidener != 0 && C >= 2) WidenStereo(x, N, C);
    if (s.pitch.iSemitones != 0 && c.bPitchMade) ShiftPitch(x, N);
  }
  RunHostedInPlace(lfx2, call.ppOut[0]);
  // A fill that has ended takes nothing more from the input: the reverb is the output's again.
  const bool fill = s.bSurroundFill != 0 && FillLayout(C) && !c.bFillLatched;
  const float* fillSource = RunReverb(src, x, N, s.environment, fill);
  RunHostedInPlace(lfx1, call.ppOut[0]);
  // An up-mixer without its memory is left out with the LFE it derives, as with its key off.
  if (s.tyvorn.bEnable != 0 && c.fRate == 48000.0f && C > 2 &&
      (c.bUpmixMade.load(std::memory_order_acquire) || !UpmixStream(48000, C))) {
    RunStereoUpmixer(x, N, C);
    if (C > 4) DeriveLfe(x, N);
  }
  if (fill) FillSurroundFromStereo(x, fillSource, N);
  if (s.lfe.bEnable != 0 && (dwSpeakerMask & 0x8) != 0 && C >= 4) RedirectBassToLfe(x, N, s);
  if (s.eq.bEnable != 0 && c.fRate < sysfx::kFloatEqMaxRate && c.bEqMade) {
    sysfx::GraphicEqProcess(&c.eq, x, static_cast<int>(N));
  }
  if (s.bSoftClip != 0) {
    for (size_t i = 0; i < samples; ++i) x[i] = std::atan(SanitizeSample(x[i])) / 1.58f;
  }
  if (s.bSwapCentre != 0 && C >= 4 && (dwSpeakerMask & 0xC) != 0) {
    for (UINT32 f = 0; f < N; ++f) std::swap(x[f * C + 2], x[f * C + 3]);
  }
  if (s.bBandEnable != 0 && c.bDelayLinesMade && C <= kLfxMaxChannels) ApplyChannelGainsAndDelays(x, N, s);
  if (s.bInvert != 0) {
    for (UINT32 f = 0; f < N; ++f) {
      for (UINT32 ch = 0; ch < std::min<UINT32>(C, 2); ++ch) x[f * C + ch] = -x[f * C + ch];
    }
  }
  if (s.modeBits.bMonoMix != 0 && C >= 2) {
    for (UINT32 f = 0; f < N; ++f) x[f * C] = x[f * C + 1] = (x[f * C] + x[f * C + 1]) / 2.0f;
  }
}

void CZarvoSysFxLFX::ProcessSilent(const tProcessCall& call) {
  const tRenderLfxSettings& s = settings.Adopt();
  TakeChainChanges(s);
  tRenderLocalChain& c = chain;
  if (s.environment.bEnable != 0 && c.reverb) {
    // The tail ends with the pause: both stages start afresh on lines built again.
    c.reverbOut.blockAccumulator.Restart();
    c.reverbIn.blockAccumulator.Restart();
    sysfx::SetReverbEnvironment(c.reverb.get(), s.environment, c.fRate);
  }
  c.pReverbRan = nullptr;  // no stage ran on this buffer
  // The main pass sees the pause too, so it does not replay a stale tail after it.
  if (const tHostedSlot* main = MainPassObject()) RunHosted(*main, call.nIn, call.ppIn, call.nOut, call.ppOut);
}

void CZarvoSysFxLFX::RunVirtualSpeaker(const float* pIn, float* pOut, UINT32 n, UINT32 N) {
  tRenderLocalChain& c = chain;
  tBlockQueue& q = c.speakerQueue;
  for (UINT32 f = 0; f < N; ++f) {
    const float* p = pIn + static_cast<size_t>(f) * n;
    const auto at = [&](UINT32 ch) { return ch < n ? SanitizeSample(p[ch]) : 0.0f; };
    float* d = q.in.Data() + static_cast<size_t>(q.nIn + f) * kSpeakerInputs;
    if (n >= 6) {
      const float lfe = at(3);
      d[0] = at(0) + lfe, d[1] = at(2), d[2] = at(1) + lfe, d[3] = at(4), d[4] = at(5);
    } else if (n == 4) {
      d[0] = at(0), d[1] = 0.0f, d[2] = at(1), d[3] = at(2), d[4] = at(3);
    } else {
      d[0] = at(0), d[1] = at(2), d[2] = at(1), d[3] = at(3), d[4] = at(4);
    }
    for (UINT32 k = 0; k < kSpeakerInputs; ++k) d[k] *= kSpeakerInputGain;
  }
  q.nIn += N;
  while (q.nIn >= static_cast<uint32_t>(sysfx::kVsBlockFrames)) {
    sysfx::ProcessVirtualSpeaker(c.speaker.get(), q.in.Data(), q.out.Data() + static_cast<size_t>(q.nOut) * 2);
    q.nOut += sysfx::kVsBlockFrames;
    DropFrames(q.in, &q.nIn, sysfx::kVsBlockFrames, kSpeakerInputs);
  }
  TakeOutput(q, pOut, 2, N);
  for (size_t i = 0; i < static_cast<size_t>(N) * 2; ++i) pOut[i] = ClipUnit(pOut[i] * 2.0f);
}

void CZarvoSysFxLFX::ApplyMatrixUpmix(const sysfx::tMatrixDecoderConfig& config, float* pSix, UINT32 N) {
  tRenderLocalChain& c = chain;
  const auto decode = [&](float* p, UINT32 frames) {
    for (UINT32 done = 0; done < frames; done += sysfx::kMatrixDecoderMaxFrames) {
      const UINT32 part = std::min(frames - done, sysfx::kMatrixDecoderMaxFrames);
      sysfx::RunMatrixDecoder(c.pDecoder, &config, p + static_cast<size_t>(done) * kSixChannels, part, kSixChannels, 0, 0, 0);
    }
  };
  // Once a buffer has gone through the queue, whole-group buffers go through it too: run directly
  // they would overtake the frames waiting there.
  if (N % kDecoderGroup == 0 && !c.bDecoderQueued) {
    decode(pSix, N);
    return;
  }
  // Whole groups of 8 go through the decoder; the output runs one group late.
  c.bDecoderQueued = true;
  tBlockQueue& q = c.decoderQueue;
  std::memcpy(q.in.Data() + static_cast<size_t>(q.nIn) * kSixChannels, pSix,
              static_cast<size_t>(N) * kSixChannels * sizeof(float));
  q.nIn += N;
  const UINT32 whole = q.nIn - q.nIn % kDecoderGroup;
  decode(q.in.Data(), whole);
  std::memcpy(q.out.Data() + static_cast<size_t>(q.nOut) * kSixChannels, q.in.Data(),
              static_cast<size_t>(whole) * kSixChannels * sizeof(float));
  q.nOut += whole;
  DropFrames(q.in, &q.nIn, whole, kSixChannels);
  TakeOutput(q, pSix, kSixChannels, N);
}

void CZarvoSysFxLFX::WidenStereo(float* x, UINT32 N, UINT32 C) {
  float(&w)[3][2] = chain.afWidener;
  for (UINT32 f = 0; f < N; ++f) {
    float* frame = x + static_cast<size_t>(f) * C;
    const float l = SanitizeSample(frame[0]), r = SanitizeSample(frame[1]);
    const float a = sysfx::RunRecursiveSection(l, &w[0][0], &w[0][1], 0.7882181f, 0.41595244f, 0.0019820309f,
                                               -0.0037816451f, 0.0019820309f);
    const float b = sysfx::RunRecursiveSection(r, &w[1][0], &w[1][1], 0.7882181f, 0.41595244f, 0.0019820309f,
                                               -0.0037816451f, 0.0019820309f);
    const float m = sysfx::RunRecursiveSection((l + r) * 0.5f, &w[2][0], &w[2][1], -0.9964555f, 0.49910012f,
                                               0.00049975299f, -0.00099869398f, 0.00049975299f);
    frame[0] = ClipUnit(m + a + (l - r));
    frame[1] = ClipUnit(m + b + (l - r));
  }
}

void CZarvoSysFxLFX::ShiftPitch(float* x, UINT32 N) {
  // Exchanges end at the shifter's hop boundaries, where a hop runs.
  // The buffer's N frames, not the lock's maximum: exchanging that many would run past a short buffer.
  float* cursor = x;
  for (int left = static_cast<int>(N); left > 0;) {
    const int taken = sysfx::ExchangePitchShifterSamples(&chain.pitch, &cursor, left);
    left -= taken;
    if (chain.pitch.iFill == 0) sysfx::ProcessPitchShifterFrame(&chain.pitch);
    if (taken == 0) break;
  }
}

const float* CZarvoSysFxLFX::RunReverb(const float* s, float* x, UINT32 N, const sysfx::tSysFxEnvironment& e, bool bFill) {
  tRenderLocalChain& c = chain;
  const bool bOn = e.bEnable != 0 && !(e.fWet < kSilenceLevel && e.fDry < kSilenceLevel && e.fDamp < kSilenceLevel &&
                                        e.fRoomSize < kSilenceLevel && e.fGain < kSilenceLevel);
  const bool bOnInput = bFill && s != x;
  sorvik::CRoomReverb* stage = !bOn ? nullptr : bOnInput ? (c.bReverbIn ? &c.reverbIn : nullptr)
                                                         : (c.bReverbOut ? &c.reverbOut : nullptr);
  // A stage that did not run on the last buffer still holds the block it had then: it starts
  // afresh rather than play that block now.
  if (stage != nullptr && stage != c.pReverbRan) stage->blockAccumulator.Restart();
  c.pReverbRan = stage;
  if (stage == nullptr) return s;
  if (bOnInput) {
    // The fill takes its stereo from the input: the reverb runs on a copy of it, the caller's
    // input buffer stays as it came.
    const size_t bytes = static_cast<size_t>(N) * c.nIn * sizeof(float);
    std::memcpy(c.reverbInput.Data(), s, bytes);
    sysfx::PushReverb(stage, c.reverbInput.Data(), c.reverbInput.Data(), static_cast<uint32_t>(bytes));
    return c.reverbInput.Data();
  }
  sysfx::PushReverb(stage, x, x, static_cast<uint32_t>(static_cast<size_t>(N) * c.nOut * sizeof(float)));
  return s;
}

void CZarvoSysFxLFX::RunStereoUpmixer(float* x, UINT32 N, UINT32 C) {
  tRenderLocalChain& c = chain;
  if (!c.bUpmixReady || N % sorvik::kUpmixSlice != 0 || N > c.nMax) return;
  const size_t M = c.nMax;
  float* left = c.upmixPlanes.Data();
  float* right = left + M;
  float* planes[5];
  for (int k = 0; k < 5; ++k) planes[k] = left + (2 + k) * M;
  for (UINT32 f = 0; f < N; ++f) {
    left[f] = SanitizeSample(x[f * C]);
    right[f] = SanitizeSample(x[f * C + 1]);
  }
  const sorvik::tUpmixOutputs outputs{{planes[0], left, right, planes[1], planes[2], planes[3], planes[4]}};
  for (UINT32 offset = 0; offset < N; offset += sorvik::kUpmixSlice) {
    sorvik::UpmixProcessPlanes(c.upmix.get(), left, static_cast<int>(M), static_cast<int>(N), &outputs,
                               static_cast<int>(offset));
  }
  for (UINT32 f = 0; f < N; ++f) {
    float* frame = x + static_cast<size_t>(f) * C;
    frame[0] = left[f];
    frame[1] = right[f];
    if (C == 4) {
      frame[2] = planes[1][f], frame[3] = planes[2][f];
    } else if (C == 6) {
      frame[2] = planes[0][f], frame[4] = planes[1][f], frame[5] = planes[2][f];
    } else {
      frame[2] = planes[0][f], frame[4] = planes[3][f], frame[5] = planes[4][f];
      frame[6] = planes[1][f], frame[7] = planes[2][f];
    }
  }
}

void CZarvoSysFxLFX::DeriveLfe(float* x, UINT32 N) {
  tRenderLocalChain& c = chain;
  const UINT32 C = std::min(c.nOut, kLfxMaxChannels);
  for (UINT32 f = 0; f < N; ++f) {
    float* frame = x + static_cast<size_t>(f) * c.nOut;
    frame[3] = ClipUnit(TrackLowBand(frame, C, c.fUpmixLfeCoefficient, c.afUpmixLfe, 0, false));
  }
}

void CZarvoSysFxLFX::FillSurroundFromStereo(float* x, const float* s, UINT32 N) {
  tRenderLocalChain& c = chain;
  if (c.bFillLatched) return;
  const UINT32 n = c.nIn, C = c.nOut;
  for (UINT32 f = 0; f < N; ++f) {
    const float* in = s + static_cast<size_t>(f) * n;
    float* out = x + static_cast<size_t>(f) * C;
    const auto at = [&](UINT32 ch) { return ch < n ? in[ch] : 0.0f; };
    const float l = at(0), r = at(1);
    if (l == 0.0f && r == 0.0f) {
      for (UINT32 ch = 0; ch < C; ++ch) out[ch] = at(ch);
      continue;
    }
    out[0] = l;
    out[1] = r;
    for (UINT32 ch = 2; ch < C; ++ch) {
      if (at(ch) != 0.0f) {
        // Real surround content: the fill ends for the object's life.
        c.bFillLatched = true;
        return;
      }
    }
    const float mid = (l + r) / 2.0f;
    out[2] = C == 4 ? l : mid;
    out[3] = C == 4 ? r : mid;
    for (UINT32 ch = 4; ch < C; ch += 2) out[ch] = l, out[ch + 1] = r;
  }
}

void CZarvoSysFxLFX::RedirectBassToLfe(float* x, UINT32 N, const tRenderLfxSettings& s) {
  tRenderLocalChain& c = chain;
  const UINT32 C = std::min(c.nOut, kLfxMaxChannels);
  for (UINT32 f = 0; f < N; ++f) {
    float* frame = x + static_cast<size_t>(f) * c.nOut;
    float lfe = TrackLowBand(frame, C, s.fLfeCoefficient, c.afBassLow, dwFullRangeMask, true);
    if (s.lfe.bLfeGain != 0) lfe *= s.lfe.fLfeGain;
    frame[3] = ClipUnit(lfe);
  }
}

void CZarvoSysFxLFX::ApplyChannelGainsAndDelays(float* x, UINT32 N, const tRenderLfxSettings& s) {
  tRenderLocalChain& c = chain;
  const UINT32 C = c.nOut;
  const UINT32 length = c.nMax + 1;  // a line holds any delay up to the maximum frame count
  UINT32 position = c.nDelayPosition;
  for (UINT32 f = 0; f < N; ++f) {
    float* frame = x + static_cast<size_t>(f) * C;
    for (UINT32 i = 0; i < C; ++i) {
      float* line = c.delayLines.Data() + static_cast<size_t>(i) * length;
      const UINT32 delay = std::min(static_cast<UINT32>(std::max(s.bands[i].iDelay, 0)), c.nMax);
      line[position] = ClipUnit(frame[i] * s.bands[i].fGain);
      frame[i] = line[(position + length - delay) % length];
    }
    position = (position + 1) % length;
  }
  c.nDelayPosition = position;
}
