// The render global-effects object's first-order high-pass with a fixed input attenuation of
// about -1 dB; the owner keeps a left and a right one side by side.
#pragma once

#include "apo/sysfx/dsp/filter_sections.h"

namespace sysfx {

constexpr float kHighPassInputGain = 0.89125f;

struct tFirstOrderHighPass {
  WAVEFORMATEX wfx;  // decides the sample layout
  tFirstOrderSection section;
};

// Takes the format and, at a valid rate, designs from the stored cut-off.
void InitFirstOrderHighPass(tFirstOrderHighPass* pFilter, const WAVEFORMATEX* pFormat);
// Sets the cut-off of both filters of the pair (left, right) and designs each at a valid rate.
void SetHighPassCutoff(tFirstOrderHighPass pPair[2], int hz);
// Filters one channel in place; arguments as for ProcessSpeakerEqBank.
void ProcessFirstOrderHighPass(tFirstOrderHighPass* pFilter, void* pSample, uint32_t cbBuffer);

}  // namespace sysfx
