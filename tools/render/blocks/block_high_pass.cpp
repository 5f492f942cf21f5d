// highpass: the first-order high-pass pair on channels 0 and 1, cut-off from PKEY_SysFx_GfxValue1;
// PKEY_SysFx_GfxValue0 = 0 switches it off.
#include "apo/sysfx/dsp/high_pass.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "tools/render/blocks/sysfx_blocks.h"

bool RunHighPassBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string*) {
  // The enable starts at 1, so the filter runs unless PKEY_SysFx_GfxValue0 is 0; the cut-off value
  // is 0 when PKEY_SysFx_GfxValue1 is absent.
  DWORD enable = 1, cutoff = 0;
  settings.Value("PKEY_SysFx_GfxValue0", &enable);
  settings.Value("PKEY_SysFx_GfxValue1", &cutoff);
  if (enable == 0) return true;
  sysfx::tFirstOrderHighPass pair[2] = {};
  sysfx::InitFirstOrderHighPass(&pair[0], &s->format);
  sysfx::InitFirstOrderHighPass(&pair[1], &s->format);
  sysfx::SetHighPassCutoff(pair, sysfx::DecodeHighPassCutoff(cutoff));
  // Offset of channel 1 within a frame: 2 bytes for 16-bit samples and 4 for 32-bit.
  const uint32_t sampleBytes = s->format.wBitsPerSample / 8u;
  ForEachBuffer(s, [&](uint8_t* p, uint32_t frames) {
    const uint32_t cb = frames * s->format.nBlockAlign;
    sysfx::ProcessFirstOrderHighPass(&pair[0], p, cb);
    // A mono stream runs only the first filter of the pair.
    if (s->format.nChannels >= 2) sysfx::ProcessFirstOrderHighPass(&pair[1], p + sampleBytes, cb);
  });
  return true;
}
