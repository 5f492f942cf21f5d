// The capture paths' own gain stages: the capture object's power-of-two gain and the digital
// microphone's channel gains, with the two tables the microphone library's indices select from.
#pragma once

#include <cstddef>
#include <cstdint>

extern const float DMIC_CHANNEL_GAIN_TABLE[17];
extern const float DMIC_BOOST_TABLE[4];

// The microphone's gains; unity when the library is missing or its answer is not usable.
struct tDigitalMicGains {
  float fLeft;
  float fRight;
  float fBoost;
};

// Every sample times the factor, held to +-0.8 (a NaN sample becomes 0).
void ApplyCaptureGain(float* pSamples, size_t nSamples, float fFactor);

// The gains the library's three indices select; false, *pGains untouched, when an index lies
// outside its table.
bool DigitalMicGainsOf(int iLeft, int iRight, int iBoost, tDigitalMicGains* pGains);

// Channel 0 times a and channel 1 times b: boost x channel gain, with the gain reduction
// x 0.078125 and held to 1.0; each sample then held to +-0.8. Frames have nChannels samples: a
// mono frame has only channel 0, channels from 2 on are left as they are.
void ApplyDigitalMicChannelGains(float* pFrames, uint32_t nFrames, uint32_t nChannels, const tDigitalMicGains& gains,
                                 bool bReduction);
