// The digital-output endpoint's two objects.
#include <cstring>

#include "apo/sysfx/capability.h"
#include "apo/sysfx/dsp/fold_down.h"
#include "apo/sysfx/sysfx_objects.h"
#include "platform/base/debug_output.h"

using namespace sysfx;

namespace {

bool ReadFormat(IAudioMediaType* pType, UNCOMPRESSEDAUDIOFORMAT* pFormat) {
  return pType != nullptr && SUCCEEDED(pType->GetUncompressedAudioFormat(pFormat));
}

eDigitalCarrier CarrierOfSubtype(const GUID& subtype) {
  if (subtype == KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL) return kCarrierAc3;
  if (subtype == KSDATAFORMAT_SUBTYPE_IEC61937_DTS) return kCarrierCa;
  return kCarrierNone;
}

// The carrier's only shape: 16-bit stereo words at 48000 Hz, the rate both encoders code.
constexpr float kCarrierRate = 48000.0f;
bool IsCarrierShape(const UNCOMPRESSEDAUDIOFORMAT& f) {
  return f.dwSamplesPerFrame == 2 && f.dwBytesPerSampleContainer == 2 && f.dwValidBitsPerSample == 16 &&
         f.fFramesPerSecond == kCarrierRate;
}

}  // namespace

// --- digital-output global ---

CZarvoSysFxDOutGFX::CZarvoSysFxDOutGFX() : CSysFxApo(&g_ZarvoSysFxDOutGFXRegProperties, IID_IZarvoSysFxDOutGFX) {}

CZarvoSysFxDOutGFX::~CZarvoSysFxDOutGFX() {
  // The frames first, then the PCM; the real-time thread has long stopped.
  carrierPath.WriteFrameDump();
  pcmDump.WriteFile();
  FreeMatrixDecoder(pDecoder.exchange(nullptr));
}

HRESULT CZarvoSysFxDOutGFX::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  ASSERT_NONREALTIME();
  OutputDebugStringA("DOUTGFX:Initialize");
  return CSysFxApo::Initialize(cbDataSize, pbyData);
}

void CZarvoSysFxDOutGFX::QueryCapabilities(const APOInitSystemEffects&) { dwEffectSupport = QueryBrantelCapabilities(); }

void CZarvoSysFxDOutGFX::ApplyDecoderAndRows(tDigitalOutGfxSettings* s) {
  if (s->matrix.bEnable != 0 && pDecoder.load() == nullptr) {
    tMatrixDecoder* created = CreateMatrixDecoder();
    if (created == nullptr) s->matrix.bEnable = 0;
    pDecoder.store(created);
  }
  chain.SetRow(6, s->stage6, 4);
  chain.SetRow(2, s->stage2, 2);
  chain.SetRow(3, s->gfxMode, 2);
}

void CZarvoSysFxDOutGFX::InitializeClass(const APOInitSystemEffects&, UINT32, BYTE*, bool bFirst) {
  chain.Create();
  // The dump's mode is the real-time thread's to test from the first Initialize on.
  if (bFirst) pcmDump.ReadSettings();
  InitializeDigitalOutGfxSettings(SettingsContext(), &settings.Staging());
  ApplyDecoderAndRows(&settings.Staging());
  settings.Publish();
}

HRESULT CZarvoSysFxDOutGFX::OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) {
  ASSERT_NONREALTIME();
  OutputDebugStringA("DOUTGFX:OnPropertyValueChanged");
  return CSysFxApo::OnPropertyValueChanged(pwstrDeviceId, key);
}

HRESULT CZarvoSysFxDOutGFX::ApplyChangedKey(const PROPERTYKEY& key) {
  HRESULT hr = ChangeDigitalOutGfxSettings(SettingsContext(), key, &settings.Staging());
  ApplyDecoderAndRows(&settings.Staging());
  settings.Publish();
  return hr;
}

HRESULT CZarvoSysFxDOutGFX::LockForProcess(UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                                           APO_CONNECTION_DESCRIPTOR** ppOut) {
  ASSERT_NONREALTIME();
  OutputDebugStringA("DOUTGFX:LockForProcess");
  return CSysFxApo::LockForProcess(nIn, ppIn, nOut, ppOut);
}

HRESULT CZarvoSysFxDOutGFX::ValidateAndCacheConnectionInfo(UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                                                           APO_CONNECTION_DESCRIPTOR** ppOut) {
  OutputDebugStringA("DOUTGFX:ValidateAndCacheConnectionInfo");
  UNCOMPRESSEDAUDIOFORMAT in{}, out{};
  if (nIn < 1 || nOut < 1 || !ReadFormat(ppIn[0]->pFormat, &in) || !ReadFormat(ppOut[0]->pFormat, &out)) {
    return APOERR_FORMAT_NOT_SUPPORTED;
  }
  const eDigitalCarrier carrier = CarrierOfSubtype(out.guidFormatType);
  // A carrier sent at another rate than the encoders code would be mis-clocked, and an input they
  // cannot take would be answered with silence flagged as sound.
  if (carrier != kCarrierNone && (!IsCarrierShape(out) || in.fFramesPerSecond != kCarrierRate ||
                                  !CDigitalOutCarrierPath::TakesChannels(in.dwSamplesPerFrame))) {
    return APOERR_FORMAT_NOT_SUPPORTED;
  }
  validatedCarrier = carrier;
  return S_OK;
}

HRESULT CZarvoSysFxDOutGFX::LockClass() {
  tDigitalOutGfxSettings& s = settings.Staging();
  // The chain first: it refuses a frame count too large to size buffers for.
  HRESULT hr = chain.Lock(fStreamRate, nOutChannels, nMaxFrames);
  if (SUCCEEDED(hr)) hr = carrierPath.Lock(validatedCarrier, nMaxFrames, &s.bCaptureFrames);
  if (FAILED(hr)) return hr;
  // Rows 1, 4 and 5 stay at zeros; 6, 2 and 3 from the settings.
  static const tChainRowSetting kOff = {};
  chain.SetRow(1, kOff, 2);
  chain.SetRow(4, kOff, 3);
  chain.SetRow(5, kOff, 2);
  ApplyDecoderAndRows(&s);
  // The blocks come with every lock; only stereo PCM output is captured (the carrier's words go to the frame dump).
  pcmDump.Prepare(fStreamRate);
  settings.Publish();
  return S_OK;
}

void CZarvoSysFxDOutGFX::ProcessValid(const tProcessCall& call) {
  const tDigitalOutGfxSettings& s = settings.Adopt();
  if (call.nOut == 0) return;
  const auto* in = reinterpret_cast<const float*>(call.ppIn[0]->pBuffer);
  if (validatedCarrier != kCarrierNone) {
    // The carrier carries bursts only: no chain, no PCM capture of its words.
    carrierPath.Process(in, nInChannels, reinterpret_cast<uint16_t*>(call.ppOut[0]->pBuffer), nOutChannels,
                        call.nFrames, s.matrix, pDecoder.load(std::memory_order_acquire));
    return;
  }
  auto* x = reinterpret_cast<float*>(call.ppOut[0]->pBuffer);
  if (nInChannels == 6 && nOutChannels == 2) {
    FoldDownToStereo(nullptr, in, x, 6, 2, call.nFrames);
  } else {
    CopyInputToOutput(call);
  }
  if (nOutChannels != 2) return;
  const bool bChain = chain.Chain() != nullptr && (dwEffectSupport & 0x8) != 0 &&
                      (s.stage6.bEnable != 0 || s.stage2.bEnable != 0 || s.gfxMode.bEnable != 0);
  if (bChain) {
    chain.Process(x, call.nFrames, SaturatePcm16, &pcmDump);
  } else if (pcmDump.On()) {
    chain.CaptureOnly(x, call.nFrames, SaturatePcm16, &pcmDump);
  }
}

void CZarvoSysFxDOutGFX::APOProcess(UINT32 nIn, APO_CONNECTION_PROPERTY** ppIn, UINT32 nOut, APO_CONNECTION_PROPERTY** ppOut) {
  ASSERT_REALTIME();
  // A silent buffer on the carrier is encoded like any other: a silent output would cut a burst
  // in two and stall the stream.
  if (validatedCarrier != kCarrierNone && nIn >= 1 && ppIn != nullptr && ppIn[0] != nullptr &&
      ppIn[0]->u32BufferFlags == BUFFER_SILENT && nOut >= 1 && ppOut != nullptr && ppOut[0] != nullptr) {
    const UINT32 frames = ppIn[0]->u32ValidFrameCount < nMaxFrames ? ppIn[0]->u32ValidFrameCount : nMaxFrames;
    carrierPath.Process(nullptr, nInChannels, reinterpret_cast<uint16_t*>(ppOut[0]->pBuffer), nOutChannels, frames,
                        settings.Adopt().matrix, pDecoder.load(std::memory_order_acquire));
    ppOut[0]->u32ValidFrameCount = frames;
    ppOut[0]->u32BufferFlags = BUFFER_VALID;
    return;
  }
  CSysFxApo::APOProcess(nIn, ppIn, nOut, ppOut);
}

void CZarvoSysFxDOutGFX::AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) {
  format.fFramesPerSecond = opposite.fFramesPerSecond;
  if (!IsIec61937Subtype(opposite.guidFormatType)) {
    format.dwSamplesPerFrame = opposite.dwSamplesPerFrame;
    return;
  }
  // Facing a carrier the input keeps its channels when the encoders take them (the carrier is two
  // words); any other layout is offered 7.1, which carries every channel it may have.
  if (!CDigitalOutCarrierPath::TakesChannels(format.dwSamplesPerFrame)) {
    format.dwSamplesPerFrame = 8;
    format.dwChannelMask = 0x63F;
  }
}

HRESULT CZarvoSysFxDOutGFX::IsInputFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                                   IAudioMediaType** ppSupported) {
  ASSERT_NONREALTIME();
  OutputDebugStringA("DOUTGFX:IsInputFormatSupported");
  if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
  OutputDebugStringA("DOUTGFX:MyIsInputFormatSupported");
  HRESULT hr = CSysFxApo::IsInputFormatSupported(pOpposite, pRequested, ppSupported);
  if (FAILED(hr)) OutputDebugStringA("DOUTGFX:MyIsInputFormatSupported failed");
  return hr;
}

HRESULT CZarvoSysFxDOutGFX::IsOutputFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                                    IAudioMediaType** ppSupported) {
  ASSERT_NONREALTIME();
  OutputDebugStringA("DOUTGFX:IsOutputFormatSupported");
  if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
  *ppSupported = nullptr;
  UNCOMPRESSEDAUDIOFORMAT format;
  if (!ReadFormat(pRequested, &format) || !IsIec61937Subtype(format.guidFormatType)) {
    // PCM out gets float writes: the base check decides.
    return CBaseAudioProcessingObject::IsOutputFormatSupported(pOpposite, pRequested, ppSupported);
  }
  if (IsCarrierShape(format)) {
    pRequested->AddRef();
    *ppSupported = pRequested;
    return S_OK;
  }
  format.dwSamplesPerFrame = 2;
  format.dwBytesPerSampleContainer = 2;
  format.dwValidBitsPerSample = 16;
  format.fFramesPerSecond = kCarrierRate;
  format.dwChannelMask = 0x3;
  HRESULT hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&format, ppSupported);
  return FAILED(hr) ? hr : S_FALSE;
}

// --- digital-output local ---

namespace {

// Multichannel into the front pair of each output frame (the LFE dropped, the back pair into the
// surround pair); the output's further channels are silent.
void FoldIntoFrontPair(const float* s, uint32_t n, float* x, uint32_t m, uint32_t nFrames) {
  constexpr float k = 0.707f;
  for (uint32_t f = 0; f < nFrames; ++f, s += n, x += m) {
    const float sl = s[4] + (n > 6 ? s[6] : 0.0f);
    const float sr = s[5] + (n > 7 ? s[7] : 0.0f);
    x[0] = s[0] + k * s[2] + k * sl;
    x[1] = s[1] + k * s[2] + k * sr;
    for (uint32_t c = 2; c < m; ++c) x[c] = 0.0f;
  }
}

}  // namespace

CZarvoSysFxDOutLFX::CZarvoSysFxDOutLFX() : CSysFxApo(&g_ZarvoSysFxDOutLFXRegProperties, IID_IZarvoSysFxDOutLFX) {
  dout.pclsid = &CLSID_HOSTED_DOUT_APO;
}

HRESULT CZarvoSysFxDOutLFX::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  ASSERT_NONREALTIME();
  OutputDebugStringA("DOUTLFX:Initialize");
  return CSysFxApo::Initialize(cbDataSize, pbyData);
}

void CZarvoSysFxDOutLFX::QueryCapabilities(const APOInitSystemEffects&) { dwEffectSupport = QueryBrantelCapabilities(); }

void CZarvoSysFxDOutLFX::InitializeClass(const APOInitSystemEffects&, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) {
  InitializeDigitalOutLfxSettings(SettingsContext(), &settings.Staging());
  settings.Publish();
  if (bFirst && pFxStore != nullptr) CreateHosted(&dout, (dwEffectSupport & 0x4) != 0, cbDataSize, pbyData);
}

size_t CZarvoSysFxDOutLFX::HostedSlots(tHostedSlot** ppSlots, size_t nMax) { return FillSlots(ppSlots, nMax, {&dout}); }

size_t CZarvoSysFxDOutLFX::HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) {
  if (bAfterBase) return 0;
  if (dout.bSelected) OutputDebugStringA("DOUTLFX:kexa:LockForProcess");
  return HostedSlots(ppSlots, nMax);
}

HRESULT CZarvoSysFxDOutLFX::LockForProcess(UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                                           APO_CONNECTION_DESCRIPTOR** ppOut) {
  ASSERT_NONREALTIME();
  OutputDebugStringA("DOUTLFX:LockForProcess");
  HRESULT hr = CSysFxApo::LockForProcess(nIn, ppIn, nOut, ppOut);
  if (FAILED(hr)) OutputDebugStringA("DOUTLFX:base LockForProcess failed");
  return hr;
}

HRESULT CZarvoSysFxDOutLFX::IsInputFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                                   IAudioMediaType** ppSupported) {
  ASSERT_NONREALTIME();
  OutputDebugStringA("DOUTLFX:IsInputFormatSupported");
  HRESULT hr = CSysFxApo::IsInputFormatSupported(pOpposite, pRequested, ppSupported);
  if (FAILED(hr) && hr != E_POINTER) OutputDebugStringA("DOUTLFX:MyIsInputFormatSupported failed");
  return hr;
}

HRESULT CZarvoSysFxDOutLFX::AskHostedInputFormat(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                                 IAudioMediaType** ppSupported) {
  return AskHosted(dout, pOpposite, pRequested, ppSupported);
}

void CZarvoSysFxDOutLFX::AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) {
  format.fFramesPerSecond = opposite.fFramesPerSecond;
  // With the module chain able to fold the layout, the input may carry more channels than the output.
  if ((dwEffectSupport & 0x8) != 0 && settings.Staging().bLayoutEnable) return;
  TakeOppositeLayout(format, opposite);
}

HRESULT CZarvoSysFxDOutLFX::ApplyChangedKey(const PROPERTYKEY& key) {
  HRESULT hr = ChangeDigitalOutLfxSettings(SettingsContext(), key, &settings.Staging());
  settings.Publish();
  return hr;
}

void CZarvoSysFxDOutLFX::ProcessValid(const tProcessCall& call) {
  settings.Adopt();
  const uint32_t n = nInChannels, m = nOutChannels;
  if (n == m) {
    if (dout.Usable()) {
      RunHosted(dout, call.nIn, call.ppIn, call.nOut, call.ppOut);
    } else {
      CopyInputToOutput(call);
    }
    return;
  }
  if (call.nOut == 0) return;
  const auto* s = reinterpret_cast<const float*>(call.ppIn[0]->pBuffer);
  auto* x = reinterpret_cast<float*>(call.ppOut[0]->pBuffer);
  if (n >= 6 && m >= 2 && nInBytes == 4 && nOutBytes == 4 && s != x) {
    FoldIntoFrontPair(s, n, x, m, call.nFrames);
  } else {
    // Stereo into the front pair of 5.1, and every layout too small to fold: the channels both
    // have, the rest silent.
    CopyInputToOutput(call);
  }
}
