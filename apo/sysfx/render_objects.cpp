// The render endpoint's two objects: the global one on the mixed device stream, the local one on
// each application stream with its hosted main pass.
#include "apo/headphone/kexa_ht_apo_ids.h"
#include "apo/sysfx/capability.h"
#include "apo/sysfx/sysfx_objects.h"
#include "effect_keys/effect_keys.h"

namespace {

// Form-factor value for which InitializeClass takes the headphone flag from bPlugged; every other
// form factor counts as headphones.
constexpr DWORD kFormFactorSpeakers = 1;

// S_FALSE counts as an answer too: a hosted object that proposes another format has still
// answered, so the caller stops asking and passes that result on.
bool Answered(HRESULT hr) { return hr == S_OK || hr == S_FALSE; }

}  // namespace

// The channel count is always copied. The mask is copied when the counts differ, or when both
// masks are non-zero and disagree. Example: format 2 channels with mask 3 and opposite 2 channels
// with mask 0 keeps mask 3; opposite 6 channels with mask 0x3F gives 6 channels with mask 0x3F.
void TakeOppositeLayout(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) {
  const bool countDiffers = format.dwSamplesPerFrame != opposite.dwSamplesPerFrame;
  format.dwSamplesPerFrame = opposite.dwSamplesPerFrame;
  if (countDiffers || (format.dwChannelMask != 0 && opposite.dwChannelMask != 0 && format.dwChannelMask != opposite.dwChannelMask)) {
    format.dwChannelMask = opposite.dwChannelMask;
  }
}

// --- render global ---

void CZarvoSysFxGFX::QueryCapabilities(const APOInitSystemEffects&) {
  // The global object asks without the device's ids: only the id-independent answers reach it.
  DWORD flags = 0;
  // The vendor and product are passed as zero, unlike the local object's query.
  QueryHalvexCapabilities(0, 0, &flags, &bPlugged);
  dwEffectSupport = flags;
}

void CZarvoSysFxGFX::InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) {
  DWORD formFactor = 0;
  ReadEndpointDword(init.pAPOEndpointProperties, PKEY_AudioEndpoint_FormFactor, &formFactor);
  dwFormFactor = formFactor;
  WAVEFORMATEXTENSIBLE device{};
  // A device format that cannot be read falls back to mask 3.
  const DWORD mask = ReadDeviceFormat(init.pAPOEndpointProperties, &device) ? device.dwChannelMask : 3;
  DWORD physical = mask;
  ReadEndpointDword(init.pAPOEndpointProperties, PKEY_AudioEndpoint_PhysicalSpeakers, &physical);
  dwChannelMask = mask;
  // Only physical speakers that the channel mask also has are kept; when the property cannot be
  // read, physical stays equal to mask.
  dwSpeakerMask = physical & mask;
  nDeviceChannels = ChannelCountOfMask(mask);
  InitializeRenderGfxSettings(SettingsContext(), bPlugged, &settings.Staging());
  // Again while the stream runs: what its lock finished stays finished.
  if (m_bIsLocked) LockRenderGfxSettings(SettingsContext(), &settings.Staging());
  // The chain is set up on every initialisation, but the hosted objects are made only on the
  // first.
  InitializeChain(init, bFirst);
  if (!bFirst) return;
  DWORD hostGfx = 0;
  // gfx1 is hosted only when the store exists and the property reads exactly 1; a failed read or
  // any other value leaves it out.
  CreateHosted(&gfx1, pFxStore != nullptr && SUCCEEDED(ReadFxDword(PKEY_SysFx_HostGfxApo, &hostGfx)) && hostGfx == 1,
               cbDataSize, pbyData);
  CreateHosted(&gfx2, (dwEffectSupport & 0x10) != 0, cbDataSize, pbyData);
}

size_t CZarvoSysFxGFX::HostedSlots(tHostedSlot** ppSlots, size_t nMax) { return FillSlots(ppSlots, nMax, {&gfx1, &gfx2}); }

size_t CZarvoSysFxGFX::HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) {
  // Both hosted objects lock before the base lock; none lock after it.
  return bAfterBase ? 0 : HostedSlots(ppSlots, nMax);
}

HRESULT CZarvoSysFxGFX::LockClass() { return LockChain(); }

void CZarvoSysFxGFX::AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) {
  // Rate and channel count follow the opposite format, but the channel mask is left as it is.
  format.fFramesPerSecond = opposite.fFramesPerSecond;
  format.dwSamplesPerFrame = opposite.dwSamplesPerFrame;
}

HRESULT CZarvoSysFxGFX::ApplyChangedKey(const PROPERTYKEY& key) {
  // A copy of the staging settings from before the change lets ChangeChain compare them with the
  // new ones, and it gets the settings result to pass on.
  const tRenderGfxSettings before = settings.Staging();
  HRESULT hr = ChangeRenderGfxSettings(SettingsContext(), key, &settings.Staging());
  return ChangeChain(key, before, hr);
}

// --- render local ---

CZarvoSysFxLFX::CZarvoSysFxLFX() : CSysFxApo(&g_ZarvoSysFxLFXRegProperties, IID_IZarvoSysFxLFX) {
  dout.pclsid = &CLSID_HOSTED_DOUT_APO;
  lfx3.pclsid = &CLSID_HOSTED_LFX_APO_3;
  kexa.pclsid = &CLSID_KexaHTAPOLFX;
  lfx4.pclsid = &CLSID_HOSTED_LFX_APO_4;
  lfx2.pclsid = &CLSID_HOSTED_LFX_APO_2;
  lfx1.pclsid = &CLSID_HOSTED_LFX_APO_1;
  // One main pass is locked: the first candidate whose lock holds.
  dout.iExclusiveGroup = lfx3.iExclusiveGroup = kexa.iExclusiveGroup = 1;
}

void CZarvoSysFxLFX::QueryCapabilities(const APOInitSystemEffects& init) {
  WORD vendor = 0, product = 0;
  ReadDeviceIds(init.pAPOEndpointProperties, &vendor, &product);
  DWORD flags = 0;
  QueryHalvexCapabilities(vendor, product, &flags, &bPlugged);
  dwEffectSupport = ApplyDeviceFlagsTable(vendor, product, flags);
}

void CZarvoSysFxLFX::InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) {
  DWORD formFactor = 0;
  ReadEndpointDword(init.pAPOEndpointProperties, PKEY_AudioEndpoint_FormFactor, &formFactor);
  dwFormFactor = formFactor;
  // 1 unless the form factor is speakers and nothing is plugged. Example: form factor 1 with
  // bPlugged 0 gives 0; any other form factor gives 1.
  const int bHeadphone = formFactor == kFormFactorSpeakers ? (bPlugged != 0 ? 1 : 0) : 1;
  if (bFirst) CreateHosted(&lfx1, (dwEffectSupport & 0x400) != 0, cbDataSize, pbyData);
  WAVEFORMATEXTENSIBLE device{};
  DWORD mask = 3;
  UINT channels = 2;
  nDeviceRate = 48000;
  if (ReadDeviceFormat(init.pAPOEndpointProperties, &device)) {
    mask = device.dwChannelMask;
    nDeviceRate = device.Format.nSamplesPerSec;
    channels = device.Format.nChannels;
  }
  // A mask with channels overrides the count; mask 0 keeps the device's nChannels, or 2 when no
  // format was read.
  if (ChannelCountOfMask(mask) != 0) channels = ChannelCountOfMask(mask);
  DWORD fullRange = 0;
  ReadEndpointDword(init.pAPOEndpointProperties, PKEY_AudioEndpoint_FullRangeSpeakers, &fullRange);
  DWORD physical = mask;
  ReadEndpointDword(init.pAPOEndpointProperties, PKEY_AudioEndpoint_PhysicalSpeakers, &physical);
  dwChannelMask = mask;
  nDeviceChannels = channels;
  dwFullRangeMask = fullRange;
  dwSpeakerMask = physical & mask;
  if (bFirst) CreateHosted(&lfx2, (dwEffectSupport & 0x40) != 0, cbDataSize, pbyData);
  // Raised before the settings are rebuilt, so the real-time thread drops the surround-fill latch
  // at its next buffer.
  chain.bClearFillLatch.store(1);
  InitializeRenderLfxSettings(SettingsContext(), bHeadphone, &settings.Staging());
  // Again while the stream runs: what its lock finished (band delays, LFE coefficient) stays finished.
  if (m_bIsLocked) LockRenderLfxSettings(SettingsContext(), &settings.Staging());
  // Published only once staging is whole, including the re-applied lock.
  settings.Publish();
  if (pFxStore == nullptr || !bFirst) return;
  PROPVARIANT hostLfx;
  PropVariantInit(&hostLfx);
  // Any non-zero value of any type asks for the object.
  const bool bHostLfx4 = SUCCEEDED(pFxStore->GetValue(PKEY_SysFx_HostLfxApo, &hostLfx)) && hostLfx.vt != VT_EMPTY &&
                         hostLfx.uhVal != 0;
  // Cleared so that whatever the value held is freed before the slots are made.
  PropVariantClear(&hostLfx);
  CreateHosted(&dout, (dwEffectSupport & 0x4) != 0, cbDataSize, pbyData);
  // Only one of lfx3 and kexa is ever made: 0x4000 wins, and kexa also needs a 48000 Hz stereo
  // device.
  if ((dwEffectSupport & 0x4000) != 0) {
    CreateHosted(&lfx3, true, cbDataSize, pbyData);
  } else {
    CreateHosted(&kexa, (dwEffectSupport & 0x2000) != 0 && nDeviceRate == 48000 && nDeviceChannels == 2, cbDataSize, pbyData);
  }
  CreateHosted(&lfx4, bHostLfx4, cbDataSize, pbyData);
}

size_t CZarvoSysFxLFX::HostedSlots(tHostedSlot** ppSlots, size_t nMax) {
  return FillSlots(ppSlots, nMax, {&dout, &lfx3, &kexa, &lfx2, &lfx1, &lfx4});
}

size_t CZarvoSysFxLFX::HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) {
  // lfx2 alone locks after the base lock, so it is left out of the list for before.
  if (bAfterBase) return FillSlots(ppSlots, nMax, {&lfx2});
  return FillSlots(ppSlots, nMax, {&dout, &lfx3, &kexa, &lfx1, &lfx4});
}

bool CZarvoSysFxLFX::ToleratesLockError(const tHostedSlot& slot, HRESULT hr) const {
  // Only lfx3's overlapping-buffers error is tolerated; every other failure of every slot stays a
  // failure.
  return &slot == &lfx3 && hr == APOERR_BUFFERS_OVERLAP;
}

HRESULT CZarvoSysFxLFX::AskHostedInputFormat(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                             IAudioMediaType** ppSupported) {
  // lfx4 is asked first, and any answer from it settles the question.
  HRESULT hr = AskHosted(lfx4, pOpposite, pRequested, ppSupported);
  if (Answered(hr)) return hr;
  // A selected dout takes precedence over the main pass.
  if (dout.bSelected && dout.apo.pApo != nullptr && !dout.bReleasePending) {
    hr = AskHosted(dout, pOpposite, pRequested, ppSupported);
    // The second question is about the opposite format: without one (the lock's own check) there is
    // nothing to ask, and a null format would only make the object refuse or fail.
    if (Answered(hr) && pOpposite != nullptr && lfx1.apo.pApo != nullptr && !lfx1.bReleasePending) {
      IAudioMediaType* second = nullptr;
      // lfx1 is given up when it refuses the opposite format; its proposed format is only
      // released, and the result returned stays dout's.
      if (!Answered(AskHosted(lfx1, pOpposite, pOpposite, &second))) GiveUpHosted(&lfx1);
      SafeRelease(&second);
    }
    return hr;
  }
  // The main pass is lfx3 when selected, otherwise kexa.
  const tHostedSlot& main = lfx3.bSelected ? lfx3 : kexa;
  if (main.bSelected && main.apo.pApo != nullptr && !main.bReleasePending) return AskHosted(main, pOpposite, pRequested, ppSupported);
  if (lfx1.apo.pApo != nullptr && !lfx1.bReleasePending) {
    IAudioMediaType* answer = nullptr;
    // With no main pass, lfx1 is still asked only to decide whether it stays; E_NOTIMPL follows
    // either way.
    if (!Answered(AskHosted(lfx1, pOpposite, pRequested, &answer))) GiveUpHosted(&lfx1);
    SafeRelease(&answer);
  }
  return E_NOTIMPL;
}

void CZarvoSysFxLFX::AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) {
  format.fFramesPerSecond = opposite.fFramesPerSecond;
  // With the virtual speaker on and supported, the input keeps its own layout, only raised to
  // stereo. Example: 1 channel becomes 2 with mask 3; 6 channels stay 6.
  if (settings.Staging().virtualSpeaker.bEnable != 0 && (dwEffectSupport & 0x8) != 0) {
    if (format.dwSamplesPerFrame < 2) {
      format.dwSamplesPerFrame = 2;
      format.dwChannelMask = 3;
    }
    return;
  }
  TakeOppositeLayout(format, opposite);
}

HRESULT CZarvoSysFxLFX::ApplyChangedKey(const PROPERTYKEY& key) {
  HRESULT hr = ChangeRenderLfxSettings(SettingsContext(), key, &settings.Staging());
  // The chain acts on the key after staging holds the new value, and the settings result is
  // returned whatever the chain does.
  ApplyChainChange(key);
  settings.Publish();
  return hr;
}
