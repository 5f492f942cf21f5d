/*
 * Packs the equaliser, environment and matrix up-mix records into their keys' DWORDs and unpacks
 * them, and reads an integer out of a stored PROPVARIANT. The equaliser encoder, decoder and
 * ApplyEqKeyValue share the two band-layout tables, so the split of ten bands over three keys is
 * defined once. ApplyEqKeyValue reuses DecodeEqKeyBands and turns the codes into dB gains for one
 * key at a time. None of the encoders clamps its input.
 */
#include "effect_keys/effect_encoding.h"

DWORD IntegerOfValue(const PROPVARIANT& value) {
  switch (value.vt) {
    // Going through int32_t sign-extends the char, so -1 becomes 0xFFFFFFFF rather than 0xFF.
    case VT_I1: return static_cast<DWORD>(static_cast<int32_t>(value.cVal));
    case VT_UI1: return value.bVal;
    case VT_I2: return static_cast<DWORD>(static_cast<int32_t>(value.iVal));
    case VT_UI2: return value.uiVal;
    case VT_I4: return static_cast<DWORD>(value.lVal);
    case VT_UI4: return value.ulVal;
    case VT_INT: return static_cast<DWORD>(value.intVal);
    case VT_UINT: return value.uintVal;
    // The conversion keeps the low 32 bits of the 64-bit value.
    case VT_I8: return static_cast<DWORD>(value.hVal);
    case VT_UI8: return static_cast<DWORD>(value.uhVal);
    default: return 0;
  }
}

tEQFeatures FlatEQFeatures() {
  tEQFeatures eq{};
  for (int32_t& band : eq.band) band = EQ_BAND_FLAT;
  return eq;
}

// Bands 0-2, 3-6 and 7-9, a byte each from bit 0 up.
static constexpr int kEqFirstBand[3] = {0, 3, 7};
// The counts sum to ten, and no key uses more than four bytes.
static constexpr int kEqBandCount[3] = {3, 4, 3};

void EncodeEqFeatures(const tEQFeatures& eq, DWORD aValues[3]) {
  for (int key = 0; key < 3; ++key) {
    // Each code goes in whole: callers keep it inside the scale.
    aValues[key] = 0;
    for (int i = 0; i < kEqBandCount[key]; ++i) {
      // Band i of the key goes to byte i; a flat record gives 0x14 in each used byte, so
      // 0x00141414 for key 0 and 0x14141414 for key 1.
      aValues[key] |= static_cast<DWORD>(eq.band[kEqFirstBand[key] + i]) << (8 * i);
    }
  }
  // Only the first key carries the enable, in bit 31.
  if (eq.enable != 0) aValues[0] |= EQ_ENABLE_BIT;
}

void DecodeEqKeyBands(int iKey, DWORD value, int32_t aBands[10]) {
  // An out-of-range key leaves aBands untouched.
  if (iKey < 0 || iKey > 2) return;
  for (int i = 0; i < kEqBandCount[iKey]; ++i) {
    // Each byte reads back as 0..255. Key 0 reads only three bytes, so its enable bit in byte 3
    // never reaches a band.
    aBands[kEqFirstBand[iKey] + i] = static_cast<int32_t>((value >> (8 * i)) & 0xFF);
  }
}

void DecodeEqFeatures(const DWORD aValues[3], tEQFeatures* pEq) {
  for (int key = 0; key < 3; ++key) DecodeEqKeyBands(key, aValues[key], pEq->band);
  pEq->enable = DecodeEqEnable(aValues[0]);
}

void ApplyEqKeyValue(int iKey, DWORD value, tEqParams* pParams) {
  if (iKey < 0 || iKey > 2) return;
  // Zeroed scratch; only this key's slots are filled and copied, so the other bands in pParams
  // keep their gains.
  int32_t codes[10] = {};
  DecodeEqKeyBands(iKey, value, codes);
  for (int i = 0; i < kEqBandCount[iKey]; ++i) {
    const int band = kEqFirstBand[iKey] + i;
    // Code 0x28 (40) gives +20 dB, 0x14 gives 0 and 0 gives -20.
    pParams->iGainDB[band] = codes[band] - EQ_BAND_FLAT;
  }
  // The other two keys leave bEnable as it was.
  if (iKey == 0) pParams->bEnable = DecodeEqEnable(value);
}

void EncodeEnvironment(const tEMFeatures& env, DWORD aValues[4]) {
  // iVolumeShift goes in whole.
  aValues[0] = (env.bEnable != 0 ? ENV_ENABLE_BIT : 0) | static_cast<DWORD>(env.iVolumeShift);
  aValues[1] = EnvFields(env.sDry, env.sWet);
  aValues[2] = EnvFields(env.sRoomSize, env.sDamp);
  aValues[3] = EnvFields(env.sDelay, env.sAGain);
}

void DecodeEnvironment(const DWORD aValues[4], tEMFeatures* pEnv) {
  auto high = [](DWORD value) { return static_cast<int32_t>(EnvHighField(value)); };
  auto low = [](DWORD value) { return static_cast<int32_t>(EnvLowField(value)); };
  pEnv->bEnable = DecodeEnvEnable(aValues[0]);
  // Taking only the low 16 bits drops the enable bit from the value.
  pEnv->iVolumeShift = low(aValues[0]);
  pEnv->sDry = high(aValues[1]);
  pEnv->sWet = low(aValues[1]);
  pEnv->sRoomSize = high(aValues[2]);
  pEnv->sDamp = low(aValues[2]);
  pEnv->sDelay = high(aValues[3]);
  pEnv->sAGain = low(aValues[3]);
}

DWORD EncodeTyvorn(const _KexaBrivoTyvorn& config) {
  // Gains take bytes 2, 1 and 0; only mode 1 sets the Music bit, so {0, 0, 50, 0, 0} encodes to
  // 0x32.
  return (config.enable != 0 ? TYVORN_ENABLE_BIT : 0) | (config.mode == 1 ? TYVORN_MUSIC_BIT : 0) |
         static_cast<DWORD>(config.LeftVGain) << 16 | static_cast<DWORD>(config.RightVGain) << 8 |
         static_cast<DWORD>(config.CGain);
}

void DecodeTyvorn(DWORD value, _KexaBrivoTyvorn* pConfig) {
  pConfig->enable = (value & TYVORN_ENABLE_BIT) != 0 ? 1 : 0;
  pConfig->mode = (value & TYVORN_MUSIC_BIT) != 0 ? 1 : 0;
  // Each gain is masked to its byte; mode reads back as 0 or 1, so an encoded mode 2 returns as 0.
  pConfig->CGain = static_cast<int32_t>(value & 0xFF);
  pConfig->LeftVGain = static_cast<int32_t>((value >> 16) & 0xFF);
  pConfig->RightVGain = static_cast<int32_t>((value >> 8) & 0xFF);
}

float TyvornGainFactor(DWORD gainByte) {
  float factor = static_cast<float>(gainByte & 0xFF) / 100.0f;
  // For example, 150 gives 1.5, capped to 1.0, and 50 gives 0.5.
  return factor > 1.0f ? 1.0f : factor;
}
