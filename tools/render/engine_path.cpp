#include <algorithm>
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
  const size_t cbAudio = pcm16 ? audio.pcm16.size() * 2 : audio.samples.size() * 4;
  stream.bytes.resize(cbAudio);
  // No audio: an empty vector's data may be null, which memcpy must not be given even for 0 bytes.
  if (cbAudio != 0) {
    std::memcpy(stream.bytes.data(), pcm16 ? static_cast<const void*>(audio.pcm16.data()) : audio.samples.data(), cbAudio);
  }
  stream.nTailFrames = tailFrames;
  return stream;
}

tRenderStream MakeRenderStream(const tWavView& file, size_t tailFrames) {
  tRenderStream stream;
  const bool pcm16 = file.nBitsPerSample == 16 && file.nFormatTag == WAVE_FORMAT_PCM;
  stream.format = SimWaveFormat(pcm16 ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT, file.nChannels, pcm16 ? 16 : 32,
                                file.nSampleRate);
  stream.file = file;
  stream.nTailFrames = tailFrames;
  return stream;
}

const uint8_t* tRenderStream::HeldFrames(size_t first, size_t n, size_t* pnHave) const {
  const bool fromFile = file.nFrames != 0;
  const size_t held = fromFile ? file.nFrames : bytes.size() / format.nBlockAlign;
  *pnHave = first < held ? std::min(n, held - first) : 0;
  return *pnHave != 0 ? (fromFile ? file.pFrames + first * file.FrameBytes() : bytes.data() + first * format.nBlockAlign)
                      : nullptr;
}

void tRenderStream::CopyFrames(size_t first, size_t n, uint8_t* pDst) const {
  if (file.nFrames != 0 && format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    DecodeWavFrames(file, first, n, reinterpret_cast<float*>(pDst));
    return;
  }
  size_t have = 0;
  const uint8_t* held = HeldFrames(first, n, &have);
  const size_t cbFrame = format.nBlockAlign;
  if (have != 0) std::memcpy(pDst, held, have * cbFrame);
  std::memset(pDst + have * cbFrame, 0, (n - have) * cbFrame);
}

void tRenderStream::CopyFloatFrames(size_t first, size_t n, float* pDst) const {
  if (format.wFormatTag != WAVE_FORMAT_PCM) {
    CopyFrames(first, n, reinterpret_cast<uint8_t*>(pDst));
    return;
  }
  size_t have = 0;
  const uint8_t* held = HeldFrames(first, n, &have);
  const size_t count = have * format.nChannels;
  // 16-bit samples scaled as the driver's engine reads them.
  for (size_t i = 0; i < count; ++i) {
    int16_t sample;
    std::memcpy(&sample, held + 2 * i, 2);
    pDst[i] = static_cast<float>(sample) * (1.0f / 32767.0f);
  }
  std::fill(pDst + count, pDst + n * format.nChannels, 0.0f);
}

bool RenderThroughEngine(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput,
                         std::string* pError, std::string* pNote, void (*pfnProgress)(double)) {
  BindPoolToEngine();  // as DriverEntry does
  auto path = std::make_unique<CRenderPath>();
  if (!path->InitEngine(&input.format)) {
    // The engine keeps no sample form for a format it cannot serve; with one, what failed is a
    // buffer or a filter state it could not get.
    *pError = path->engine.Form() == orvix::kFormUnsupported ? "the headphone engine cannot take this stream format"
                                                             : "out of memory";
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
  // The driver plays on without a stage it cannot build; a render that leaves one out is not the
  // render asked for.
  if (path->PreparePostStages(&pOutput->format) == STATUS_INSUFFICIENT_RESOURCES) {
    *pError = "out of memory";
    return false;
  }
  if (path->eqParams.bEnable != 0 && !path->IsEqualizerUsable() && pNote != nullptr) {
    *pNote = "the graphic equaliser works on 16-bit streams only (all the driver is given); this " +
             std::to_string(input.format.wBitsPerSample) + "-bit stream is rendered without it";
  }

  const uint32_t cbFrame = input.format.nBlockAlign;
  const size_t frames = input.Frames();
  pOutput->bytes.reserve(frames * pOutput->format.nBlockAlign);
  std::vector<uint8_t> buffer;  // each request's data, processed in place as the driver does
  size_t done = 0;
  for (size_t request = 0; done < frames; ++request) {
    size_t n = RequestFrames(request);
    if (n > frames - done) n = frames - done;
    buffer.resize(n * cbFrame);
    input.CopyFrames(done, n, buffer.data());
    uint8_t* data = buffer.data();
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
