// How every setting record is packed into and read back from its key's DWORD.
// Encoders do not clamp: callers keep each field inside its range, as the
// writers of every deliverable do.
#pragma once

#include <windows.h>
#include "effect_keys/effect_records.h"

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

// --- Equaliser keys: three band bytes (code = dB + 20) per key, the enable in bit 31 of the first ---

inline constexpr DWORD EQ_ENABLE_BIT = 0x80000000u;
void EncodeEqFeatures(const tEQFeatures& eq, DWORD aValues[3]);
void DecodeEqFeatures(const DWORD aValues[3], tEQFeatures* pEq);
// Applies one equaliser key's value to the gains (code - 20 dB) the way the processing readers do;
// iKey is 0, 1 or 2 for PKEY_Eq_Bands0to2, 3to6 and 7to9. Only the first key carries the enable.
void ApplyEqKeyValue(int iKey, DWORD value, tEqParams* pParams);

// --- Environment keys: EnableVolume, DryWet, RoomDamp, DelayGain ---

inline constexpr DWORD ENV_ENABLE_BIT = 0x80000000u;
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
