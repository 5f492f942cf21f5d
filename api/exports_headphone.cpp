// The headphone surround, bass, voice clarity, matrix up-mix and Korvath exports.
#include "api/settings.h"
#include "effect_keys/effect_encoding.h"

namespace {

// The record is zeroed first. When bRead is set but bUi4 is not, the record stays zeroed and the
// result is still TRUE, and a failed read also leaves it zeroed.
template <class TRecord>
BOOL GetLevelConfig(IMMDevice* pDevice, const PROPERTYKEY& key, TRecord* pConfig) {
  if (pConfig == nullptr) return FALSE;
  *pConfig = {};
  tDwordRead read = ReadDword(pDevice, key);
  if (read.bUi4) {
    tHeadphoneLevel level = DecodeHeadphoneLevel(read.value);
    pConfig->enable = level.bEnable ? 1 : 0;
    pConfig->level = level.nCode;
  }
  return read.bRead ? TRUE : FALSE;
}

template <class TRecord>
BOOL SetLevelConfig(IMMDevice* pDevice, const PROPERTYKEY& key, const TRecord* pConfig) {
  // The enable and the level are packed into one DWORD by EncodeHeadphoneLevel and written with a
  // single write.
  return pConfig != nullptr ? WriteDword(pDevice, key, EncodeHeadphoneLevel(pConfig->enable, pConfig->level)) : FALSE;
}

// Unlike GetLevelConfig, this leaves *pValue as the caller passed it when the value is not a
// VT_UI4.
BOOL GetWhole(IMMDevice* pDevice, const PROPERTYKEY& key, UINT* pValue) {
  if (pValue == nullptr) return FALSE;
  tDwordRead read = ReadDword(pDevice, key);
  if (read.bUi4) *pValue = read.value;
  return read.bRead ? TRUE : FALSE;
}

}  // namespace

extern "C" {

TAMZOR_API BOOL IsSupportedKexaVelkor(WORD vid, WORD pid) { return QueryControllerSupport(vid, pid, kSupportsEffectA); }

TAMZOR_API BOOL IsKexaVelkorEnable(IMMDevice* pDevice) {
  // The decoded value is used whether or not the read succeeded.
  return DecodeHeadphoneSurround(ReadDword(pDevice, PKEY_Headphone_Surround).value) ? TRUE : FALSE;
}

// Every key is read and written even when an earlier one fails; only a complete transfer is TRUE.
TAMZOR_API BOOL GetKexaVelkorConfig(IMMDevice* pDevice, _KexaVelkor* pConfig) {
  if (pConfig == nullptr) return FALSE;
  *pConfig = {};
  tDwordRead surround = ReadDword(pDevice, PKEY_Headphone_Surround);
  tDwordRead option = ReadDword(pDevice, PKEY_Headphone_SurroundOption);
  tDwordRead upmix = ReadDword(pDevice, PKEY_Headphone_Upmix);
  if (surround.bUi4) pConfig->enable = DecodeHeadphoneSurround(surround.value) ? 1 : 0;
  if (option.bUi4) pConfig->surroundOption = DecodeSurroundOption(option.value);
  // Any non-zero up-mix mode is reported as 1.
  if (upmix.bUi4) pConfig->upmixMode = DecodeHeadphoneUpmix(upmix.value).nMode != 0 ? 1 : 0;
  return surround.bRead && option.bRead && upmix.bRead ? TRUE : FALSE;
}

TAMZOR_API BOOL SetKexaVelkorConfig(IMMDevice* pDevice, _KexaVelkor* pConfig) {
  if (pConfig == nullptr) return FALSE;
  // Each write's result is kept in its own variable, so a failing write does not stop the later
  // ones.
  BOOL surround = WriteDword(pDevice, PKEY_Headphone_Surround, EncodeHeadphoneSurround(pConfig->enable));
  BOOL option = WriteDword(pDevice, PKEY_Headphone_SurroundOption, EncodeSurroundOption(pConfig->surroundOption));
  BOOL upmix = WriteDword(pDevice, PKEY_Headphone_Upmix, EncodeHeadphoneUpmix(pConfig->upmixMode));
  return surround && option && upmix ? TRUE : FALSE;
}

TAMZOR_API BOOL GetKexaBassEnhanceConfig(IMMDevice* pDevice, _KexaBassEnhance* pConfig) {
  return GetLevelConfig(pDevice, PKEY_Headphone_BassEnhance, pConfig);
}
TAMZOR_API BOOL SetKexaBassEnhanceConfig(IMMDevice* pDevice, _KexaBassEnhance* pConfig) {
  return SetLevelConfig(pDevice, PKEY_Headphone_BassEnhance, pConfig);
}
TAMZOR_API BOOL GetKexaVoiceClarityConfig(IMMDevice* pDevice, _KexaVoiceClarity* pConfig) {
  return GetLevelConfig(pDevice, PKEY_Headphone_VoiceClarity, pConfig);
}
TAMZOR_API BOOL SetKexaVoiceClarityConfig(IMMDevice* pDevice, _KexaVoiceClarity* pConfig) {
  return SetLevelConfig(pDevice, PKEY_Headphone_VoiceClarity, pConfig);
}

TAMZOR_API BOOL IsSupportedKexaBrivo(WORD vid, WORD pid) { return QueryControllerSupport(vid, pid, kSupportsTyvorn); }

TAMZOR_API BOOL IsKexaBrivoTyvornEnable(IMMDevice* pDevice) {
  // Only TYVORN_ENABLE_BIT of the stored value is tested.
  return (ReadDword(pDevice, PKEY_Tyvorn_Config).value & TYVORN_ENABLE_BIT) != 0 ? TRUE : FALSE;
}

TAMZOR_API BOOL GetKexaBrivoTyvornConfig(IMMDevice* pDevice, _KexaBrivoTyvorn* pConfig) {
  if (pConfig == nullptr) return FALSE;
  tDwordRead read = ReadDword(pDevice, PKEY_Tyvorn_Config);
  if (read.bUi4) DecodeTyvorn(read.value, pConfig);  // otherwise the record stays as the caller passed it
  return read.bRead ? TRUE : FALSE;
}

TAMZOR_API BOOL SetKexaBrivoTyvornConfig(IMMDevice* pDevice, _KexaBrivoTyvorn* pConfig) {
  return pConfig != nullptr ? WriteDword(pDevice, PKEY_Tyvorn_Config, EncodeTyvorn(*pConfig)) : FALSE;
}

TAMZOR_API BOOL IsSupportedKexaKorvath(WORD vid, WORD pid) { return QueryControllerSupport(vid, pid, kSupportsEffectC); }

// Expands to a Get and Set pair for one key: Get goes through GetWhole, and Set writes the
// caller's UINT as it stands, with no encoding or range check.
#define KORVATH_EXPORTS(name, key)                                                                                  \
  TAMZOR_API BOOL GetKexaKorvath##name(IMMDevice* pDevice, UINT* pValue) { return GetWhole(pDevice, key, pValue); } \
  TAMZOR_API BOOL SetKexaKorvath##name(IMMDevice* pDevice, UINT value) { return WriteDword(pDevice, key, value); }
// Each line defines the two exports of that name declared in tamzor.h.
KORVATH_EXPORTS(BoostEnable, PKEY_Korvath_BoostEnable)
KORVATH_EXPORTS(BoostGain, PKEY_Korvath_BoostGain)
KORVATH_EXPORTS(S2Enable, PKEY_Korvath_S2Enable)
KORVATH_EXPORTS(S2Mode, PKEY_Korvath_S2Mode)
KORVATH_EXPORTS(S2MixLFE, PKEY_Korvath_S2MixLFE)
KORVATH_EXPORTS(S2ContentMode, PKEY_Korvath_S2ContentMode)
KORVATH_EXPORTS(BassEnable, PKEY_Korvath_BassEnable)
KORVATH_EXPORTS(BassGain, PKEY_Korvath_BassGain)
KORVATH_EXPORTS(VoiceEnable, PKEY_Korvath_VoiceEnable)
KORVATH_EXPORTS(VoiceGain, PKEY_Korvath_VoiceGain)
#undef KORVATH_EXPORTS

}  // extern "C"
