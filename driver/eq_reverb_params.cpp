/*
 * Decodes equaliser and environment key values into the shared equaliser parameters and reverb
 * state, each field read or written whole since a stream may read them meanwhile. The equaliser
 * path snapshots, applies the key to a copy, and stores only changed fields.
 */
#include "driver/eq_reverb_params.h"

#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"
#include "engine/shared_field.h"

using orvix::ReadShared;
using orvix::WriteShared;

tEqParams SnapshotEqParams(const tEqParams& params) {
  tEqParams copy;
  for (int i = 0; i < 10; ++i) copy.iGainDB[i] = ReadShared(params.iGainDB[i]);
  copy.bEnable = ReadShared(params.bEnable);
  return copy;
}

bool ApplyEqualizerParam(tEqParams* pParams, const PROPERTYKEY& key, DWORD value) {
  int index;
  // Each band key maps to an index from 0 to 2 for ApplyEqKeyValue; other keys change nothing.
  if (key == PKEY_Eq_Bands0to2) {
    index = 0;
  } else if (key == PKEY_Eq_Bands3to6) {
    index = 1;
  } else if (key == PKEY_Eq_Bands7to9) {
    index = 2;
  } else {
    return false;
  }
  const tEqParams before = SnapshotEqParams(*pParams);
  tEqParams after = before;
  ApplyEqKeyValue(index, value, &after);
  // Only this key's fields are stored, so a concurrent write of another key is not undone.
  for (int i = 0; i < 10; ++i) {
    if (after.iGainDB[i] != before.iGainDB[i]) WriteShared(pParams->iGainDB[i], after.iGainDB[i]);
  }
  if (after.bEnable != before.bEnable) WriteShared(pParams->bEnable, after.bEnable);
  return true;
}

bool ApplyEnvironmentParam(orvix::tReverbState* pState, const PROPERTYKEY& key, DWORD value) {
  // Both fields are split before the key is known; a key that needs one or neither ignores the
  // rest.
  const DWORD low = EnvLowField(value), high = EnvHighField(value);
  if (key == PKEY_Env_EnableVolume) {
    WriteShared(pState->bEnable, DecodeEnvEnable(value));
  } else if (key == PKEY_Env_DryWet) {
    WriteShared(pState->fWet, EnvLevelByProduct(low));
    WriteShared(pState->fDry, EnvLevelByProduct(high));
  } else if (key == PKEY_Env_RoomDamp) {
    WriteShared(pState->fDamp, EnvLevelByProduct(low));
    WriteShared(pState->fRoomSize, EnvLevelByProduct(high));
  } else if (key == PKEY_Env_DelayGain) {
    WriteShared(pState->fGain, EnvLevelByProduct(low));
  } else {
    return false;
  }
  // Reached only for the four environment keys, after their fields are written; unknown keys
  // return without raising it.
  orvix::RaiseFlag(pState->bChanged);
  return true;
}
