// Fuzz target: command records as a caller may send them. The input's first bytes choose each
// call's command, status, configuration and bit-stream words; the rest are the samples
// (any doubles: NaN, infinities, huge values).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "apo/sysfx/dsp/ac3/ac3_encoder.h"

using namespace sysfx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kCallBytes = 6;
  constexpr int kCalls = 14;
  if (size < kCallBytes * kCalls) return 0;
  std::vector<double> samples(kAc3BlockSamples * kAc3Slots, 0.0);
  const size_t sampleBytes = std::min(size - kCallBytes * kCalls, samples.size() * sizeof(double));
  std::memcpy(samples.data(), data + kCallBytes * kCalls, sampleBytes);
  auto encoder = std::make_unique<tAc3Encoder>();
  std::vector<uint16_t> output(kAc3FrameWords);
  const double* inputs[kAc3Slots];
  uint16_t strides[kAc3Slots], extra[kAc3Slots] = {};
  for (int slot = 0; slot < kAc3Slots; ++slot) {
    inputs[slot] = samples.data() + slot;
    strides[slot] = kAc3Slots;
  }
  tAc3EncoderParams params = {inputs, strides, extra, kAc3Config51, output.data(), 0, kAc3BitStreamWord};
  for (int call = 0; call < kCalls; ++call) {
    const uint8_t* c = data + kCallBytes * call;
    tAc3EncoderCommand command = {static_cast<uint16_t>(c[0] % 4 == 0 ? 0 : c[0] % 4 == 3 ? c[1] : 18),
                                  static_cast<uint16_t>(c[0] & 0x80 ? c[1] : 0), &params};
    params.wConfig = (c[0] & 0x40) ? static_cast<uint16_t>(c[2] | c[3] << 8) : kAc3Config51;
    params.wBitStream = (c[0] & 0x20) ? static_cast<uint16_t>(c[4] | c[5] << 8) : kAc3BitStreamWord;
    // A caller may clear a channel pointer at any block.
    for (int slot = 0; slot < kAc3Slots; ++slot) inputs[slot] = samples.data() + slot;
    if (c[0] & 0x10) inputs[c[5] % kAc3Slots] = nullptr;
    tAc3EncoderResult result;
    RunAc3EncoderCommand(encoder.get(), &result, &command);
    if (result.pOutput != nullptr) params.iWordOffset = result.pOutput->iFrameWords;
  }
  return 0;
}
