/*
 * Fills the settings record of each of the six processing objects from the endpoint's effects
 * property store. Each class has three stages. Initialize resets the record, sets defaults and,
 * when a store is present, reads each of its keys through Take. Change reads again only the key
 * named in a property notification, through TakeIfChanged, and then does what every notification
 * does. Lock recomputes the values that depend on the stream's rate, frame count or channel count.
 * ReadStoreDword and ReadStoreBlob make every store read here, and a Change function returns the
 * HRESULT of its last read.
 */
#include "apo/sysfx/object_settings.h"

#include <cstring>
#include <vector>

#include "effect_keys/effect_keys.h"

using namespace sysfx;

namespace {

// The form-factor value treated as speakers. It gates the headphone state and the module 2 enable
// of the render GFX record.
constexpr DWORD kFormFactorSpeakers = 1;

// One DWORD key: read, and on success applied.
template <class F>
HRESULT Take(const tSettingsContext& c, const PROPERTYKEY& key, F&& apply) {
  // apply runs only on success, so a failed or wrong-typed read leaves the record's field as it
  // was.
  DWORD value = 0;
  HRESULT hr = ReadStoreDword(c.pStore, key, &value);
  if (SUCCEEDED(hr)) apply(value);
  return hr;
}

// The key when it is the changed one; the read's result lands in *phr.
template <class F>
void TakeIfChanged(const tSettingsContext& c, const PROPERTYKEY& changed, const PROPERTYKEY& key, HRESULT* phr, F&& apply) {
  // When the key differs, *phr keeps its earlier value, so a Change function returns S_OK when
  // none of its keys matched.
  if (changed == key) *phr = Take(c, key, apply);
}

// The index into each of these arrays is the one passed to the decoder, so the order must follow
// the decoder's order.
const PROPERTYKEY* const kEqKeys[3] = {&PKEY_Eq_Bands0to2, &PKEY_Eq_Bands3to6, &PKEY_Eq_Bands7to9};
const PROPERTYKEY* const kEnvKeys[4] = {&PKEY_Env_EnableVolume, &PKEY_Env_DryWet, &PKEY_Env_RoomDamp, &PKEY_Env_DelayGain};
const PROPERTYKEY* const kBandKeys[4] = {&PKEY_SysFx_BandSetA, &PKEY_SysFx_BandSetB, &PKEY_SysFx_BandSetC, &PKEY_SysFx_BandSetD};

void ApplyBandKey(int i, DWORD value, DWORD channelMask, tBandEntry* bands) {
  // i is cast to eBandSetKey, which relies on kBandKeys listing A to D in that enum's order.
  ApplyBandSetKey(static_cast<eBandSetKey>(i), value, bands);
  // The 0x33 layout takes entries 2 and 3 from 4 and 5 once B (times) or D (gains) is in.
  if (i == kBandSetB || i == kBandSetD) ApplyBandSetChannelMask(channelMask, bands);
}

}  // namespace

HRESULT ReadStoreDword(IPropertyStore* pStore, const PROPERTYKEY& key, DWORD* pValue) {
  // A null store returns E_POINTER without touching *pValue.
  if (pStore == nullptr) return E_POINTER;
  PROPVARIANT v;
  PropVariantInit(&v);
  HRESULT hr = pStore->GetValue(key, &v);
  if (SUCCEEDED(hr)) {
    // Only VT_UI4 is taken. Any other type, VT_I4 included, gives kStoreWrongType and leaves
    // *pValue unchanged.
    if (v.vt == VT_UI4) {
      *pValue = v.ulVal;
    } else {
      hr = kStoreWrongType;
    }
  }
  // v was initialised, so clearing it is valid whether or not GetValue succeeded.
  PropVariantClear(&v);
  return hr;
}

HRESULT ReadStoreBlob(IPropertyStore* pStore, const PROPERTYKEY& key, void* pBlob, size_t cbMax, size_t* pcbBlob) {
  if (pStore == nullptr) return E_POINTER;
  PROPVARIANT v;
  PropVariantInit(&v);
  HRESULT hr = pStore->GetValue(key, &v);
  if (SUCCEEDED(hr)) {
    // A blob type with a null pointer and a non-zero size counts as the wrong type. *pcbBlob gets
    // the full size even when the copy is cut: a 100-byte blob into a 64-byte buffer copies 64
    // bytes and reports 100.
    if (v.vt == VT_BLOB && (v.blob.pBlobData != nullptr || v.blob.cbSize == 0)) {
      *pcbBlob = v.blob.cbSize;
      // An empty blob may carry no data pointer at all: copy nothing then.
      if (v.blob.cbSize != 0) std::memcpy(pBlob, v.blob.pBlobData, v.blob.cbSize < cbMax ? v.blob.cbSize : cbMax);
    } else {
      hr = kStoreWrongType;
    }
  }
  PropVariantClear(&v);  // the blob's memory goes with it
  return hr;
}

// --- render global ---

void InitializeRenderGfxSettings(const tSettingsContext& c, int bPlugged, tRenderGfxSettings* s) {
  *s = tRenderGfxSettings{};
  // At Initialize the headphone state is on only when the endpoint is plugged and its form factor
  // is speakers. Any other form factor gives 0.
  s->bHeadphone = bPlugged != 0 && c.dwFormFactor == kFormFactorSpeakers ? 1 : 0;
  s->matrix = DefaultMatrixDecoderSetting(kRenderGfx, c.nRate, c.nDeviceChannels);
  s->stage6 = DefaultPostChainStage6();
  s->stage2 = DefaultPostChainStage2();
  s->gfxMode = DefaultGfxMode();
  // The default comes from bit 0x80 of the endpoint's effect support. GfxValue0 below overrides it
  // when the store has that key.
  s->bHighPassEnable = (c.dwEffectSupport & 0x80) != 0 ? 1 : 0;
  // Without a store only the defaults remain, and bModule2Enable stays 0.
  if (c.pStore == nullptr) return;
  // Initialize passes these flags through DecodeFlag, while ChangeRenderGfxSettings stores the raw
  // DWORD for the same keys.
  Take(c, PKEY_SysFx_GfxFlag, [&](DWORD v) { s->bGfxFlag = DecodeFlag(v); });
  Take(c, PKEY_SysFx_GfxOption, [&](DWORD v) { s->bBiquadEnable = DecodeFlag(v); });
  Take(c, PKEY_SysFx_GfxValue0, [&](DWORD v) { s->bHighPassEnable = static_cast<int32_t>(v); });
  Take(c, PKEY_SysFx_GfxValue1, [&](DWORD v) { s->iHighPassCutoff = DecodeHighPassCutoff(v); });
  // The decode uses the context's rate and channels. LockRenderGfxSettings recomputes the rate
  // index and layout once the stream is known.
  Take(c, PKEY_MatrixDecoder_Config, [&](DWORD v) { s->matrix = DecodeMatrixDecoderConfig(v, kRenderGfx, c.nRate, c.nDeviceChannels); });
  Take(c, PKEY_PostChain_Stage6, [&](DWORD v) { s->stage6 = DecodePostChainStage6(v); });
  Take(c, PKEY_PostChain_Stage2, [&](DWORD v) { s->stage2 = DecodePostChainStage2(v); });
  Take(c, PKEY_SysFx_GfxMode, [&](DWORD v) { s->gfxMode = DecodeGfxMode(v); });
  // Computed after the Stage2 read so that it sees the stored enable. Module 2 is on only when
  // stage 2 is enabled and the headphone state is off.
  s->bModule2Enable = s->stage2.bEnable && !s->bHeadphone ? 1 : 0;
}

HRESULT ChangeRenderGfxSettings(const tSettingsContext& c, const PROPERTYKEY& key, tRenderGfxSettings* s) {
  HRESULT hr = S_OK;
  TakeIfChanged(c, key, PKEY_SysFx_GfxFlag, &hr, [&](DWORD v) { s->bGfxFlag = static_cast<int32_t>(v); });
  TakeIfChanged(c, key, PKEY_SysFx_GfxOption, &hr, [&](DWORD v) { s->bBiquadEnable = static_cast<int32_t>(v); });
  TakeIfChanged(c, key, PKEY_SysFx_SpeakerOption, &hr,
                [&](DWORD v) { s->bHeadphone = DecodeSpeakerOption(v, kRenderGfx, c.dwFormFactor); });
  TakeIfChanged(c, key, PKEY_MatrixDecoder_Config, &hr,
                [&](DWORD v) { s->matrix = DecodeMatrixDecoderConfig(v, kRenderGfx, c.nRate, c.nDeviceChannels); });
  TakeIfChanged(c, key, PKEY_PostChain_Stage6, &hr, [&](DWORD v) { s->stage6 = DecodePostChainStage6(v); });
  TakeIfChanged(c, key, PKEY_PostChain_Stage2, &hr, [&](DWORD v) { s->stage2 = DecodePostChainStage2(v); });
  TakeIfChanged(c, key, PKEY_SysFx_GfxMode, &hr, [&](DWORD v) { s->gfxMode = DecodeGfxMode(v); });
  TakeIfChanged(c, key, PKEY_SysFx_GfxValue0, &hr, [&](DWORD v) { s->bHighPassEnable = static_cast<int32_t>(v); });
  TakeIfChanged(c, key, PKEY_SysFx_GfxValue1, &hr, [&](DWORD v) { s->iHighPassCutoff = DecodeHighPassCutoff(v); });
  // Here a failed read clears the present flag instead of leaving it as it was.
  if (key == PKEY_DriverEq_Count) {
    DWORD v = 0;
    hr = ReadStoreDword(c.pStore, key, &v);
    s->bSpeakerEqPresent = SUCCEEDED(hr) ? static_cast<int32_t>(v) : 0;
  }
  for (int side = 0; side < 2; ++side) {
    if (key != (side == 0 ? PKEY_DriverEq_Left : PKEY_DriverEq_Right)) continue;
    // Left and right share one loop, and only the side whose key matched is read.
    tSpeakerEqTable table;
    uint8_t blob[sizeof table];
    size_t cb = 0;
    hr = ReadStoreBlob(c.pStore, key, blob, sizeof blob, &cb);
    if (SUCCEEDED(hr) && DecodeSpeakerEqTable(blob, cb, &table)) {
      (side == 0 ? s->speakerEqLeft : s->speakerEqRight) = table;
      // Counts the tables taken on each side; it increments only when the blob decoded.
      ++s->anSpeakerEqTaken[side];
    }
  }
  // Every notification: the chain's module 2 follows the headphone state on a speakers endpoint.
  if (c.dwFormFactor == kFormFactorSpeakers) s->bModule2Enable = s->stage2.bEnable && !s->bHeadphone ? 1 : 0;
  return hr;
}

void LockRenderGfxSettings(const tSettingsContext& c, tRenderGfxSettings* s) {
  // Only an enabled matrix decoder gets its rate index and layout recomputed from the locked rate
  // and device channel count.
  if (!s->matrix.bEnable) return;
  s->matrix.config.iRateIndex = MatrixDecoderRateIndex(c.nRate);
  s->matrix.config.iLayout = MatrixDecoderLayout(c.nDeviceChannels);
}

// --- render local ---

namespace {

// Gains come first, then delays, which depend on the output connection's maximum frame count.
void FinishBands(const tSettingsContext& c, tRenderLfxSettings* s) {
  ComputeBandGains(s->bands);
  ComputeBandDelays(c.nMaxFrames, s->bands);
}

void TakeLfeFilter(const tSettingsContext& c, DWORD v, tRenderLfxSettings* s) {
  s->lfe = DecodeLfeFilter(v);
  // The coefficient is computed only for an enabled filter and is 0 otherwise.
  // LockRenderLfxSettings recomputes it at the stream's rate.
  s->fLfeCoefficient = s->lfe.bEnable ? LfeFilterCoefficient(s->lfe.nCutoffHz, c.nRate) : 0.0f;
}

void TakeDynamicsBlob(const tSettingsContext& c, tRenderLfxSettings* s, HRESULT* phr) {
  uint8_t blob[64];
  size_t cb = 0;
  *phr = ReadStoreBlob(c.pStore, PKEY_SysFx_LfxBlob, blob, sizeof blob, &cb);
  tDynamicsSettings settings;
  // cb is the blob's full size, so it is clamped to the 64-byte buffer before decoding. A failed
  // read or decode leaves the earlier dynamics and bDynamicsSettings as they were.
  if (SUCCEEDED(*phr) && DecodeDynamicsBlob(blob, cb < sizeof blob ? cb : sizeof blob, &settings)) {
    s->dynamics = settings;
    s->bDynamicsSettings = 1;
  }
}

}  // namespace

void InitializeRenderLfxSettings(const tSettingsContext& c, int bHeadphone, tRenderLfxSettings* s) {
  *s = tRenderLfxSettings{};
  DefaultSysFxEq(&s->eq);
  s->environment = DefaultSysFxEnvironment();
  DefaultBandEntries(s->bands);
  s->tyvorn = DefaultSysFxTyvorn();
  s->pitch = DefaultPitchShift();
  s->virtualSpeaker = DefaultVirtualSpeaker();
  s->matrix = DefaultMatrixDecoderSetting(kRenderLfx, c.nRate, c.nDeviceChannels);
  s->modeBits = DefaultLfxModeBits();
  // The LFE default is the decode of 0. fLfeCoefficient stays 0 from the reset until TakeLfeFilter
  // or the lock sets it.
  s->lfe = DecodeLfeFilter(0);
  s->bHeadphone = bHeadphone;
  if (c.pStore == nullptr) return;
  Take(c, PKEY_SysFx_LfxValueA, [&](DWORD v) { s->bSurroundFill = DecodeFlag(v); });
  Take(c, PKEY_SysFx_LfxValueB, [&](DWORD v) { s->bSoftClip = DecodeFlag(v); });
  Take(c, PKEY_SysFx_LfxValueC, [&](DWORD v) { s->bSwapCentre = DecodeFlag(v); });
  Take(c, PKEY_SysFx_Filter, [&](DWORD v) { TakeLfeFilter(c, v, s); });
  for (int i = 0; i < 3; ++i) Take(c, *kEqKeys[i], [&](DWORD v) { DecodeSysFxEqKey(i, v, &s->eq); });
  for (int i = 0; i < 4; ++i) Take(c, *kEnvKeys[i], [&](DWORD v) { DecodeSysFxEnvironmentKey(static_cast<eEnvKey>(i), v, &s->environment); });
  Take(c, PKEY_SysFx_BandSetEnable, [&](DWORD v) { s->bBandEnable = DecodeFlag(v); });
  // The band keys are read after the enable. ComputeBandGains then runs whether or not any band
  // key was found, and the delays wait for the lock, which knows nMaxFrames.
  for (int i = 0; i < 4; ++i) Take(c, *kBandKeys[i], [&](DWORD v) { ApplyBandKey(i, v, c.dwChannelMask, s->bands); });
  ComputeBandGains(s->bands);
  Take(c, PKEY_SysFx_LfxFlag, [&](DWORD v) { s->bLfxFlag = DecodeFlag(v); });
  Take(c, PKEY_Tyvorn_Config, [&](DWORD v) { s->tyvorn = DecodeSysFxTyvorn(v); });
  Take(c, PKEY_SysFx_PitchShift, [&](DWORD v) { s->pitch = DecodePitchShift(v); });
  Take(c, PKEY_SysFx_LfxOption, [&](DWORD v) { s->bInvert = DecodeFlag(v); });
  Take(c, PKEY_SysFx_VirtualSpeaker, [&](DWORD v) { s->virtualSpeaker = DecodeVirtualSpeaker(v); });
  Take(c, PKEY_MatrixDecoder_Config, [&](DWORD v) { s->matrix = DecodeMatrixDecoderConfig(v, kRenderLfx, c.nRate, c.nDeviceChannels); });
  Take(c, PKEY_SysFx_LfxModeBits, [&](DWORD v) { s->modeBits = DecodeLfxModeBits(v); });
  Take(c, PKEY_SysFx_LfxValueD, [&](DWORD v) { s->bDynamics = DecodeFlag(v); });
  // The blob read's result is dropped, since Initialize reports none.
  HRESULT ignored;
  TakeDynamicsBlob(c, s, &ignored);
}

HRESULT ChangeRenderLfxSettings(const tSettingsContext& c, const PROPERTYKEY& key, tRenderLfxSettings* s) {
  HRESULT hr = S_OK;
  TakeIfChanged(c, key, PKEY_SysFx_LfxValueA, &hr, [&](DWORD v) { s->bSurroundFill = static_cast<int32_t>(v); });
  TakeIfChanged(c, key, PKEY_SysFx_LfxValueB, &hr, [&](DWORD v) { s->bSoftClip = static_cast<int32_t>(v); });
  TakeIfChanged(c, key, PKEY_SysFx_LfxValueC, &hr, [&](DWORD v) { s->bSwapCentre = static_cast<int32_t>(v); });
  TakeIfChanged(c, key, PKEY_SysFx_Filter, &hr, [&](DWORD v) { TakeLfeFilter(c, v, s); });
  for (int i = 0; i < 3; ++i) TakeIfChanged(c, key, *kEqKeys[i], &hr, [&](DWORD v) { DecodeSysFxEqKey(i, v, &s->eq); });
  for (int i = 0; i < 4; ++i) {
    TakeIfChanged(c, key, *kEnvKeys[i], &hr, [&](DWORD v) { DecodeSysFxEnvironmentKey(static_cast<eEnvKey>(i), v, &s->environment); });
  }
  TakeIfChanged(c, key, PKEY_SysFx_BandSetEnable, &hr, [&](DWORD v) { s->bBandEnable = DecodeFlag(v); });
  for (int i = 0; i < 4; ++i) {
    TakeIfChanged(c, key, *kBandKeys[i], &hr, [&](DWORD v) { ApplyBandKey(i, v, c.dwChannelMask, s->bands); });
  }
  // While bands are enabled, gains and delays are recomputed on every notification, not only when
  // a band key changed.
  if (s->bBandEnable) FinishBands(c, s);
  TakeIfChanged(c, key, PKEY_SysFx_LfxFlag, &hr, [&](DWORD v) { s->bLfxFlag = DecodeFlag(v); });
  TakeIfChanged(c, key, PKEY_Tyvorn_Config, &hr, [&](DWORD v) { s->tyvorn = DecodeSysFxTyvorn(v); });
  TakeIfChanged(c, key, PKEY_SysFx_PitchShift, &hr, [&](DWORD v) {
    s->pitch = DecodePitchShift(v);
    // Counted so that the processing can act once on each pitch change.
    ++s->nPitchChanges;
  });
  TakeIfChanged(c, key, PKEY_SysFx_LfxOption, &hr, [&](DWORD v) { s->bInvert = DecodeFlag(v); });
  TakeIfChanged(c, key, PKEY_SysFx_VirtualSpeaker, &hr, [&](DWORD v) {
    s->virtualSpeaker = DecodeVirtualSpeaker(v);
    ++s->nVirtualSpeakerChanges;
  });
  // The matrix configuration is read on every notification, whatever the key.
  hr = Take(c, PKEY_MatrixDecoder_Config,
            [&](DWORD v) { s->matrix = DecodeMatrixDecoderConfig(v, kRenderLfx, c.nRate, c.nDeviceChannels); });
  // The matrix read above overwrote hr, so for any key handled before it the result returned is
  // the matrix read's. Keys after it set hr again only when they match.
  TakeIfChanged(c, key, PKEY_SysFx_LfxValueD, &hr, [&](DWORD v) { s->bDynamics = static_cast<int32_t>(v); });
  // The blob reader writes its read's result straight into hr.
  if (key == PKEY_SysFx_LfxBlob) TakeDynamicsBlob(c, s, &hr);
  TakeIfChanged(c, key, PKEY_SysFx_LfxModeBits, &hr, [&](DWORD v) { s->modeBits = DecodeLfxModeBits(v); });
  TakeIfChanged(c, key, PKEY_SysFx_SpeakerOption, &hr,
                [&](DWORD v) { s->bHeadphone = DecodeSpeakerOption(v, kRenderLfx, c.dwFormFactor); });
  return hr;
}

void LockRenderLfxSettings(const tSettingsContext& c, tRenderLfxSettings* s) {
  // Delays are recomputed here because nMaxFrames is only known at the lock.
  ComputeBandDelays(c.nMaxFrames, s->bands);
  if (s->lfe.bEnable) s->fLfeCoefficient = LfeFilterCoefficient(s->lfe.nCutoffHz, c.nRate);
}

// --- capture local and digital microphone ---

void InitializeCaptureSettings(const tSettingsContext& c, tCaptureSettings* s) {
  *s = tCaptureSettings{};
  s->frameScale = DefaultRecFrameScale();
  DefaultSysFxEq(&s->eq);
  if (c.pStore == nullptr) return;
  Take(c, PKEY_SysFx_RecValue, [&](DWORD v) { s->bFilter = DecodeFlag(v); });
  // The frame-scale default from above stays when the key is missing or wrongly typed.
  Take(c, PKEY_SysFx_RecFrameScale, [&](DWORD v) { s->frameScale = DecodeRecFrameScale(v); });
  for (int i = 0; i < 3; ++i) Take(c, *kEqKeys[i], [&](DWORD v) { DecodeSysFxEqKey(i, v, &s->eq); });
}

HRESULT ChangeCaptureSettings(const tSettingsContext& c, const PROPERTYKEY& key, tCaptureSettings* s) {
  HRESULT hr = S_OK;
  TakeIfChanged(c, key, PKEY_SysFx_RecValue, &hr, [&](DWORD v) { s->bFilter = static_cast<int32_t>(v); });
  TakeIfChanged(c, key, PKEY_SysFx_RecFrameScale, &hr, [&](DWORD v) { s->frameScale = DecodeRecFrameScale(v); });
  for (int i = 0; i < 3; ++i) TakeIfChanged(c, key, *kEqKeys[i], &hr, [&](DWORD v) { DecodeSysFxEqKey(i, v, &s->eq); });
  return hr;
}

void InitializeMicSettings(const tSettingsContext& c, tMicSettings* s) {
  *s = tMicSettings{};
  // Without a store, or without the key, the gain reduction stays 0 from the reset.
  if (c.pStore != nullptr) Take(c, PKEY_SysFx_MicValue, [&](DWORD v) { s->bGainReduction = DecodeFlag(v); });
}

HRESULT ChangeMicSettings(const tSettingsContext& c, const PROPERTYKEY& key, tMicSettings* s) {
  HRESULT hr = S_OK;
  TakeIfChanged(c, key, PKEY_SysFx_MicValue, &hr, [&](DWORD v) { s->bGainReduction = static_cast<int32_t>(v); });
  return hr;
}

// --- digital output ---

void InitializeDigitalOutGfxSettings(const tSettingsContext& c, tDigitalOutGfxSettings* s) {
  *s = tDigitalOutGfxSettings{};
  s->matrix = DefaultMatrixDecoderSetting(kDigitalOutGfx, c.nRate, c.nDeviceChannels);
  s->stage6 = DefaultPostChainStage6();
  s->stage2 = DefaultPostChainStage2();
  s->gfxMode = DefaultGfxMode();
  s->virtualSpeaker = DefaultVirtualSpeaker();
  s->tyvorn = DefaultSysFxTyvorn();
  if (c.pStore == nullptr) return;
  // bCaptureFrames is read only here; ChangeDigitalOutGfxSettings never updates it.
  Take(c, PKEY_SysFx_DigitalOutFlag, [&](DWORD v) { s->bCaptureFrames = DecodeFlag(v); });
  Take(c, PKEY_MatrixDecoder_Config, [&](DWORD v) { s->matrix = DecodeMatrixDecoderConfig(v, kDigitalOutGfx, c.nRate, c.nDeviceChannels); });
  Take(c, PKEY_PostChain_Stage6, [&](DWORD v) { s->stage6 = DecodePostChainStage6(v); });
  Take(c, PKEY_PostChain_Stage2, [&](DWORD v) { s->stage2 = DecodePostChainStage2(v); });
  Take(c, PKEY_SysFx_GfxMode, [&](DWORD v) { s->gfxMode = DecodeGfxMode(v); });
  Take(c, PKEY_SysFx_VirtualSpeaker, [&](DWORD v) { s->virtualSpeaker = DecodeVirtualSpeaker(v); });
  // The virtual speaker's other settings are kept, but its enable is forced off whether or not the
  // key was present.
  s->virtualSpeaker.bEnable = 0;
  Take(c, PKEY_Tyvorn_Config, [&](DWORD v) { s->tyvorn = DecodeSysFxTyvorn(v); });
}

HRESULT ChangeDigitalOutGfxSettings(const tSettingsContext& c, const PROPERTYKEY& key, tDigitalOutGfxSettings* s) {
  HRESULT hr = S_OK;
  TakeIfChanged(c, key, PKEY_MatrixDecoder_Config, &hr,
                [&](DWORD v) { s->matrix = DecodeMatrixDecoderConfig(v, kDigitalOutGfx, c.nRate, c.nDeviceChannels); });
  TakeIfChanged(c, key, PKEY_PostChain_Stage6, &hr, [&](DWORD v) { s->stage6 = DecodePostChainStage6(v); });
  TakeIfChanged(c, key, PKEY_PostChain_Stage2, &hr, [&](DWORD v) { s->stage2 = DecodePostChainStage2(v); });
  TakeIfChanged(c, key, PKEY_SysFx_GfxMode, &hr, [&](DWORD v) { s->gfxMode = DecodeGfxMode(v); });
  TakeIfChanged(c, key, PKEY_SysFx_VirtualSpeaker, &hr, [&](DWORD v) { s->virtualSpeaker = DecodeVirtualSpeaker(v); });
  // Cleared on every notification, so a VirtualSpeaker change can never turn it on.
  s->virtualSpeaker.bEnable = 0;
  TakeIfChanged(c, key, PKEY_Tyvorn_Config, &hr, [&](DWORD v) { s->tyvorn = DecodeSysFxTyvorn(v); });
  return hr;
}

void InitializeDigitalOutLfxSettings(const tSettingsContext& c, tDigitalOutLfxSettings* s) {
  *s = tDigitalOutLfxSettings{};
  s->matrix = DefaultMatrixDecoderSetting(kDigitalOutLfx, c.nRate, c.nDeviceChannels);
  s->virtualSpeaker = DefaultVirtualSpeaker();
  if (c.pStore == nullptr) return;
  Take(c, PKEY_MatrixDecoder_Config, [&](DWORD v) { s->matrix = DecodeMatrixDecoderConfig(v, kDigitalOutLfx, c.nRate, c.nDeviceChannels); });
  Take(c, PKEY_SysFx_VirtualSpeaker, [&](DWORD v) { s->virtualSpeaker = DecodeVirtualSpeaker(v); });
  // The matrix enable is forced off after its read, whether or not the key was present.
  s->matrix.bEnable = 0;
  // bLayoutEnable ORs the enable bits of the three keys. It starts at 0 from the reset, and only
  // these reads can set it.
  for (const PROPERTYKEY* key : {&PKEY_PostChain_Stage6, &PKEY_PostChain_Stage2, &PKEY_SysFx_GfxMode}) {
    Take(c, *key, [&](DWORD v) { s->bLayoutEnable |= EnableBit(v) ? 1 : 0; });
  }
}

HRESULT ChangeDigitalOutLfxSettings(const tSettingsContext& c, const PROPERTYKEY& key, tDigitalOutLfxSettings* s) {
  HRESULT hr = S_OK;
  TakeIfChanged(c, key, PKEY_MatrixDecoder_Config, &hr,
                [&](DWORD v) { s->matrix = DecodeMatrixDecoderConfig(v, kDigitalOutLfx, c.nRate, c.nDeviceChannels); });
  TakeIfChanged(c, key, PKEY_SysFx_VirtualSpeaker, &hr, [&](DWORD v) { s->virtualSpeaker = DecodeVirtualSpeaker(v); });
  // Cleared on every notification, so a MatrixDecoder change leaves the decoder disabled.
  s->matrix.bEnable = 0;
  return hr;
}
