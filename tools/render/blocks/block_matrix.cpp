// matrix: the matrix up-mix decoder on the first pair of a float stream widened to --channels
// channels (4, 5, 6 or 8; the file's own count when it is one of those, else 6), configured by
// PKEY_MatrixDecoder_Config as the render global object decodes it (rate index from the stream's
// rate, layout from the channel count); when the key is given, it must have bit 31. Whole groups of
// 8 frames go to the decoder; the last frames of the file are decoded in a group padded with silence.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "tools/render/blocks/sysfx_blocks.h"

namespace {

bool DecoderChannels(uint32_t n) { return n == 4 || n == 5 || n == 6 || n == 8; }

// The stream with its channels first in each frame of `channels` and the others silent.
void Widen(tSysFxStream* s, uint32_t channels) {
  const uint32_t from = s->format.nChannels, frames = s->Frames();
  if (from == channels) return;
  std::vector<uint8_t> wide(static_cast<size_t>(frames) * channels * sizeof(float), 0);
  for (uint32_t i = 0; i < frames; ++i) {
    std::memcpy(wide.data() + static_cast<size_t>(i) * channels * sizeof(float),
                s->bytes.data() + static_cast<size_t>(i) * s->format.nBlockAlign, s->format.nBlockAlign);
  }
  s->bytes.swap(wide);
  s->format.nChannels = static_cast<WORD>(channels);
  s->format.nBlockAlign = static_cast<WORD>(channels * sizeof(float));
  s->format.nAvgBytesPerSec = s->format.nSamplesPerSec * s->format.nBlockAlign;
}

}  // namespace

bool RunMatrixBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  const uint32_t given = settings.OutputChannels(), own = s->format.nChannels;
  const uint32_t channels = given != 0 ? given : (DecoderChannels(own) ? own : 6);
  if (!DecoderChannels(channels)) {
    *pError = "--channels takes 4, 5, 6 or 8";
    return false;
  }
  if (own > channels) {
    *pError = "the file has " + std::to_string(own) + " channels, more than the " + std::to_string(channels) +
              " to decode into";
    return false;
  }
  Widen(s, channels);
  const uint32_t rate = s->format.nSamplesPerSec;
  DWORD value;
  sysfx::tMatrixDecoderSetting setting = sysfx::DefaultMatrixDecoderSetting(sysfx::kRenderGfx, rate, channels);
  if (settings.Value("PKEY_MatrixDecoder_Config", &value)) {
    setting = sysfx::DecodeMatrixDecoderConfig(value, sysfx::kRenderGfx, rate, channels);
    if (setting.bEnable == 0) return true;
  }
  std::unique_ptr<sysfx::tMatrixDecoder, void (*)(sysfx::tMatrixDecoder*)> decoder(sysfx::CreateMatrixDecoder(),
                                                                                  sysfx::FreeMatrixDecoder);
  if (decoder == nullptr) {
    *pError = "the decoder could not be had";
    return false;
  }
  // 10 ms buffers as whole groups, as an owner queues them.
  const uint32_t group = sysfx::kMatrixGroupFrames;
  const uint32_t step = std::clamp(s->BufferFrames() / group * group, group, sysfx::kMatrixDecoderMaxFrames);
  const uint32_t frames = s->Frames(), whole = frames / group * group;
  float* x = reinterpret_cast<float*>(s->bytes.data());
  for (uint32_t start = 0; start < whole; start += step) {
    sysfx::RunMatrixDecoder(decoder.get(), &setting.config, x + static_cast<size_t>(start) * channels,
                            std::min(step, whole - start), channels, 0, 0, 0);
  }
  if (whole < frames) {
    std::vector<float> last(static_cast<size_t>(group) * channels, 0.0f);
    const size_t tail = static_cast<size_t>(frames - whole) * channels;
    std::copy_n(x + static_cast<size_t>(whole) * channels, tail, last.begin());
    sysfx::RunMatrixDecoder(decoder.get(), &setting.config, last.data(), group, channels, 0, 0, 0);
    std::copy_n(last.begin(), tail, x + static_cast<size_t>(whole) * channels);
  }
  return true;
}
