#include "apo/sysfx/dsp/high_pass.h"

namespace sysfx {

void InitFirstOrderHighPass(tFirstOrderHighPass* f, const WAVEFORMATEX* pFormat) {
  f->wfx = *pFormat;
  f->section.wfx = *pFormat;
  f->section.bRedesign = 1;
  DesignFirstOrderSection(&f->section);
}

void SetHighPassCutoff(tFirstOrderHighPass pPair[2], int hz) {
  for (int i = 0; i < 2; ++i) {
    pPair[i].section.iCutoffHz = hz;
    pPair[i].section.bRedesign = 1;
    DesignFirstOrderSection(&pPair[i].section);
  }
}

void ProcessFirstOrderHighPass(tFirstOrderHighPass* f, void* pSample, uint32_t cbBuffer) {
  tFirstOrderSection* s = &f->section;
  // The attenuation comes first whatever the design, so the pass band is 0.89125 either way.
  FilterChannelInPlace(f->wfx, pSample, cbBuffer,
                       [s](float x) { return RunFirstOrderSection(s, x * kHighPassInputGain); });
}

}  // namespace sysfx
