// The stream through Sorvik's digital-output objects in the simulated audio graph of a digital
// output: the local-effects object on the 7.1 or 5.1 stream, then the global-effects object onto
// the IEC 61937 carrier of the chosen encoder; the output is the carrier's 16-bit stereo words.
#include <algorithm>

#include "apo/sysfx/sysfx_ids.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "tools/render/render.h"

namespace {

constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{sysfx-digital-output}";
constexpr UINT32 kRate = 48000;
constexpr UINT32 kPerBuffer = kRate / 100;

bool Fail(std::string* pError, const std::string& text) {
  *pError = text;
  return false;
}

bool Play(const tRenderStream& input, const tSettings& settings, eDigitalCodec codec, tRenderStream* pOutput,
          std::string* pError, void (*pfnProgress)(double)) {
  const UINT32 nChannels = input.format.nChannels;
  if (input.format.nSamplesPerSec != kRate) return Fail(pError, "the digital output takes 48000 Hz");
  if (nChannels != 6 && nChannels != 8) {
    return Fail(pError, std::to_string(nChannels) + " channels: the digital output takes 7.1 or 5.1 (L, R, C, LFE, Ls, Rs)");
  }
  HRESULT hr = SimAddEndpoint(kEndpoint, eRender, u"Digital Output");
  // The device takes the file's layout: the objects encode 5.1 as they find it.
  WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(nChannels, kRate);
  if (SUCCEEDED(hr)) hr = SimSetEndpointBlob(kEndpoint, false, PKEY_AudioEngine_DeviceFormat, &device, sizeof device);
  if (FAILED(hr)) return Fail(pError, "cannot set up the endpoint: " + HresultText(hr));
  if (!RegisterDeliverable(u"Sorvik.dll", "Sorvik.dll", pError) || !WriteEndpointSettings(kEndpoint, settings, pError)) {
    return false;
  }
  // The settings are there before the objects: none of them reaches them as a change.
  SimWaitForNotifications();

  CSimAudioGraph graph;
  hr = graph.Create(CLSID_ZarvoSysFxDOutLFX, CLSID_ZarvoSysFxDOutGFX, kEndpoint);
  if (FAILED(hr)) return Fail(pError, "the digital-output objects cannot be created: " + HresultText(hr));
  // What the objects wrote of themselves in Initialize reaches them before the format question.
  SimWaitForNotifications();
  WAVEFORMATEXTENSIBLE carrier = CSimAudioEngine::FloatFormat(2, kRate);
  carrier.Format.wBitsPerSample = carrier.Samples.wValidBitsPerSample = 16;
  carrier.Format.nBlockAlign = 4;
  carrier.Format.nAvgBytesPerSec = kRate * 4;
  carrier.SubFormat = codec == eDigitalCodec::kAc3 ? KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL : KSDATAFORMAT_SUBTYPE_IEC61937_DTS;
  hr = graph.Lock(nChannels, nChannels, kRate, kPerBuffer, &carrier);
  if (FAILED(hr)) return Fail(pError, "the digital-output objects cannot be locked: " + HresultText(hr));
  // What they wrote at the lock reaches them before the first buffer, not while buffers run.
  SimWaitForNotifications();

  const size_t frames = input.Frames();
  const size_t buffers = (frames + kPerBuffer - 1) / kPerBuffer;
  const size_t chunk = 500;  // buffers per hand-over to the real-time thread
  // The encoder takes whole frames: silence completes the last one, and more follows until that
  // frame's burst (its whole period) has left, so no input is lost and no burst is cut off; the
  // stream ends with that period.
  const bool ac3 = codec == eDigitalCodec::kAc3;
  const size_t frameFrames = ac3 ? 1536 : 512;
  const size_t encoderFrames = (frames + frameFrames - 1) / frameFrames;
  const size_t maxExtra = 4 * (frameFrames / kPerBuffer + 1);

  std::vector<float> in(chunk * kPerBuffer * nChannels);
  std::vector<UINT32> counts(chunk, kPerBuffer);
  // The buffers go straight into the output, with room for that silence's buffers from the start.
  pOutput->format = SimWaveFormat(WAVE_FORMAT_PCM, 2, 16, kRate);
  std::vector<uint8_t>& bytes = pOutput->bytes;
  const size_t cbBuffer = kPerBuffer * pOutput->format.nBlockAlign;
  bytes.reserve((buffers + maxExtra) * cbBuffer);
  bytes.resize(buffers * cbBuffer);
  const auto words = [&bytes](size_t first) { return reinterpret_cast<uint16_t*>(bytes.data()) + first; };
  for (size_t b = 0; b < buffers; b += chunk) {
    size_t n = std::min(chunk, buffers - b);
    input.CopyFloatFrames(b * kPerBuffer, n * kPerBuffer, in.data());
    graph.Process(in.data(), words(b * kPerBuffer * 2), counts.data(), n);
    if (pfnProgress != nullptr) pfnProgress(static_cast<double>(b + n) / buffers);
  }
  for (size_t extra = 0; encoderFrames != 0; ++extra) {
    const size_t end = EndOfBurstPeriod(words(0), bytes.size() / 2, encoderFrames, codec);
    if (end != 0) {
      bytes.resize(end * 2);
      break;
    }
    if (extra == maxExtra) {
      graph.Unlock();
      graph.Release();
      return Fail(pError, "the last frame's burst did not leave the digital-output objects");
    }
    bytes.resize(bytes.size() + cbBuffer);
    graph.Process(nullptr, words(bytes.size() / 2 - kPerBuffer * 2), counts.data(), 1);
  }
  graph.Unlock();
  graph.Release();
  return true;
}

}  // namespace

// The carrier is zeros until its first burst, and bursts are whole periods apart, so the scan
// steps over each burst's period: its payload may hold the sync pair too.
size_t EndOfBurstPeriod(const uint16_t* pWords, size_t nWords, size_t nth, eDigitalCodec codec) {
  const size_t nPeriodWords = codec == eDigitalCodec::kAc3 ? 3072 : 1024;
  size_t n = 0;
  for (size_t i = 0; i + 1 < nWords;) {
    if (pWords[i] != 0xF872 || pWords[i + 1] != 0x4E1F) {
      i += 2;
      continue;
    }
    if (++n == nth) return i + nPeriodWords <= nWords ? i + nPeriodWords : 0;
    i += nPeriodWords;
  }
  return 0;
}

bool RenderThroughDigitalOutput(const tRenderStream& input, const tSettings& settings, eDigitalCodec codec,
                                tRenderStream* pOutput, std::string* pError, void (*pfnProgress)(double)) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool ok = Play(input, settings, codec, pOutput, pError, pfnProgress);
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  CoUninitialize();
  return ok;
}
