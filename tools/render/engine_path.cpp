#include <cstring>
#include <memory>

#include "driver/parameter_store.h"
#include "driver/pool_hooks.h"
#include "driver/render_path.h"
#include "platform/base/sim.h"
#include "tools/render/render.h"

static const uint32_t kRequestPattern[] = {441, 480, 512, 1024, 333, 960, 97, 2048, 480, 1};

uint32_t RequestFrames(size_t i) { return kRequestPattern[i % (sizeof kRequestPattern / sizeof kRequestPattern[0])]; }

tRenderStream MakeRenderStream(const tWavAudio& audio, size_t tailFrames) {
  tRenderStream stream;
  const bool pcm16 = audio.nBitsPerSample == 16 && !audio.bFloat;
  stream.format = SimWaveFormat(pcm16 ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT, audio.nChannels, pcm16 ? 16 : 32,
                                audio.nSampleRate);
  size_t cbAudio = pcm16 ? audio.pcm16.size() * 2 : audio.samples.size() * 4;
  stream.bytes.assign(cbAudio + tailFrames * stream.format.nBlockAlign, 0);
  // No audio: an empty vector's data may be null, which memcpy must not be given even for 0 bytes.
  if (cbAudio != 0) {
    std::memcpy(stream.bytes.data(), pcm16 ? static_cast<const void*>(audio.pcm16.data()) : audio.samples.data(), cbAudio);
  }
  return stream;
}

bool RenderThroughEngine(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput,
                         std::string* pError, std::string* pNote, void (*pfnProgress)(double)) {
  BindPoolToEngine();  // as DriverEntry does
  auto path = std::make_unique<CRenderPath>();
  if (!path->InitEngine(&input.format)) {
    *pError = "the headphone engine cannot take this stream format";
    return false;
  }
  // As the driver does at render pin creation: every effect key in its order, stored value or default.
  for (const PROPERTYKEY* key : PIN_CREATE_EFFECT_KEYS) {
    const tEffectKeyInfo* info = FindEffectKey(*key);
    DWORD value = info->dwDriverDefault;
    for (const auto& [setting, setValue] : settings) {
      if (setting == info) value = setValue;
    }
    path->ApplyParam(*key, value);
  }
  *pOutput = StereoStreamOf(input.format);
  path->PreparePostStages(&pOutput->format);
  if (path->eqParams.bEnable != 0 && !path->IsEqualizerUsable() && pNote != nullptr) {
    *pNote = "the graphic equaliser works on 16-bit streams only (all the driver is given); this " +
             std::to_string(input.format.wBitsPerSample) + "-bit stream is rendered without it";
  }

  std::vector<uint8_t> buffer = input.bytes;  // processed in place, as the driver does
  const uint32_t cbFrame = input.format.nBlockAlign;
  const size_t frames = input.Frames();
  pOutput->bytes.reserve(frames * pOutput->format.nBlockAlign);
  size_t done = 0;
  for (size_t request = 0; done < frames; ++request) {
    size_t n = RequestFrames(request);
    if (n > frames - done) n = frames - done;
    uint8_t* data = buffer.data() + done * cbFrame;
    uint32_t cbOut = path->ProcessWriteData(data, static_cast<uint32_t>(n * cbFrame));
    pOutput->bytes.insert(pOutput->bytes.end(), data, data + cbOut);
    done += n;
    if (pfnProgress != nullptr && request % 256 == 0) pfnProgress(static_cast<double>(done) / frames);
  }
  return true;
}

tRenderStream StereoStreamOf(const WAVEFORMATEX& input) {
  tRenderStream stream;
  stream.format = SimWaveFormat(input.wFormatTag, 2, input.wBitsPerSample, input.nSamplesPerSec);
  return stream;
}
