// The two microphone-path objects: the capture endpoint's and the digital microphone's.
#include "capability.h"
#include "com/library.h"
#include "effect_keys/effect_keys.h"
#include "sysfx_objects.h"

namespace {

// Gain indices are asked of Brantel this often, in buffers.
constexpr int kGainQueryPeriod = 150;

}  // namespace

// --- capture local ---

CZarvoSysFxRecLFX::CZarvoSysFxRecLFX() : CSysFxApo(&g_ZarvoSysFxRecLFXRegProperties, IID_IZarvoSysFxRecLFX) {
  capture1.pclsid = &CLSID_HOSTED_CAPTURE_APO_1;
  capture2.pclsid = &CLSID_HOSTED_CAPTURE_APO_2;
}

void CZarvoSysFxRecLFX::QueryCapabilities(const APOInitSystemEffects&) { QueryBrantelCapabilities(&dwEffectSupport); }

void CZarvoSysFxRecLFX::InitializeClass(const APOInitSystemEffects&, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) {
  InitializeCaptureSettings(SettingsContext(), &settings.Staging());
  settings.Publish();
  if (!bCreateHosted) return;
  CreateHosted(&capture1, (dwEffectSupport & 0x10) != 0, cbDataSize, pbyData);
  CreateHosted(&capture2, true, cbDataSize, pbyData);
}

size_t CZarvoSysFxRecLFX::HostedSlots(tHostedSlot** ppSlots, size_t nMax) { return FillSlots(ppSlots, nMax, {&capture1, &capture2}); }

size_t CZarvoSysFxRecLFX::HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) {
  return bAfterBase ? 0 : HostedSlots(ppSlots, nMax);
}

HRESULT CZarvoSysFxRecLFX::ApplyChangedKey(const PROPERTYKEY& key) {
  HRESULT hr = ChangeCaptureSettings(SettingsContext(), key, &settings.Staging());
  settings.Publish();
  return hr;
}

void CZarvoSysFxRecLFX::ProcessValid(const tProcessCall& call) {
  settings.Adopt();
  if (capture1.Usable()) {
    RunHosted(capture1, call.nIn, call.ppIn, call.nOut, call.ppOut);
  } else {
    CopyInputToOutput(call);
  }
  if (call.nOut != 0) RunHostedInPlace(capture2, call.ppOut[0]);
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

void CZarvoSysFxDMICLFX::InitializeClass(const APOInitSystemEffects&, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) {
  InitializeMicSettings(SettingsContext(), &settings.Staging());
  settings.Publish();
  if (!bCreateHosted) return;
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

void CZarvoSysFxDMICLFX::ProcessValid(const tProcessCall& call) {
  settings.Adopt();
  if (bRestartGainQuery.exchange(0) != 0) {
    nGainCounter = kGainQueryPeriod - 100;
    bGainValid = false;
    bMuted = true;
  }
  if (nGainCounter >= kGainQueryPeriod) {
    nGainCounter = 0;
    bMuted = false;
    int indices[3] = {0, 0, 0};
    bGainValid = pfnGetGain != nullptr && pfnGetGain(&indices[0], &indices[1], &indices[2]) == 0;
    if (bGainValid) std::copy(indices, indices + 3, aiGainIndex);
  }
  ++nGainCounter;
  CopyInputToOutput(call);
  if (call.nOut == 0) return;
  RunHostedInPlace(dmic, call.ppOut[0]);
  RunHostedInPlace(capture2, call.ppOut[0]);
}
