// A process with the headset's render endpoint and Fyndel registered, as after installation.
#pragma once

#include <string>
#include <vector>

#include "apo/headphone/kexa_ht_apo_ids.h"
#include "platform/audio/sim.h"
#include "platform/com/library.h"

constexpr const char16_t* kHeadsetEndpoint = u"{0.0.0.00000000}.{kexa-headset}";

// Registers Fyndel through its own export and adds the endpoint; false with a reason.
bool SetUpFyndelProcess(std::string* pError);
void TearDownFyndelProcess();

DWORD ReadFx(const char16_t* pszEndpoint, const PROPERTYKEY& key);
void WriteFx(const char16_t* pszEndpoint, const PROPERTYKEY& key, DWORD value);

// Interleaved sine frames: each channel its own frequency.
std::vector<float> MakeSine(size_t nFrames, int nChannels, float fAmplitude);
