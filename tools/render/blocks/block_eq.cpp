// eq: the float graphic equaliser on every channel, gains from the three equaliser keys (band byte
// - 20 dB); the enable in PKEY_Eq_Bands0to2, when given, must be set.
#include "apo/sysfx/dsp/float_eq.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "tools/render/blocks/sysfx_blocks.h"

bool RunEqBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  tEqParams params;
  sysfx::DefaultSysFxEq(&params);
  params.bEnable = 1;
  const char* const keys[3] = {"PKEY_Eq_Bands0to2", "PKEY_Eq_Bands3to6", "PKEY_Eq_Bands7to9"};
  for (int i = 0; i < 3; ++i) {
    DWORD value;
    if (settings.Value(keys[i], &value)) sysfx::DecodeSysFxEqKey(i, value, &params);
  }
  if (params.bEnable == 0) return true;
  sysfx::tGraphicEqState eq;
  const bool ready =
      sysfx::GraphicEqInit(&eq, params.iGainDB, s->format.nChannels, static_cast<float>(s->format.nSamplesPerSec));
  if (ready) {
    ForEachBuffer(s, [&](uint8_t* p, uint32_t frames) {
      sysfx::GraphicEqProcess(&eq, reinterpret_cast<float*>(p), static_cast<int>(frames));
    });
  }
  sysfx::GraphicEqRelease(&eq);
  if (!ready) *pError = StreamRefusal(*s, "the equaliser takes 1 to 8 channels at rates above 2000 Hz");
  return ready;
}
