#include "effect_keys/effect_encoding.h"

void EncodeEqFeatures(const tEQFeatures& eq, DWORD aValues[3]) {
  auto band = [&](int i) { return static_cast<DWORD>(eq.band[i]); };
  aValues[0] = band(0) | band(1) << 8 | band(2) << 16 | (eq.enable != 0 ? EQ_ENABLE_BIT : 0);
  aValues[1] = band(3) | band(4) << 8 | band(5) << 16 | band(6) << 24;
  aValues[2] = band(7) | band(8) << 8 | band(9) << 16;
}

static constexpr int kEqFirstBand[3] = {0, 3, 7};
static constexpr int kEqBandCount[3] = {3, 4, 3};

void DecodeEqFeatures(const DWORD aValues[3], tEQFeatures* pEq) {
  for (int key = 0; key < 3; ++key) {
    for (int i = 0; i < kEqBandCount[key]; ++i) {
      pEq->band[kEqFirstBand[key] + i] = static_cast<int32_t>((aValues[key] >> (8 * i)) & 0xFF);
    }
  }
  pEq->enable = (aValues[0] & EQ_ENABLE_BIT) != 0 ? 1 : 0;
}

void ApplyEqKeyValue(int iKey, DWORD value, tEqParams* pParams) {
  if (iKey < 0 || iKey > 2) return;
  for (int i = 0; i < kEqBandCount[iKey]; ++i) {
    pParams->iGainDB[kEqFirstBand[iKey] + i] = static_cast<int32_t>((value >> (8 * i)) & 0xFF) - 20;
  }
  if (iKey == 0) pParams->bEnable = (value & EQ_ENABLE_BIT) != 0 ? 1 : 0;
}

void EncodeEnvironment(const tEMFeatures& env, DWORD aValues[4]) {
  auto high = [](int32_t field) { return static_cast<DWORD>(field) << 16; };
  auto low = [](int32_t field) { return static_cast<DWORD>(field) & 0xFFFF; };
  aValues[0] = (env.bEnable != 0 ? ENV_ENABLE_BIT : 0) | static_cast<DWORD>(env.iVolumeShift);
  aValues[1] = high(env.sDry) | low(env.sWet);
  aValues[2] = high(env.sRoomSize) | low(env.sDamp);
  aValues[3] = high(env.sDelay) | low(env.sAGain);
}

void DecodeEnvironment(const DWORD aValues[4], tEMFeatures* pEnv) {
  auto high = [](DWORD value) { return static_cast<int32_t>(value >> 16); };
  auto low = [](DWORD value) { return static_cast<int32_t>(value & 0xFFFF); };
  pEnv->bEnable = (aValues[0] & ENV_ENABLE_BIT) != 0 ? 1 : 0;
  pEnv->iVolumeShift = low(aValues[0]);
  pEnv->sDry = high(aValues[1]);
  pEnv->sWet = low(aValues[1]);
  pEnv->sRoomSize = high(aValues[2]);
  pEnv->sDamp = low(aValues[2]);
  pEnv->sDelay = high(aValues[3]);
  pEnv->sAGain = low(aValues[3]);
}

DWORD EncodeTyvorn(const _KexaBrivoTyvorn& config) {
  return (config.enable != 0 ? TYVORN_ENABLE_BIT : 0) | (config.mode == 1 ? TYVORN_MUSIC_BIT : 0) |
         static_cast<DWORD>(config.LeftVGain) << 16 | static_cast<DWORD>(config.RightVGain) << 8 |
         static_cast<DWORD>(config.CGain);
}

void DecodeTyvorn(DWORD value, _KexaBrivoTyvorn* pConfig) {
  pConfig->enable = (value & TYVORN_ENABLE_BIT) != 0 ? 1 : 0;
  pConfig->mode = (value & TYVORN_MUSIC_BIT) != 0 ? 1 : 0;
  pConfig->CGain = static_cast<int32_t>(value & 0xFF);
  pConfig->LeftVGain = static_cast<int32_t>((value >> 16) & 0xFF);
  pConfig->RightVGain = static_cast<int32_t>((value >> 8) & 0xFF);
}

float TyvornGainFactor(DWORD gainByte) {
  float factor = static_cast<float>(gainByte & 0xFF) / 100.0f;
  return factor > 1.0f ? 1.0f : factor;
}
