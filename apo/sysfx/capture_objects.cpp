// The two microphone-path objects: the capture endpoint's and the digital microphone's.
#include "apo/sysfx/capability.h"
#include "apo/sysfx/dsp/fold_down.h"
#include "apo/sysfx/sysfx_objects.h"
#include "effect_keys/effect_keys.h"
#include "platform/com/library.h"

namespace {

// Gain indices are asked of Brantel this often, in buffers; a changed gain reduction silences the
// microphone until the query this many buffers later.
constexpr UINT32 kGainQueryPeriod = 150;
constexpr UINT32 kSilentAfterChange = 100;

// The fixed capture filter is made for these rates only; the equaliser runs between these.
bool FilterRate(float rate) { return rate == 48000.0f || rate == 44100.0f; }
bool EqualiserRate(float rate) { return rate > 2000.0f && rate < sysfx::kFloatEqMaxRate; }

float* Samples(const APO_CONNECTION_PROPERTY* connection) { return reinterpret_cast<float*>(connection->pBuffer); }

}  // namespace

// --- capture local ---

CZarvoSysFxRecLFX::CZarvoSysFxRecLFX() : CSysFxApo(&g_ZarvoSysFxRecLFXRegProperties, IID_IZarvoSysFxRecLFX) {
  capture1.pclsid = &CLSID_HOSTED_CAPTURE_APO_1;
  capture2.pclsid = &CLSID_HOSTED_CAPTURE_APO_2;
}

CZarvoSysFxRecLFX::~CZarvoSysFxRecLFX() {
  ReleaseAllHosted();
  FreeRtBufferSet(&eq);
}

void CZarvoSysFxRecLFX::QueryCapabilities(const APOInitSystemEffects&) { dwEffectSupport = QueryBrantelCapabilities(); }

void CZarvoSysFxRecLFX::InitializeClass(const APOInitSystemEffects&, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) {
  InitializeCaptureSettings(SettingsContext(), &settings.Staging());
  settings.Publish();
  if (!bFirst) return;
  CreateHosted(&capture1, (dwEffectSupport & 0x10) != 0, cbDataSize, pbyData);
  CreateHosted(&capture2, true, cbDataSize, pbyData);
}

size_t CZarvoSysFxRecLFX::HostedSlots(tHostedSlot** ppSlots, size_t nMax) { return FillSlots(ppSlots, nMax, {&capture1, &capture2}); }

size_t CZarvoSysFxRecLFX::HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) {
  return bAfterBase ? 0 : HostedSlots(ppSlots, nMax);
}

void CZarvoSysFxRecLFX::DesignEqualiser(const tEqParams& params) {
  if (!params.bEnable) return;
  if (bEqDesigned.load(std::memory_order_relaxed) != 0) {
    // The new taps reach the real-time thread at its next buffer.
    sysfx::GraphicEqGainsChanged(&eq, params.iGainDB, fRate);
    return;
  }
  if (sysfx::GraphicEqInit(&eq, params.iGainDB, static_cast<int>(nChannels), fRate)) {
    bEqDesigned.store(1, std::memory_order_release);
  } else {
    // Left out (more than eight channels, a rate the design does not take, no memory); the next
    // change or lock tries again.
    FreeRtBufferSet(&eq);
  }
}

HRESULT CZarvoSysFxRecLFX::LockClass() {
  // Input and output rates match here: the base lock refuses others for this class. The channel
  // count is the stream's own (a mono microphone has one), not one guessed from the mask.
  fRate = fStreamRate;
  nChannels = nInChannels;
  if (bEqDesigned.load(std::memory_order_relaxed) != 0 && static_cast<UINT32>(eq.nChannels) != nChannels) {
    // Nothing runs during a lock: the state is made anew for the new count.
    bEqDesigned.store(0, std::memory_order_relaxed);
    FreeRtBufferSet(&eq);
  }
  DesignEqualiser(settings.Staging().eq);
  return S_OK;
}

HRESULT CZarvoSysFxRecLFX::ApplyChangedKey(const PROPERTYKEY& key) {
  HRESULT hr = ChangeCaptureSettings(SettingsContext(), key, &settings.Staging());
  // On every notification while the equaliser is on, whatever the key.
  DesignEqualiser(settings.Staging().eq);
  settings.Publish();
  return hr;
}

void CZarvoSysFxRecLFX::ProcessValid(const tProcessCall& call) {
  const tCaptureSettings& s = settings.Adopt();
  if (call.nOut == 0) return;
  APO_CONNECTION_PROPERTY* out = call.ppOut[0];
  float* x = Samples(out);
  const float* in = Samples(call.ppIn[0]);
  if (x == nullptr || in == nullptr) return;
  const int frames = static_cast<int>(call.nFrames);
  const bool filter = s.bFilter != 0 && nChannels == 2 && FilterRate(fRate);
  if (capture1.Usable()) {
    RunHosted(capture1, call.nIn, call.ppIn, call.nOut, call.ppOut);
    if (filter) sysfx::ApplyCaptureStereoFilter(x, x, frames, 2, afFilterLeft, afFilterRight);
  } else if (filter) {
    sysfx::ApplyCaptureStereoFilter(x, in, frames, 2, afFilterLeft, afFilterRight);
  } else {
    CopyInputToOutput(call);
  }
  // Every sample of every frame, however many channels the stream has.
  if (s.frameScale.bEnable && s.frameScale.fFactor > 1.0f) {
    ApplyCaptureGain(x, static_cast<size_t>(call.nFrames) * nChannels, s.frameScale.fFactor);
  }
  // Whatever the first hosted object said of the buffer, it carries the input's count and flags on.
  out->u32ValidFrameCount = call.ppIn[0]->u32ValidFrameCount;
  out->u32BufferFlags = call.ppIn[0]->u32BufferFlags;
  RunHostedInPlace(capture2, out);
  if (s.eq.bEnable && EqualiserRate(fRate) && bEqDesigned.load(std::memory_order_acquire) != 0) {
    sysfx::GraphicEqProcess(&eq, x, frames);
  }
}

// --- digital microphone local ---

CZarvoSysFxDMICLFX::CZarvoSysFxDMICLFX() : CSysFxApo(&g_ZarvoSysFxDMICLFXRegProperties, IID_IZarvoSysFxDMICLFX) {
  dmic.pclsid = &CLSID_HOSTED_DMIC_APO;
  capture2.pclsid = &CLSID_HOSTED_CAPTURE_APO_2;
}

CZarvoSysFxDMICLFX::~CZarvoSysFxDMICLFX() {
  ReleaseAllHosted();
  if (hBrantel != nullptr) FreeLibrary(hBrantel);
}

void CZarvoSysFxDMICLFX::QueryCapabilities(const APOInitSystemEffects&) { dwEffectSupport = 0; }

void CZarvoSysFxDMICLFX::InitializeClass(const APOInitSystemEffects&, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) {
  InitializeMicSettings(SettingsContext(), &settings.Staging());
  settings.Publish();
  if (!bFirst) return;
  CreateHosted(&dmic, true, cbDataSize, pbyData);
  CreateHosted(&capture2, true, cbDataSize, pbyData);
  // Loaded once and kept: the real-time thread calls into it.
  hBrantel = LoadLibraryW(u"Brantel.dll");
  if (hBrantel != nullptr) {
    pfnGetGain = reinterpret_cast<PFN_GET_DIGITAL_MIC_GAIN>(GetProcAddress(hBrantel, "ZarvoGetDigitalMicGain"));
  }
}

size_t CZarvoSysFxDMICLFX::HostedSlots(tHostedSlot** ppSlots, size_t nMax) { return FillSlots(ppSlots, nMax, {&dmic, &capture2}); }

size_t CZarvoSysFxDMICLFX::HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) {
  return bAfterBase ? 0 : HostedSlots(ppSlots, nMax);
}

HRESULT CZarvoSysFxDMICLFX::ApplyChangedKey(const PROPERTYKEY& key) {
  HRESULT hr = ChangeMicSettings(SettingsContext(), key, &settings.Staging());
  settings.Publish();
  // Whatever the read gave: silence until the query 100 buffers on restores the gains.
  if (key == PKEY_SysFx_MicValue) bRestartGainQuery.store(1);
  return hr;
}

void CZarvoSysFxDMICLFX::ApplyDigitalMicGain(float* x, UINT32 nFrames) {
  if (bRestartGainQuery.exchange(0) != 0) {
    gains = {0.0f, 0.0f, 0.0f};
    nGainCounter = kGainQueryPeriod - kSilentAfterChange;
  }
  if (nGainCounter >= kGainQueryPeriod) {
    nGainCounter = 0;
    gains = {1.0f, 1.0f, 1.0f};
    int left = 0, right = 0, boost = 0;
    // An answer that is not 0, or whose indices fall outside the tables, leaves unity gains.
    if (pfnGetGain != nullptr && pfnGetGain(&left, &right, &boost) == 0) DigitalMicGainsOf(left, right, boost, &gains);
  }
  ++nGainCounter;
  // The stream's own samples per frame: a mono microphone has one.
  ApplyDigitalMicChannelGains(x, nFrames, nInChannels, gains, settings.Live().bGainReduction != 0);
}

void CZarvoSysFxDMICLFX::ProcessValid(const tProcessCall& call) {
  settings.Adopt();
  if (call.nOut == 0) return;
  // In place in the audio engine; an output buffer of its own gets the input first.
  CopyInputToOutput(call);
  APO_CONNECTION_PROPERTY* out = call.ppOut[0];
  RunHostedInPlace(dmic, out);
  if (Samples(out) != nullptr) ApplyDigitalMicGain(Samples(out), call.nFrames);
  RunHostedInPlace(capture2, out);
}
