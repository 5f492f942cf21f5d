#include <cstring>
#include <memory>

#include "effect_chain.h"
#include "render.h"

static const uint32_t kRequestPattern[] = {441, 480, 512, 1024, 333, 960, 97, 2048, 480, 1};

uint32_t RequestFrames(size_t i) { return kRequestPattern[i % (sizeof kRequestPattern / sizeof kRequestPattern[0])]; }

tRenderStream MakeRenderStream(const tWavAudio& audio, size_t tailFrames) {
  tRenderStream stream;
  WAVEFORMATEX& f = stream.format;
  bool pcm16 = !audio.pcm16.empty();
  f.wFormatTag = pcm16 ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = audio.nChannels;
  f.nSamplesPerSec = audio.nSampleRate;
  f.wBitsPerSample = pcm16 ? 16 : 32;
  f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  f.cbSize = 0;
  size_t cbAudio = pcm16 ? audio.pcm16.size() * 2 : audio.samples.size() * 4;
  stream.bytes.assign(cbAudio + tailFrames * f.nBlockAlign, 0);
  std::memcpy(stream.bytes.data(), pcm16 ? static_cast<const void*>(audio.pcm16.data()) : audio.samples.data(), cbAudio);
  return stream;
}

bool RenderThroughEngine(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput,
                         std::string* pError, void (*pfnProgress)(double)) {
  // The driver's own per-request processing, set up as at render pin creation: every effect key
  // in the driver's order, the given value or the driver's default.
  auto chain = std::make_unique<CEffectChain>();
  if (!chain->Prepare(&input.format)) {
    *pError = "the headphone engine cannot take this stream format";
    return false;
  }
  for (const PROPERTYKEY* key : PIN_CREATE_SETTINGS) chain->ApplySetting(*key, SettingValue(settings, *key));

  std::vector<uint8_t> buffer = input.bytes;  // processed in place, as the driver does
  const uint32_t cbFrame = input.format.nBlockAlign;
  const size_t frames = input.Frames();
  *pOutput = StereoStreamOf(input.format);
  pOutput->bytes.reserve(frames * pOutput->format.nBlockAlign);
  size_t done = 0;
  for (size_t request = 0; done < frames; ++request) {
    size_t n = RequestFrames(request);
    if (n > frames - done) n = frames - done;
    uint8_t* data = buffer.data() + done * cbFrame;
    uint32_t cbOut = chain->ProcessInPlace(data, static_cast<uint32_t>(n * cbFrame));
    pOutput->bytes.insert(pOutput->bytes.end(), data, data + cbOut);
    done += n;
    if (pfnProgress != nullptr && request % 256 == 0) pfnProgress(static_cast<double>(done) / frames);
  }
  return true;
}

DWORD SettingValue(const tSettings& settings, const PROPERTYKEY& key) {
  DWORD value = FindEffectKey(key)->dwDriverDefault;
  for (const auto& [setting, setValue] : settings) {
    if (*setting->pKey == key) value = setValue;
  }
  return value;
}

tRenderStream StereoStreamOf(const WAVEFORMATEX& input) {
  tRenderStream stream;
  stream.format = input;
  stream.format.wFormatTag = input.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  stream.format.nChannels = 2;
  stream.format.nBlockAlign = static_cast<WORD>(2 * input.wBitsPerSample / 8);
  stream.format.nAvgBytesPerSec = stream.format.nBlockAlign * input.nSamplesPerSec;
  stream.format.cbSize = 0;
  return stream;
}
