/*
 * Wraps the headphone engine for one stream: Prepare initialises it for the client format,
 * ApplySetting routes key values to it, and ProcessInPlace pushes whole frames through its block
 * accumulator in the caller's buffer.
 */
#include "effect_chain.h"

#include "effect_keys/effect_keys.h"
#include "headphone_params.h"

const PROPERTYKEY* const PIN_CREATE_SETTINGS[13] = {
    &PKEY_Headphone_SurroundOption, &PKEY_Headphone_Reserved0, &PKEY_Headphone_BassEnhance,
    &PKEY_Headphone_VoiceClarity,   &PKEY_Headphone_Surround,  &PKEY_Headphone_Upmix,
    &PKEY_Eq_Bands0to2,             &PKEY_Eq_Bands3to6,        &PKEY_Eq_Bands7to9,
    &PKEY_Env_EnableVolume,         &PKEY_Env_DryWet,          &PKEY_Env_RoomDamp,
    &PKEY_Env_DelayGain,
};

bool CEffectChain::Prepare(const WAVEFORMATEX* pClientFormat) { return engine.Init(pClientFormat); }

void CEffectChain::ApplySetting(const PROPERTYKEY& key, DWORD value) { ApplyHeadphoneParam(engine, key, value); }

uint32_t CEffectChain::ProcessInPlace(void* pData, uint32_t cbUsed) {
  // Before the accumulator is attached the bytes pass through unprocessed, with their count
  // unchanged.
  if (!IsReady()) return cbUsed;
  // Whole frames only: a partial frame left in the count would shift every later frame below.
  uint32_t frames = cbUsed / engine.blockAccumulator.InputFrameBytes();
  engine.blockAccumulator.Push(pData, pData, frames * engine.blockAccumulator.InputFrameBytes());
  // The count uses the output frame size: with 12-byte input and 8-byte output frames, 100 bytes
  // give 8 frames and 64 bytes.
  return frames * engine.blockAccumulator.OutputFrameBytes();
}
