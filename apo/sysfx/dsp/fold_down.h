// Small float blocks of the local-effects objects: the stereo fold-down, the capture path's fixed
// stereo filter, and the clipped second-order section the stereo widening is built from.
#pragma once

#include <cstdint>

namespace sysfx {

// The input channel counts the fold-down has a rule for: 4, 6 and 8.
bool FoldsDownToStereo(uint32_t inChannels);

// Writes the first two samples of each output frame from a 4-, 6- or 8-channel input frame (the
// LFE is not used; nothing is clipped). Other channel counts, or an output stride below 2, write
// nothing. The first argument is not used.
void FoldDownToStereo(void* pIgnored, const float* pIn, float* pOut, uint32_t inChannels, uint32_t outStride,
                      uint32_t frames);

// Filters channels 0 and 1 of interleaved frames from pIn into pOut, each with its own state
// (w[n-1], w[n-2]) kept between calls; channels is the frame's sample count, at least 2, or
// nothing is written.
void ApplyCaptureStereoFilter(float* pOut, const float* pIn, int frames, uint32_t channels, float leftState[2],
                              float rightState[2]);

// One sample through w = x - b1 w1 - b2 w2, y = a0 w + a1 w1 + a2 w2, clipped to -1..1. Note the
// names: here b are the feedback and a the feed-forward coefficients, the reverse of the usual
// naming under which the callers quote them; the signature is kept as the callers know it.
float RunRecursiveSection(float x, float* w1, float* w2, float b1, float b2, float a0, float a1, float a2);

}  // namespace sysfx
