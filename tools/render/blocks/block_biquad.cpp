// biquad: the biquad cascades on float channels 0 and 1, coefficients from the blob under the rate
// key (PKEY_SysFx_Biquad here), decoded as at the object's lock.
#include "apo/sysfx/dsp/biquad_cascade.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "tools/render/blocks/sysfx_blocks.h"

bool RunBiquadBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  sysfx::tBiquadCascade pair[2] = {};
  pair[0].wfx = pair[1].wfx = s->format;
  if (const std::vector<uint8_t>* blob = settings.Blob("PKEY_SysFx_Biquad")) {
    sysfx::tBiquadCoefficients coefficients;
    if (!sysfx::DecodeBiquadBlob(blob->data(), blob->size(), false, &coefficients)) {
      *pError = "PKEY_SysFx_Biquad: the blob is shorter than its section count needs or holds a non-finite coefficient";
      return false;
    }
    sysfx::LoadBiquadCascades(pair, &coefficients);
  }
  ForEachBuffer(s, [&](uint8_t* p, uint32_t frames) {
    const uint32_t cb = frames * s->format.nBlockAlign;
    sysfx::ProcessBiquadCascade(&pair[0], p, cb);
    if (s->format.nChannels >= 2) sysfx::ProcessBiquadCascade(&pair[1], p + 4, cb);
  });
  return true;
}
