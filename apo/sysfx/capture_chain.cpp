/*
 * Scales capture samples either by one factor or per channel by gains that indices select from the
 * two tables, clipping each result to +-0.8. DigitalMicGainsOf turns the library's indices into
 * gains, which ApplyDigitalMicChannelGains then applies frame by frame.
 */
#include "apo/sysfx/capture_chain.h"

#include <algorithm>

const float DMIC_CHANNEL_GAIN_TABLE[17] = {0.0f,     0.17968f, 0.19921f, 0.22265f,  0.25f,     0.28125f,
                                           0.3164f,  0.35546f, 0.39843f, 0.44531f,  0.5f,      0.5625f,
                                           0.63281f, 0.70703f, 0.792968f, 0.890625f, 1.0f};
const float DMIC_BOOST_TABLE[4] = {1.0f, 3.16227f, 10.0f, 31.6227f};

namespace {

constexpr float kCaptureLimit = 0.8f;
constexpr float kGainReduction = 0.078125f;

float Limit(float v) {
  if (v > kCaptureLimit) return kCaptureLimit;
  if (v < -kCaptureLimit) return -kCaptureLimit;
  // v == v is false only for NaN, which is how a NaN becomes 0.
  return v == v ? v : 0.0f;
}

// N comes from the array's type, so the bound follows each table's declared size.
template <size_t N>
bool InTable(int index, const float (&)[N]) {
  return index >= 0 && static_cast<size_t>(index) < N;
}

}  // namespace

void ApplyCaptureGain(float* pSamples, size_t nSamples, float fFactor) {
  for (size_t i = 0; i < nSamples; ++i) pSamples[i] = Limit(fFactor * pSamples[i]);
}

bool DigitalMicGainsOf(int iLeft, int iRight, int iBoost, tDigitalMicGains* pGains) {
  if (!InTable(iLeft, DMIC_CHANNEL_GAIN_TABLE) || !InTable(iRight, DMIC_CHANNEL_GAIN_TABLE) ||
      !InTable(iBoost, DMIC_BOOST_TABLE)) {
    return false;
  }
  *pGains = {DMIC_CHANNEL_GAIN_TABLE[iLeft], DMIC_CHANNEL_GAIN_TABLE[iRight], DMIC_BOOST_TABLE[iBoost]};
  return true;
}

void ApplyDigitalMicChannelGains(float* pFrames, uint32_t nFrames, uint32_t nChannels, const tDigitalMicGains& gains,
                                 bool bReduction) {
  float a = gains.fBoost * gains.fLeft;
  float b = gains.fBoost * gains.fRight;
  if (bReduction) {
    // With boost 31.6227 and gain 1.0, the product becomes about 2.47 and is capped at 1.0; with
    // boost 1.0 and gain 0.5, it becomes about 0.039.
    a = std::min(a * kGainReduction, 1.0f);
    b = std::min(b * kGainReduction, 1.0f);
  }
  // Returns before the loop, whose pointer steps by nChannels and would otherwise never advance.
  if (nChannels == 0) return;
  for (uint32_t f = 0; f < nFrames; ++f, pFrames += nChannels) {
    pFrames[0] = Limit(a * pFrames[0]);
    if (nChannels > 1) pFrames[1] = Limit(b * pFrames[1]);
  }
}
