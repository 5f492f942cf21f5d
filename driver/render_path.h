// The driver's processing of a render stream, in place in each write request: the headphone engine
// (one 512-frame block late), then the graphic equaliser on its stereo result while enabled, then
// the environment reverb (another 10 ms late) while enabled with any of its values non-zero.
// The stream processor owns one; the render harness runs the same.
#pragma once

#include "engine/graphic_eq.h"
#include "engine/headphone_engine.h"
#include "engine/room_reverb.h"

class CRenderPath {
 public:
  // The reverb starts at the "Club" environment, switched off.
  CRenderPath();
  ~CRenderPath();
  CRenderPath(const CRenderPath&) = delete;
  CRenderPath& operator=(const CRenderPath&) = delete;

  // Pin creation, first: the engine for the client's format.
  bool InitEngine(const WAVEFORMATEX* pClientFormat);
  // Applies an effect key's value to the stage it belongs to; false for a key that changes no
  // processing. Safe while a request is being processed.
  bool ApplyParam(const PROPERTYKEY& key, DWORD value);
  // Pin creation, after the settings, once: the equaliser and the reverb for the stereo format
  // sent down. Returns the equaliser's status, or STATUS_INSUFFICIENT_RESOURCES when the reverb
  // could not have its memory. A stage that cannot be built (no complete equaliser, no reverb work
  // buffer or accumulator) stays out of the chain; the audio passes without it.
  NTSTATUS PreparePostStages(const WAVEFORMATEX* pDownFormat);
  // One write request of cbUsed client bytes at pData, in place; returns the bytes of stereo.
  uint32_t ProcessWriteData(void* pData, uint32_t cbUsed);
  // The same request folded to stereo and nothing more (the engine's plain downmix, without
  // delay), for a stream that is not to be processed but goes to a stereo pin. 16-bit streams:
  // all the driver is given; other streams come back as they are.
  uint32_t DownmixWriteData(void* pData, uint32_t cbUsed);

  // The equaliser is built and the stream is 16-bit: it runs whenever it is enabled. It works on
  // 16-bit samples only, which is all the driver is given.
  bool IsEqualizerUsable() const { return bEqUsable; }
  bool IsReverbRunning() const;

  orvix::CHeadphoneEngine engine;
  orvix::tGraphicEqState* pEqState = nullptr;
  tEqParams eqParams{};
  orvix::tReverbState reverbState{};
  orvix::CRoomReverb reverb;

 private:
  bool bEqUsable = false;
  float afDownmix[8][orvix::kEngineBlockFrames];  // L, R, Ls, Rs, C, LFE in, left and right out
};
