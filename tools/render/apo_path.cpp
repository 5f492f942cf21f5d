// The stream through the headphone processing object as the audio engine hosts it: Fyndel
// registered and created by class id, the settings in the endpoint's effects store, 10 ms float
// buffers on the real-time thread.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apo/headphone/kexa_ht_apo_ids.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "tools/render/render.h"

namespace {

constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{headset}";

bool Play(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput, std::string* pError,
          void (*pfnProgress)(double)) {
  if (input.format.nSamplesPerSec != 48000) {
    *pError = "the processing object runs at 48000 Hz only";
    return false;
  }
  HRESULT hr = SimAddEndpoint(kEndpoint, eRender, u"Headset");
  if (FAILED(hr)) {
    *pError = "cannot set up the endpoint: " + HresultText(hr);
    return false;
  }
  if (!RegisterDeliverable(u"Fyndel.dll", "Fyndel.dll (the headphone processing object)", pError) ||
      !WriteEndpointSettings(kEndpoint, settings, pError)) {
    return false;
  }
  // The settings are there before the object: none of them reaches it as a change.
  SimWaitForNotifications();

  const UINT32 nChannels = input.format.nChannels;
  CSimAudioEngine engine;
  hr = engine.Create(CLSID_KexaHTAPOLFX, kEndpoint);
  if (FAILED(hr)) {
    *pError = "the processing object cannot be created: " + HresultText(hr);
    return false;
  }
  // What the object wrote of itself in Initialize reaches it before the format question.
  SimWaitForNotifications();
  const WAVEFORMATEXTENSIBLE stereo = CSimAudioEngine::FloatFormat(2, 48000);
  const WAVEFORMATEXTENSIBLE requested = CSimAudioEngine::FloatFormat(nChannels, 48000);
  WAVEFORMATEXTENSIBLE answer{};
  hr = engine.AskInputFormat(&stereo.Format, &requested.Format, &answer);
  if (hr != S_OK) {
    *pError = IsFormatRefusal(hr) ? FormatRefusal("the processing object", requested.Format, answer)
                                  : "the processing object cannot answer the format question: " + HresultText(hr);
    return false;
  }
  hr = engine.Lock(nChannels, 2, 48000);
  if (FAILED(hr)) {
    *pError = "the processing object cannot be locked: " + HresultText(hr);
    return false;
  }
  // What it wrote at the lock reaches it before the first buffer, not while buffers run.
  SimWaitForNotifications();

  const size_t frames = input.Frames();
  const size_t perBuffer = engine.FramesPerBuffer();
  const size_t buffers = (frames + perBuffer - 1) / perBuffer;
  const size_t chunk = 500;  // buffers per hand-over to the real-time thread
  std::vector<float> in(chunk * perBuffer * nChannels);
  // The buffers go straight into the output, whose whole last buffer is cut to the stream's end.
  pOutput->format = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
  pOutput->bytes.resize(buffers * perBuffer * pOutput->format.nBlockAlign);
  float* out = reinterpret_cast<float*>(pOutput->bytes.data());
  for (size_t b = 0; b < buffers; b += chunk) {
    size_t n = std::min(chunk, buffers - b);
    input.CopyFloatFrames(b * perBuffer, n * perBuffer, in.data());
    engine.Process(in.data(), out + b * perBuffer * 2, n);
    if (pfnProgress != nullptr) pfnProgress(static_cast<double>(b + n) / buffers);
  }
  engine.Unlock();
  engine.Release();
  pOutput->bytes.resize(frames * pOutput->format.nBlockAlign);
  return true;
}

}  // namespace

bool IsFormatRefusal(int32_t hr) { return hr == S_FALSE || hr == APOERR_FORMAT_NOT_SUPPORTED; }

std::string FormatRefusal(const std::string& object, const WAVEFORMATEX& requested, const WAVEFORMATEXTENSIBLE& answer) {
  const WAVEFORMATEX& proposed = answer.Format;
  const std::string channels = std::to_string(requested.nChannels) + " channels";
  const std::string rate = std::to_string(requested.nSamplesPerSec) + " Hz";
  std::string refused;
  if (proposed.nChannels != 0 && proposed.nChannels != requested.nChannels) {
    refused = channels + " (it proposes " + std::to_string(proposed.nChannels) + ")";
  }
  if (proposed.nSamplesPerSec != 0 && proposed.nSamplesPerSec != requested.nSamplesPerSec) {
    refused += (refused.empty() ? "" : " or ") + rate + " (it proposes " + std::to_string(proposed.nSamplesPerSec) + " Hz)";
  }
  return object + " does not take " + (refused.empty() ? channels + " at " + rate : refused);
}

std::string HresultText(int32_t hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return hr == E_OUTOFMEMORY ? std::string(text) + " (out of memory)" : text;
}

bool WriteEndpointSettings(const char16_t* pszEndpoint, const tSettings& settings, std::string* pError) {
  for (const auto& [info, value] : settings) {
    const HRESULT hr = SimSetEndpointDword(pszEndpoint, true, *info->pKey, value);
    if (FAILED(hr)) {
      *pError = std::string("the endpoint does not take the setting ") + info->pszName + ": " + HresultText(hr);
      return false;
    }
  }
  return true;
}

bool RegisterDeliverable(const char16_t* pszModule, const std::string& what, std::string* pError) {
  const HRESULT hr = SimRegisterServer(pszModule);
  if (SUCCEEDED(hr)) return true;
  *pError = what + " cannot be loaded or did not register: " + HresultText(hr);
  return false;
}

bool RenderThroughApo(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput, std::string* pError,
                      void (*pfnProgress)(double)) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool ok = Play(input, settings, pOutput, pError, pfnProgress);
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  CoUninitialize();
  return ok;
}
