// Fuzzes the decoder's outside inputs: the configuration record (any values in its seven ints), the
// channel count and flags of a call, its frame count, and the samples, NaN and infinities among
// them. A refused call leaves the buffer as it was; an accepted one leaves every sample of its
// whole groups within -1..1 and the rest as it was.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"
#include "testing/fuzz_input.h"

using namespace sysfx;

namespace {

bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Per call: config (7 x int32), channels (u8 % 12), flags (u8: bit 0 side pair, bit 1 alternate,
// bit 2 a frame count around the limit of 1920), frames (u16: % 260, or 1915 + % 10); then the
// samples of every call, repeated to fill the buffers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  tMatrixDecoder* decoder = CreateMatrixDecoder();
  RequireFuzzProperty(decoder != nullptr);
  for (int call = 0; call < 4 && end - p >= 32; ++call) {
    tMatrixDecoderConfig config;
    std::memcpy(&config, p, sizeof config);
    p += sizeof config;
    const uint32_t channels = TakeFuzzInput<uint8_t>(p, end) % 12;
    const uint8_t flags = TakeFuzzInput<uint8_t>(p, end);
    const uint16_t count = TakeFuzzInput<uint16_t>(p, end);
    const uint32_t frames = (flags & 4) ? 1915 + count % 10 : count % 260;
    std::vector<float> buffer(static_cast<size_t>(frames) * (channels ? channels : 1));
    const size_t bytes = static_cast<size_t>(end - p);
    for (size_t i = 0; i < buffer.size(); ++i) {
      uint8_t raw[4] = {};
      for (int b = 0; b < 4 && bytes; ++b) raw[b] = p[(4 * i + b) % bytes];
      std::memcpy(&buffer[i], raw, 4);
    }
    const std::vector<float> before = buffer;
    const bool done = RunMatrixDecoder(decoder, &config, buffer.data(), frames, channels, 0, flags & 1, (flags >> 1) & 1);
    const size_t whole = done ? static_cast<size_t>(frames / 8 * 8) * channels : 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (i < whole) {
        RequireFuzzProperty(buffer[i] >= -1.0f && buffer[i] <= 1.0f);
      } else {
        RequireFuzzProperty(Same(buffer[i], before[i]));
      }
    }
  }
  FreeMatrixDecoder(decoder);
  return 0;
}
