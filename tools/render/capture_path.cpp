// The microphone paths: a recording through one of Sorvik's capture objects (the capture
// endpoint's local effects, or the digital microphone's) in the simulated audio graph of the
// headset's capture endpoint, the settings in that endpoint's effects store.
#include "apo/sysfx/sysfx_ids.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "tools/render/render.h"

namespace {

constexpr const char16_t* kEndpoint = u"{0.0.1.00000000}.{sysfx-headset-microphone}";
constexpr const char16_t* kInstancePath = u"USB\\VID_1B7E&PID_2707&MI_00\\7&2A3B4C5D&0&0000";
constexpr DWORD kFormFactorHeadset = 5;

bool Fail(std::string* pError, const std::string& text) {
  *pError = text;
  return false;
}

bool Record(const tRenderStream& input, const tSettings& settings, bool bMicrophone, tRenderStream* pOutput,
            std::string* pError, void (*pfnProgress)(double)) {
  const UINT32 nChannels = input.format.nChannels;
  const UINT32 nRate = input.format.nSamplesPerSec;
  if (nChannels < 1 || nChannels > 2) return Fail(pError, "the microphone paths take mono or stereo");
  HRESULT hr = SimAddEndpoint(kEndpoint, eCapture, u"Headset Microphone");
  WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(nChannels, nRate);
  if (SUCCEEDED(hr)) hr = SimSetEndpointBlob(kEndpoint, false, PKEY_AudioEngine_DeviceFormat, &device, sizeof device);
  if (SUCCEEDED(hr)) hr = SimSetEndpointDword(kEndpoint, false, PKEY_AudioEndpoint_FormFactor, kFormFactorHeadset);
  if (SUCCEEDED(hr)) hr = SimSetEndpointString(kEndpoint, false, PKEY_Endpoint_DeviceInstancePath, kInstancePath);
  if (FAILED(hr)) return Fail(pError, "cannot set up the endpoint: " + HresultText(hr));
  if (!RegisterDeliverable(u"Sorvik.dll", "Sorvik.dll", pError) || !WriteEndpointSettings(kEndpoint, settings, pError)) {
    return false;
  }
  // The settings are there before the object: none of them reaches it as a change.
  SimWaitForNotifications();

  CSimAudioGraph graph;
  hr = graph.Create(bMicrophone ? CLSID_ZarvoSysFxDMICLFX : CLSID_ZarvoSysFxRecLFX, GUID_NULL, kEndpoint);
  if (FAILED(hr)) return Fail(pError, "the capture object cannot be created: " + HresultText(hr));
  // What the object wrote of itself in Initialize reaches it before the lock.
  SimWaitForNotifications();
  const UINT32 perBuffer = nRate / 100 != 0 ? nRate / 100 : 1;
  hr = graph.Lock(nChannels, nChannels, nRate, perBuffer);
  if (FAILED(hr)) return Fail(pError, "the capture object cannot be locked at " + std::to_string(nRate) + " Hz: " + HresultText(hr));
  // What it wrote at the lock reaches it before the first buffer, not while buffers run.
  SimWaitForNotifications();

  const size_t frames = input.Frames();
  const size_t buffers = (frames + perBuffer - 1) / perBuffer;
  const size_t chunk = 500;  // buffers per hand-over to the real-time thread
  std::vector<UINT32> counts(chunk, perBuffer);
  std::vector<float> block(chunk * perBuffer * nChannels);  // processed in place
  pOutput->format = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, static_cast<WORD>(nChannels), 32, nRate);
  pOutput->bytes.reserve(frames * pOutput->format.nBlockAlign);
  for (size_t b = 0; b < buffers; b += chunk) {
    const size_t n = std::min(chunk, buffers - b);
    input.CopyFloatFrames(b * perBuffer, n * perBuffer, block.data());
    graph.Process(block.data(), block.data(), counts.data(), n);
    const size_t cbKept = std::min(n * perBuffer, frames - b * perBuffer) * pOutput->format.nBlockAlign;
    const uint8_t* kept = reinterpret_cast<const uint8_t*>(block.data());
    pOutput->bytes.insert(pOutput->bytes.end(), kept, kept + cbKept);
    if (pfnProgress != nullptr) pfnProgress(static_cast<double>(b + n) / buffers);
  }
  graph.Unlock();
  graph.Release();
  return true;
}

}  // namespace

bool RenderThroughCapture(const tRenderStream& input, const tSettings& settings, bool bMicrophone, tRenderStream* pOutput,
                          std::string* pError, void (*pfnProgress)(double)) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool ok = Record(input, settings, bMicrophone, pOutput, pError, pfnProgress);
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  CoUninitialize();
  return ok;
}
