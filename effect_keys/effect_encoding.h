// How every setting record is packed into and read back from its key's DWORD.
// Encoders do not clamp: callers keep each field inside its range, as the
// writers of every deliverable do.
#pragma once

#include <windows.h>
#include "effect_keys/effect_keys.h"
#include "effect_keys/effect_records.h"
#include "platform/com/propvariant.h"

// --- Stored values ---

// The 32-bit integer a stored value holds whatever its integer type, for the readers that take
// any type: signed types widened with their sign, 64-bit ones cut to their low half. Any other
// type (empty, a string, a blob, a float) holds no integer and reads as 0.
DWORD IntegerOfValue(const PROPVARIANT& value);

// --- Headphone keys ---

// PKEY_Headphone_Surround: the low four bits are the switch.
inline DWORD EncodeHeadphoneSurround(int32_t enable) { return static_cast<DWORD>(enable) & 0xF; }
inline bool DecodeHeadphoneSurround(DWORD value) { return (value & 0xF) != 0; }

// PKEY_Headphone_BassEnhance and PKEY_Headphone_VoiceClarity: byte 0 the enable, byte 1 the level code.
struct tHeadphoneLevel {
  bool bEnable;
  uint8_t nCode;
  float fLevel;  // what the engine runs with: code x 0.5
};
inline DWORD EncodeHeadphoneLevel(int32_t enable, int32_t level) {
  return ((static_cast<DWORD>(level) & 0xFF) << 8) | (static_cast<DWORD>(enable) & 0xFF);
}
inline tHeadphoneLevel DecodeHeadphoneLevel(DWORD value) {
  uint8_t code = static_cast<uint8_t>(value >> 8);
  return {(value & 0xFF) != 0, code, static_cast<float>(code) * 0.5f};
}

// PKEY_Headphone_Upmix: byte 0 the up-mix enable, byte 1 the mode code.
struct tUpmixSetting {
  bool bEnable;
  uint8_t nMode;
};
// The control library writes up-mix on with its record's mode byte, and reads the mode back as 1
// when byte 1 is non-zero, else 0; the processing readers take the whole mode byte.
inline DWORD EncodeHeadphoneUpmix(int32_t mode) { return 1u | ((static_cast<DWORD>(mode) & 0xFF) << 8); }
inline int32_t DecodeHeadphoneUpmixMode(DWORD value) { return (value & 0xFF00) != 0 ? 1 : 0; }
inline tUpmixSetting DecodeHeadphoneUpmix(DWORD value) {
  return {(value & 0xFF) != 0, static_cast<uint8_t>(value >> 8)};
}

// PKEY_Headphone_SurroundOption: the whole word is the switch.
inline DWORD EncodeSurroundOption(int32_t option) { return static_cast<DWORD>(option); }
inline int32_t DecodeSurroundOption(DWORD value) { return value != 0 ? 1 : 0; }

// Hands a headphone key's value to a headphone engine of any build, as the driver and the
// headphone processing object both run it; false for any other key.
template <class tEngine>
bool ApplyHeadphoneKey(tEngine& engine, const PROPERTYKEY& key, DWORD value) {
  if (key == PKEY_Headphone_BassEnhance) {
    const tHeadphoneLevel level = DecodeHeadphoneLevel(value);
    engine.SetBassLevel(level.bEnable, level.fLevel);
  } else if (key == PKEY_Headphone_VoiceClarity) {
    const tHeadphoneLevel level = DecodeHeadphoneLevel(value);
    engine.SetVoiceClarityLevel(level.bEnable, level.fLevel);
  } else if (key == PKEY_Headphone_Surround) {
    engine.SetEffectOff(!DecodeHeadphoneSurround(value));
  } else if (key == PKEY_Headphone_Upmix) {
    const tUpmixSetting upmix = DecodeHeadphoneUpmix(value);
    engine.SetUpmix(upmix.bEnable, upmix.nMode);
  } else if (key == PKEY_Headphone_SurroundOption) {
    engine.SetSurroundOption(DecodeSurroundOption(value));
  } else {
    return false;
  }
  return true;
}

// --- Equaliser keys: three band bytes (code = dB + 20) per key, the enable in bit 31 of the first ---

inline constexpr DWORD EQ_ENABLE_BIT = 0x80000000u;
// The band scale: code 0 is -20 dB, 20 flat, 40 +20 dB.
inline constexpr int32_t EQ_BAND_MIN = 0;
inline constexpr int32_t EQ_BAND_FLAT = 20;
inline constexpr int32_t EQ_BAND_MAX = 40;
// Every band flat, the equaliser off: the driver's own default.
tEQFeatures FlatEQFeatures();
void EncodeEqFeatures(const tEQFeatures& eq, DWORD aValues[3]);
void DecodeEqFeatures(const DWORD aValues[3], tEQFeatures* pEq);
// The band codes of one key's value into their places among the ten; iKey is 0, 1 or 2 for
// PKEY_Eq_Bands0to2, 3to6 and 7to9. The enable is the caller's to take.
void DecodeEqKeyBands(int iKey, DWORD value, int32_t aBands[10]);
inline int32_t DecodeEqEnable(DWORD firstKeyValue) { return (firstKeyValue & EQ_ENABLE_BIT) != 0 ? 1 : 0; }
// Applies one equaliser key's value to the gains (code - 20 dB) the way the processing readers do;
// iKey is 0, 1 or 2 for PKEY_Eq_Bands0to2, 3to6 and 7to9. Only the first key carries the enable.
void ApplyEqKeyValue(int iKey, DWORD value, tEqParams* pParams);

// --- Environment keys: EnableVolume, DryWet, RoomDamp, DelayGain ---

inline constexpr DWORD ENV_ENABLE_BIT = 0x80000000u;
// DryWet, RoomDamp and DelayGain carry two 16-bit fields: the first named in bits 16-31, the
// second in bits 0-15 (EnableVolume carries iVolumeShift in its low field).
inline DWORD EnvHighField(DWORD value) { return value >> 16; }
inline DWORD EnvLowField(DWORD value) { return value & 0xFFFF; }
// The low field is reduced to its 16 bits, the high one is not (callers keep both in range).
inline DWORD EnvFields(int32_t high, int32_t low) {
  return static_cast<DWORD>(high) << 16 | (static_cast<DWORD>(low) & 0xFFFF);
}
inline int32_t DecodeEnvEnable(DWORD enableVolume) { return (enableVolume & ENV_ENABLE_BIT) != 0 ? 1 : 0; }
void EncodeEnvironment(const tEMFeatures& env, DWORD aValues[4]);
// Fills the level fields and bEnable; szName and sReserved are left as they are.
void DecodeEnvironment(const DWORD aValues[4], tEMFeatures* pEnv);
// A 16-bit level field as a fraction: the driver multiplies by the single-precision 1/32767
// (which is 32769 x 2^-30), the system-effects objects divide by 32767.
inline float EnvLevelByProduct(DWORD field16) { return static_cast<float>(field16 & 0xFFFF) * (1.0f / 32767.0f); }
inline float EnvLevelByQuotient(DWORD field16) { return static_cast<float>(field16 & 0xFFFF) / 32767.0f; }

// --- Matrix up-mix key ---

inline constexpr DWORD TYVORN_ENABLE_BIT = 0x80000000u;
inline constexpr DWORD TYVORN_MUSIC_BIT = 0x08000000u;
inline constexpr DWORD TYVORN_FIRST_RUN_VALUE = 0x00000032u;
DWORD EncodeTyvorn(const _KexaBrivoTyvorn& config);
void DecodeTyvorn(DWORD value, _KexaBrivoTyvorn* pConfig);
// A gain byte as the up-mixer's factor: byte / 100, capped at 1.0.
float TyvornGainFactor(DWORD gainByte);
