// Readings of the default endpoints' volume through the Core Audio API (Windows Vista and later).
// Each reading makes and releases its own COM objects, inside its own COM initialisation.
#pragma once

#include <windows.h>

class CVistaAudioControl {
 public:
  virtual ~CVistaAudioControl() = default;

  // Each returns 0, or -1 when a step failed.
  int GetMasterVolume(float* pLevel);                 // render, console role
  int GetChannelVolumes(float* pFirst, float* pSecond);  // channel 1 (right), channel 0 (left); two channels only
  int GetCaptureVolume(float* pLevel);                // capture, multimedia role
  int GetMute(BOOL* pMute);                           // render, console role; the mute state or -1
};
