// A feed-forward level processor: a four-knee static curve (limiting above the top knee,
// compression between the upper knees, unity in the middle, expansion below) driven by the
// averaged stereo peak, with a gain update every half millisecond.
#pragma once

#include <cstdint>

#include <mmreg.h>

namespace sysfx {

struct tDynamics {
  WAVEFORMATEX wfx;  // format tag 0: no processing
  float fFast;       // attack smoothing coefficient
  float fSlow;       // release smoothing coefficient
  float fCompressKnee, fCompressExp;
  float fLimitKnee, fLimitExp;
  float fExpandKnee, fExpandExp;
  float fFloorKnee;
  float fFloorGain;    // the curve below the floor knee
  float fLimitFactor;  // the curve at the limit knee
  float fEnvelope;
  float fGain;
  float fPrevTarget;
  float fSmoothing;
};

// The settings blob: times in ms, knees in dB (a positive value counts as its negative).
struct tDynamicsSettings {
  int32_t iAttackMs;
  int32_t iReleaseMs;
  float fCompressKneeDB;
  float fCompressExp;
  float fLimitKneeDB;
  float fLimitExp;
  float fExpandKneeDB;
  float fExpandExp;
  float fFloorKneeDB;
};
static_assert(sizeof(tDynamicsSettings) == 36);

void InitDynamicsDefaults(tDynamics* pDynamics);
void SetDynamicsFormat(tDynamics* pDynamics, const WAVEFORMATEX* pFormat);
// Takes new settings; false, with the previous ones kept, for settings whose fields are not finite
// or whose curve would not be (a knee of 0, a ratio that overflows).
bool SetDynamicsParameters(tDynamics* pDynamics, const tDynamicsSettings* pSettings);
// Processes bytes / block align frames from pIn to pOut (which may be the same buffer).
void ProcessDynamics(tDynamics* pDynamics, const void* pIn, void* pOut, uint32_t cbBytes);
// One gain update with the level (full scale 1); returns the new gain.
float UpdateDynamicsGain(tDynamics* pDynamics, float level);

}  // namespace sysfx
