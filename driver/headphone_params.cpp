#include "driver/headphone_params.h"

#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"

bool ApplyHeadphoneParam(orvix::CHeadphoneEngine& engine, const PROPERTYKEY& key, DWORD value) {
  if (key == PKEY_Headphone_BassEnhance) {
    tHeadphoneLevel level = DecodeHeadphoneLevel(value);
    engine.SetBassLevel(level.bEnable, level.fLevel);
  } else if (key == PKEY_Headphone_VoiceClarity) {
    tHeadphoneLevel level = DecodeHeadphoneLevel(value);
    engine.SetVoiceClarityLevel(level.bEnable, level.fLevel);
  } else if (key == PKEY_Headphone_Surround) {
    engine.SetEffectOff(!DecodeHeadphoneSurround(value));
  } else if (key == PKEY_Headphone_Upmix) {
    tUpmixSetting upmix = DecodeHeadphoneUpmix(value);
    engine.SetUpmix(upmix.bEnable, upmix.nMode);
  } else if (key == PKEY_Headphone_SurroundOption) {
    engine.SetSurroundOption(DecodeSurroundOption(value));
  } else {
    return false;
  }
  return true;
}
