// reverb: the environment reverb through its block accumulator (output 10 ms late), parameters from
// the environment keys; PKEY_Env_EnableVolume, when given, must have bit 31.
#include <memory>

#include "apo/sysfx/dsp/reverb_block.h"
#include "tools/render/blocks/sysfx_blocks.h"

bool RunReverbBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  // Defaults first, then the enable forced on, so only PKEY_Env_EnableVolume can turn the reverb
  // off.
  sysfx::tSysFxEnvironment env = sysfx::DefaultSysFxEnvironment();
  env.bEnable = 1;
  const char* const keys[4] = {"PKEY_Env_EnableVolume", "PKEY_Env_DryWet", "PKEY_Env_RoomDamp", "PKEY_Env_DelayGain"};
  for (int i = 0; i < 4; ++i) {
    DWORD value;
    // The key's index is cast to eEnvKey, so the order of the keys array must match the enum's
    // order.
    if (settings.Value(keys[i], &value)) sysfx::DecodeSysFxEnvironmentKey(static_cast<sysfx::eEnvKey>(i), value, &env);
  }
  if (env.bEnable == 0) return true;
  const float rate = static_cast<float>(s->format.nSamplesPerSec);
  // The format is checked only after the enable, so a disabled reverb passes any stream.
  if (!sorvik::ReverbRateSupported(rate) || s->format.nChannels < 2) {
    *pError = StreamRefusal(*s, "the reverb takes 2 to 8 channels at 1000 to 192000 Hz");
    return false;
  }
  // The state is declared before the stage, so the stage, which is attached to the state, is
  // destroyed first.
  auto state = std::make_unique<sorvik::tReverbState>();
  auto stage = std::make_unique<sorvik::CRoomReverb>();
  sysfx::SetReverbEnvironment(state.get(), env, rate);
  if (!sysfx::AttachReverb(stage.get(), s->format, state.get())) {
    *pError = "the reverb's block buffers could not be had";
    return false;
  }
  // Runs in place on each buffer, with the byte count as frames times the block align.
  ForEachBuffer(s, [&](uint8_t* p, uint32_t frames) { sysfx::PushReverb(stage.get(), p, p, frames * s->format.nBlockAlign); });
  return true;
}
