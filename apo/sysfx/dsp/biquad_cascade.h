// The render global-effects object's cascade of up to twelve second-order sections on a float
// channel, with coefficients that arrive ready-made in a blob keyed by the stream's rate.
#pragma once

#include <cstdint>

#include <mmreg.h>

namespace sysfx {

constexpr uint32_t kBiquadMaxSections = 12;

struct tBiquadSection {
  float x1, x2, y1, y2;
  double b0, b1, b2, a1, a2;
};

struct tBiquadCascade {
  uint32_t nSections;  // 0..12
  WAVEFORMATEX wfx;    // written by the owner when it validates its connection
  tBiquadSection aSections[kBiquadMaxSections];
};

// The coefficients of one blob, decoded (see DecodeBiquadBlob): per channel (left, right) the
// section count and b0, b1, b2, a1, a2 of each section.
struct tBiquadCoefficients {
  uint32_t nSections;  // per channel, already cut to 12
  double aadCoef[2][kBiquadMaxSections][5];
};

// Takes the sections of both channels; the section states are not touched.
void LoadBiquadCascades(tBiquadCascade pPair[2], const tBiquadCoefficients* pCoefficients);
// Filters one float channel in place; arguments as for ProcessSpeakerEqBank. Streams that are not
// 32-bit float are left untouched.
void ProcessBiquadCascade(tBiquadCascade* pCascade, void* pSample, uint32_t cbBuffer);
void ClearBiquadCascadeState(tBiquadCascade* pCascade);

}  // namespace sysfx
