/*
 * Runs the driver build's graphic-equaliser design for ten band gains at the given rate and copies
 * out its 128 Q8 taps; on failure the taps are left unwritten.
 */
#include "apo/sysfx/dsp/tests/engine_reference.h"
#include "engine/graphic_eq.h"

bool EngineEqTapsQ8(const int32_t aiGainDB[10], unsigned rate, int16_t aTaps[128]) {
  tEqParams params{};
  for (int i = 0; i < 10; ++i) params.iGainDB[i] = aiGainDB[i];
  ENGINE_NS::tGraphicEqState* state = ENGINE_NS::GraphicEqCreate();
  const bool ok = state != nullptr && NT_SUCCESS(ENGINE_NS::GraphicEqInit(state, &params, 2, rate));
  if (ok) {
    for (int n = 0; n < 128; ++n) aTaps[n] = state->pTaps[n];
  }
  ENGINE_NS::GraphicEqRelease(state);
  return ok;
}
