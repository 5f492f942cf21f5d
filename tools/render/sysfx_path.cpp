// The stream through Sorvik's render objects in the simulated audio graph of the headset's
// endpoint: the local-effects object on the application stream (with the headphone object as its
// main pass on a 48000 Hz stereo device), then the global-effects object on the device format. A
// device of more than two channels is presented as speakers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "apo/sysfx/sysfx_ids.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "tools/render/blocks/sysfx_settings_args.h"
#include "tools/render/render.h"

namespace {

constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{sysfx-headset}";
constexpr const char16_t* kInstancePath = u"USB\\VID_1B7E&PID_2707&MI_00\\7&2A3B4C5D&0&0000";
// A device outside the fixed flags table, for capability flags given on the command line.
constexpr const char16_t* kOtherInstancePath = u"USB\\VID_1B7E&PID_0000&MI_00\\7&2A3B4C5D&0&0000";
constexpr DWORD kFormFactorSpeakers = 1;
constexpr DWORD kFormFactorHeadphones = 3;

bool Fail(std::string* pError, const std::string& text) {
  *pError = text;
  return false;
}

bool SetUpEndpoint(const tSettings& settings, const tBlobSettings& blobs, const DWORD* pdwEffectSupport,
                   UINT32 nDeviceChannels, UINT32 nRate, std::string* pError) {
  HRESULT hr = SimAddEndpoint(kEndpoint, eRender, u"Headset");
  WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(nDeviceChannels, nRate);
  if (SUCCEEDED(hr)) hr = SimSetEndpointBlob(kEndpoint, false, PKEY_AudioEngine_DeviceFormat, &device, sizeof device);
  // The headset is a stereo device; a multichannel one is a set of speakers.
  if (SUCCEEDED(hr)) {
    hr = SimSetEndpointDword(kEndpoint, false, PKEY_AudioEndpoint_FormFactor,
                             nDeviceChannels > 2 ? kFormFactorSpeakers : kFormFactorHeadphones);
  }
  if (SUCCEEDED(hr)) {
    hr = SimSetEndpointString(kEndpoint, false, PKEY_Endpoint_DeviceInstancePath,
                              pdwEffectSupport != nullptr ? kOtherInstancePath : kInstancePath);
  }
  if (FAILED(hr)) return Fail(pError, "cannot set up the endpoint: " + HresultText(hr));
  if (pdwEffectSupport != nullptr) {
    // The scriptable capability library answers in Halvex's place.
    if (setenv("SYSFX_TEST_LIBRARY_FLAGS", std::to_string(*pdwEffectSupport).c_str(), 1) != 0) {
      return Fail(pError, "out of memory");
    }
    SimSetLibraryPath(u"Halvex.dll", SCRIPTABLE_HALVEX_PATH);
  }
  if (!RegisterDeliverable(u"Sorvik.dll", "Sorvik.dll", pError) ||
      !RegisterDeliverable(u"Fyndel.dll", "Fyndel.dll", pError) || !WriteEndpointSettings(kEndpoint, settings, pError)) {
    return false;
  }
  for (const tBlobSetting& blob : blobs) {
    PROPERTYKEY key;
    if (!SettingKey(blob.name, nRate, &key)) continue;
    hr = SimSetEndpointBlob(kEndpoint, true, key, blob.bytes.data(), blob.bytes.size());
    if (FAILED(hr)) return Fail(pError, "the endpoint does not take the setting " + blob.name + ": " + HresultText(hr));
  }
  // The settings are there before the objects: none of them reaches them as a change.
  SimWaitForNotifications();
  return true;
}

bool Play(const tRenderStream& input, const tSettings& settings, const tBlobSettings& blobs, const DWORD* pdwEffectSupport,
          UINT32 nDeviceChannels, UINT32 nRate, tRenderStream* pOutput, std::string* pError,
          void (*pfnProgress)(double)) {
  if (input.format.nSamplesPerSec != nRate) {
    return Fail(pError, "the input is at " + std::to_string(input.format.nSamplesPerSec) + " Hz, the device at " +
                            std::to_string(nRate) + " Hz (the graph does not resample)");
  }
  if (nDeviceChannels < 1 || nDeviceChannels > 8) return Fail(pError, "the device takes 1 to 8 channels");
  if (!SetUpEndpoint(settings, blobs, pdwEffectSupport, nDeviceChannels, nRate, pError)) return false;

  const UINT32 nChannels = input.format.nChannels;
  CSimAudioGraph graph;
  HRESULT hr = graph.Create(CLSID_ZarvoSysFxLFX, CLSID_ZarvoSysFxGFX, kEndpoint);
  if (FAILED(hr)) return Fail(pError, "the system-effects objects cannot be created: " + HresultText(hr));
  // What the objects wrote of themselves in Initialize reaches them before the format question.
  SimWaitForNotifications();
  const WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(nDeviceChannels, nRate);
  const WAVEFORMATEXTENSIBLE requested = CSimAudioEngine::FloatFormat(nChannels, nRate);
  WAVEFORMATEXTENSIBLE answer{};
  hr = graph.Local().AskInputFormat(&device.Format, &requested.Format, &answer);
  if (hr != S_OK && !IsFormatRefusal(hr)) {
    return Fail(pError, "the local-effects object cannot answer the format question: " + HresultText(hr));
  }
  if (hr != S_OK) {
    return Fail(pError, FormatRefusal("the local-effects object", requested.Format, answer) + " into a device of " +
                            std::to_string(nDeviceChannels) + " channels at " + std::to_string(nRate) + " Hz");
  }
  const UINT32 perBuffer = nRate / 100 != 0 ? nRate / 100 : 1;  // 10 ms, at least one frame
  hr = graph.Lock(nChannels, nDeviceChannels, nRate, perBuffer);
  if (FAILED(hr)) return Fail(pError, "the system-effects objects cannot be locked: " + HresultText(hr));
  // What they wrote at the lock reaches them before the first buffer, not while buffers run.
  SimWaitForNotifications();

  const size_t frames = input.Frames();
  const size_t buffers = (frames + perBuffer - 1) / perBuffer;
  const size_t chunk = 500;  // buffers per hand-over to the real-time thread
  std::vector<float> in(chunk * perBuffer * nChannels);
  std::vector<UINT32> counts(chunk, perBuffer);
  // The buffers go straight into the output, whose whole last buffer is cut to the stream's end.
  pOutput->format = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, static_cast<WORD>(nDeviceChannels), 32, nRate);
  pOutput->bytes.resize(buffers * perBuffer * pOutput->format.nBlockAlign);
  float* out = reinterpret_cast<float*>(pOutput->bytes.data());
  for (size_t b = 0; b < buffers; b += chunk) {
    size_t n = std::min(chunk, buffers - b);
    input.CopyFloatFrames(b * perBuffer, n * perBuffer, in.data());
    graph.Process(in.data(), out + b * perBuffer * nDeviceChannels, counts.data(), n);
    if (pfnProgress != nullptr) pfnProgress(static_cast<double>(b + n) / buffers);
  }
  graph.Unlock();
  graph.Release();
  pOutput->bytes.resize(frames * pOutput->format.nBlockAlign);
  return true;
}

}  // namespace

bool RenderThroughSysFx(const tRenderStream& input, const tSettings& settings, uint32_t nDeviceChannels, uint32_t nRate,
                        tRenderStream* pOutput, std::string* pError, void (*pfnProgress)(double),
                        const tBlobSettings& blobs, const DWORD* pdwEffectSupport) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool ok = Play(input, settings, blobs, pdwEffectSupport, nDeviceChannels, nRate, pOutput, pError, pfnProgress);
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  CoUninitialize();
  return ok;
}
