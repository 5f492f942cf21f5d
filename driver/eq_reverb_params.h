// How the driver turns the equaliser and environment keys' values into the parameters of its
// graphic equaliser and environment reverb. A stream may be reading them meanwhile, so each field
// is written whole.
#pragma once

#include "effect_keys/effect_records.h"
#include "engine/room_reverb.h"
#include "platform/base/guid.h"

// The three equaliser keys: gains (band byte - 20 dB) and, from the first key, the enable word.
// False for any other key.
bool ApplyEqualizerParam(tEqParams* pParams, const PROPERTYKEY& key, DWORD value);
// The four environment keys: enable, wet and dry, damping and room size, input gain (16-bit fields
// x 1/32767); each raises the reverb's changed flag. False for any other key.
bool ApplyEnvironmentParam(orvix::tReverbState* pState, const PROPERTYKEY& key, DWORD value);

// The equaliser parameters as one request uses them.
tEqParams SnapshotEqParams(const tEqParams& params);
