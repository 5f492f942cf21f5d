// The settings records of the six objects and when each key reaches them: read at Initialize, read
// again when the key changes, finished at the lock where a value depends on the stream. The
// decoders are the signal library's; the signal chains read the records.
#pragma once

#include <mmdeviceapi.h>
#include "apo/sysfx/dsp/sysfx_settings.h"

// What a read of a value of another type than the key's gives (the platform's type-mismatch code):
// nothing is taken, yet the read itself was made.
constexpr HRESULT kStoreWrongType = MakeHresult(0x80020005u);
// The result a property notification reports of its last read: the store's answer, which is
// S_OK when only the value's type was wrong.
inline HRESULT ReportedReadResult(HRESULT hrRead) { return hrRead == kStoreWrongType ? S_OK : hrRead; }

// Reads one key of the effects store: a DWORD (VT_UI4) or a blob (VT_BLOB, copied into pBlob up
// to cbMax bytes, *pcbBlob its full size). The read's result; a value of another type:
// kStoreWrongType.
HRESULT ReadStoreDword(IPropertyStore* pStore, const PROPERTYKEY& key, DWORD* pValue);
HRESULT ReadStoreBlob(IPropertyStore* pStore, const PROPERTYKEY& key, void* pBlob, size_t cbMax, size_t* pcbBlob);

struct tRenderGfxSettings {
  int32_t bGfxFlag;
  int32_t bBiquadEnable;  // PKEY_SysFx_GfxOption
  int32_t bHighPassEnable;
  int32_t iHighPassCutoff;
  int32_t bHeadphone;
  int32_t bModule2Enable;  // the module chain's row 2 enable: NOT headphone AND Stage2 (speakers)
  int32_t bSpeakerEqPresent;
  sysfx::tMatrixDecoderSetting matrix;
  sysfx::tChainRowSetting stage6, stage2, gfxMode;
  uint32_t anSpeakerEqTaken[2];  // tables taken by changes, left and right
  sysfx::tSpeakerEqTable speakerEqLeft, speakerEqRight;
};

struct tRenderLfxSettings {
  int32_t bSurroundFill;  // PKEY_SysFx_LfxValueA
  int32_t bSoftClip;      // B
  int32_t bSwapCentre;    // C
  int32_t bDynamics;      // D
  int32_t bInvert;        // PKEY_SysFx_LfxOption
  int32_t bLfxFlag;
  int32_t bBandEnable;
  sysfx::tLfeFilterSetting lfe;
  float fLfeCoefficient;
  tEqParams eq;
  sysfx::tSysFxEnvironment environment;
  sysfx::tBandEntry bands[sysfx::kBandEntries];
  sysfx::tTyvornSetting tyvorn;
  sysfx::tPitchShiftSetting pitch;
  sysfx::tVirtualSpeakerSetting virtualSpeaker;
  sysfx::tMatrixDecoderSetting matrix;
  sysfx::tLfxModeSetting modeBits;
  int32_t bHeadphone;
  int32_t bDynamicsSettings;  // a blob was taken
  sysfx::tDynamicsSettings dynamics;
  // Counted changes the processing acts on once: the virtual speaker's (new configuration, fade-in
  // from the start) and the pitch shift's (rings emptied).
  uint32_t nVirtualSpeakerChanges;
  uint32_t nPitchChanges;
};

struct tCaptureSettings {
  int32_t bFilter;  // PKEY_SysFx_RecValue
  sysfx::tFrameScaleSetting frameScale;
  tEqParams eq;
};

struct tMicSettings {
  int32_t bGainReduction;  // PKEY_SysFx_MicValue
};

struct tDigitalOutGfxSettings {
  int32_t bCaptureFrames;  // PKEY_SysFx_DigitalOutFlag, Initialize only
  sysfx::tMatrixDecoderSetting matrix;
  sysfx::tChainRowSetting stage6, stage2, gfxMode;
  sysfx::tVirtualSpeakerSetting virtualSpeaker;  // its enable is cleared after every read
  sysfx::tTyvornSetting tyvorn;
};

struct tDigitalOutLfxSettings {
  sysfx::tMatrixDecoderSetting matrix;  // enable from the virtual-speaker key, cleared after every read
  sysfx::tVirtualSpeakerSetting virtualSpeaker;
  int32_t bLayoutEnable;  // any of the Stage6, Stage2 and GfxMode enables, Initialize only
};

// What the endpoint and the stream give the settings.
struct tSettingsContext {
  IPropertyStore* pStore;  // the effects store; null: nothing is read
  DWORD dwFormFactor;
  DWORD dwChannelMask;
  UINT nDeviceChannels;
  UINT nRate;       // the stream's, 48000 before the first lock
  UINT nMaxFrames;  // the output connection's, 480 before the first lock
  DWORD dwEffectSupport;
};

// Initialize: every key of the class in its order into defaults. Change: the key read again where
// the class follows it, then what every notification does; the read's result (S_OK: none made).
void InitializeRenderGfxSettings(const tSettingsContext& c, int bPlugged, tRenderGfxSettings* s);
HRESULT ChangeRenderGfxSettings(const tSettingsContext& c, const PROPERTYKEY& key, tRenderGfxSettings* s);
void LockRenderGfxSettings(const tSettingsContext& c, tRenderGfxSettings* s);

void InitializeRenderLfxSettings(const tSettingsContext& c, int bHeadphone, tRenderLfxSettings* s);
HRESULT ChangeRenderLfxSettings(const tSettingsContext& c, const PROPERTYKEY& key, tRenderLfxSettings* s);
void LockRenderLfxSettings(const tSettingsContext& c, tRenderLfxSettings* s);

void InitializeCaptureSettings(const tSettingsContext& c, tCaptureSettings* s);
HRESULT ChangeCaptureSettings(const tSettingsContext& c, const PROPERTYKEY& key, tCaptureSettings* s);

void InitializeMicSettings(const tSettingsContext& c, tMicSettings* s);
HRESULT ChangeMicSettings(const tSettingsContext& c, const PROPERTYKEY& key, tMicSettings* s);

void InitializeDigitalOutGfxSettings(const tSettingsContext& c, tDigitalOutGfxSettings* s);
HRESULT ChangeDigitalOutGfxSettings(const tSettingsContext& c, const PROPERTYKEY& key, tDigitalOutGfxSettings* s);

void InitializeDigitalOutLfxSettings(const tSettingsContext& c, tDigitalOutLfxSettings* s);
HRESULT ChangeDigitalOutLfxSettings(const tSettingsContext& c, const PROPERTYKEY& key, tDigitalOutLfxSettings* s);
