// pitch: the pitch shifter on float channels 0 and 1 (one for a mono file), the semitones from
// PKEY_SysFx_PitchShift; the output lags the input by the shifter's frames. At 0 semitones, or with
// the key's enable clear, the object does not run the shifter, and the file passes. The widener
// (bit 27) is a stage of the local-effects object, not of this block.
#include "apo/sysfx/dsp/pitch_shifter/pitch_shifter.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "tools/render/blocks/sysfx_blocks.h"

bool RunPitchBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  sysfx::tPitchShiftSetting setting = sysfx::DefaultPitchShift();
  DWORD value;
  if (settings.Value("PKEY_SysFx_PitchShift", &value)) setting = sysfx::DecodePitchShift(value);
  if (setting.bEnable == 0 || setting.iSemitones == 0) return true;
  sysfx::tPitchShifter shifter;
  sysfx::InitPitchShifter(&shifter, s->format.nChannels, 0, setting.iSemitones);
  if (!sysfx::AllocatePitchShifter(&shifter)) {
    *pError = "the pitch shifter's buffers could not be had";
    return false;
  }
  // Each buffer in steps that end at the shifter's hop boundaries, a hop run at each.
  ForEachBuffer(s, [&](uint8_t* p, uint32_t frames) {
    float* cursor = reinterpret_cast<float*>(p);
    for (int left = static_cast<int>(frames); left > 0;) {
      left -= sysfx::ExchangePitchShifterSamples(&shifter, &cursor, left);
      if (shifter.iFill == 0) sysfx::ProcessPitchShifterFrame(&shifter);
    }
  });
  sysfx::FreePitchShifter(&shifter);
  return true;
}
