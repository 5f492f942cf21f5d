// The digital-output endpoint's two objects.
#include "base/debug_output.h"
#include "capability.h"
#include "sysfx_objects.h"

// --- digital-output global ---

CZarvoSysFxDOutGFX::CZarvoSysFxDOutGFX() : CSysFxApo(&g_ZarvoSysFxDOutGFXRegProperties, IID_IZarvoSysFxDOutGFX) {}

void CZarvoSysFxDOutGFX::QueryCapabilities(const APOInitSystemEffects&) { QueryBrantelCapabilities(&dwEffectSupport); }

void CZarvoSysFxDOutGFX::InitializeClass(const APOInitSystemEffects&, UINT32, BYTE*, bool) {
  InitializeDigitalOutGfxSettings(SettingsContext(), &settings.Staging());
  settings.Publish();
}

HRESULT CZarvoSysFxDOutGFX::ApplyChangedKey(const PROPERTYKEY& key) {
  HRESULT hr = ChangeDigitalOutGfxSettings(SettingsContext(), key, &settings.Staging());
  settings.Publish();
  return hr;
}

void CZarvoSysFxDOutGFX::ProcessValid(const tProcessCall& call) {
  settings.Adopt();
  CopyInputToOutput(call);
}

void CZarvoSysFxDOutGFX::AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) {
  format.fFramesPerSecond = opposite.fFramesPerSecond;
  format.dwSamplesPerFrame = opposite.dwSamplesPerFrame;
}

HRESULT CZarvoSysFxDOutGFX::IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType* pRequested, IAudioMediaType** ppSupported) {
  OutputDebugStringA("DOUTGFX:IsOutputFormatSupported");
  if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
  // Any carrier the device takes is accepted as it is.
  pRequested->AddRef();
  *ppSupported = pRequested;
  return S_OK;
}

// --- digital-output local ---

CZarvoSysFxDOutLFX::CZarvoSysFxDOutLFX() : CSysFxApo(&g_ZarvoSysFxDOutLFXRegProperties, IID_IZarvoSysFxDOutLFX) {
  dout.pclsid = &CLSID_HOSTED_DOUT_APO;
}

void CZarvoSysFxDOutLFX::QueryCapabilities(const APOInitSystemEffects&) { QueryBrantelCapabilities(&dwEffectSupport); }

void CZarvoSysFxDOutLFX::InitializeClass(const APOInitSystemEffects&, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) {
  InitializeDigitalOutLfxSettings(SettingsContext(), &settings.Staging());
  settings.Publish();
  if (bCreateHosted && pFxStore != nullptr) CreateHosted(&dout, (dwEffectSupport & 0x4) != 0, cbDataSize, pbyData);
}

size_t CZarvoSysFxDOutLFX::HostedSlots(tHostedSlot** ppSlots, size_t nMax) { return FillSlots(ppSlots, nMax, {&dout}); }

size_t CZarvoSysFxDOutLFX::HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) {
  if (bAfterBase) return 0;
  if (dout.bSelected) OutputDebugStringA("DOUTLFX:kexa:LockForProcess");
  return HostedSlots(ppSlots, nMax);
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
  if (dout.Usable()) {
    RunHosted(dout, call.nIn, call.ppIn, call.nOut, call.ppOut);
  } else {
    CopyInputToOutput(call);
  }
}
