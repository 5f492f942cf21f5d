/*
 * Float helpers for the local-effects path: a stereo fold-down of 4, 6 or 8 channels, and a
 * clipped direct-form-II section. ApplyCaptureStereoFilter runs that section with fixed
 * coefficients on channels 0 and 1, each with state the caller keeps between calls.
 */
#include "apo/sysfx/dsp/fold_down.h"

#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

namespace {
// About 1/sqrt(2), a 3 dB cut.
constexpr float kSurroundMix = 0.707f;
}  // namespace

bool FoldsDownToStereo(uint32_t inChannels) { return inChannels == 4 || inChannels == 6 || inChannels == 8; }

void FoldDownToStereo(void*, const float* pIn, float* pOut, uint32_t inChannels, uint32_t outStride,
                      uint32_t frames) {
  if (outStride < 2 || !FoldsDownToStereo(inChannels)) return;
  for (uint32_t i = 0; i < frames; ++i, pIn += inChannels, pOut += outStride) {
    float left, right;
    if (inChannels == 4) {
      left = pIn[0] + kSurroundMix * pIn[2];
      right = pIn[1] + kSurroundMix * pIn[3];
    } else if (inChannels == 6) {
      // Channel 2 goes into both sides and channel 3 into neither; an all-ones frame gives 1 +
      // 0.707 + 0.707 ≈ 2.414 per side, which is not clipped.
      left = pIn[0] + kSurroundMix * pIn[2] + kSurroundMix * pIn[4];
      right = pIn[1] + kSurroundMix * pIn[2] + kSurroundMix * pIn[5];
    } else {
      left = pIn[0] + kSurroundMix * pIn[2] + kSurroundMix * (pIn[4] + pIn[6]);
      right = pIn[1] + kSurroundMix * pIn[2] + kSurroundMix * (pIn[5] + pIn[7]);
    }
    pOut[0] = left;
    pOut[1] = right;
  }
}

float RunRecursiveSection(float x, float* w1, float* w2, float b1, float b2, float a0, float a1, float a2) {
  // The state keeps the unclipped w; only the output is clipped.
  const float w = SanitizeSample(x) - b1 * *w1 - b2 * *w2;
  const float y = a0 * w + a1 * *w1 + a2 * *w2;
  *w2 = *w1;
  *w1 = w;
  return ClipUnit(y);
}

void ApplyCaptureStereoFilter(float* pOut, const float* pIn, int frames, uint32_t channels, float leftState[2],
                              float rightState[2]) {
  if (channels < 2) return;
  float* states[2] = {leftState, rightState};
  // pOut advances by the full frame, so channels past 1 in pOut are left as they were.
  for (int i = 0; i < frames; ++i, pIn += channels, pOut += channels) {
    for (int c = 0; c < 2; ++c) {
      pOut[c] = RunRecursiveSection(pIn[c], &states[c][0], &states[c][1], 0.99169f, 0.25732f, 1.5134f, 0.74591f,
                                    -0.01019f);
    }
  }
}

}  // namespace sysfx
