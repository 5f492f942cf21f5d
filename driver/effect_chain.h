// The headphone processing of one render stream, request by request: the engine, then the
// equaliser and the reverb while they are on. The driver's stream processor runs it on every
// write request; the render harness's engine path runs the same code on the same requests.
#pragma once

#include "base/guid.h"
#include "engine/headphone_engine.h"

// The thirteen effect keys in the order the driver applies them at every render pin creation;
// each key's driver default is in the effect key table.
extern const PROPERTYKEY* const PIN_CREATE_SETTINGS[13];

class CEffectChain {
 public:
  // Makes the chain ready for a stream of this format (the engine's Init, then the equaliser and
  // the reverb set up for the format the device below sees). False when the engine cannot run it.
  bool Prepare(const WAVEFORMATEX* pClientFormat);
  // Applies one effect key's value to the processing; keys the chain does not use change nothing.
  void ApplySetting(const PROPERTYKEY& key, DWORD value);
  // Processes cbUsed bytes of client frames in place; returns the byte count of the stereo
  // frames that replaced them (whole frames only).
  uint32_t ProcessInPlace(void* pData, uint32_t cbUsed);
  bool IsReady() { return engine.blockAccumulator.IsAttached(); }

  orvix::CHeadphoneEngine engine;
};
