// Fuzzes the preset parser: any bytes as a blob, parsed, its coefficients read, and when it parses,
// taken over by an engine that then renders a block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker.h"

using namespace sysfx;

namespace {
tVirtualSpeaker g_speaker;
float g_input[kVsBlockFrames * kVsInputs];
float g_output[kVsBlockFrames * 2];
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const tVirtualSpeakerConfig config = {0, 48000, 1};
  InitVirtualSpeaker(&g_speaker, &config);
  for (int i = 0; i < kVsBlockFrames * kVsInputs; ++i) g_input[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tPresetReader reader;
  tVirtualSpeakerPreset header;
  if (!ParseVirtualSpeakerPreset(&reader, data, size, &header)) return 0;
  float coefficients[kVsPartitionTaps];
  for (int p = 0; p < 44; ++p) ReadVirtualSpeakerCoefficients(&reader, &header, coefficients);
  if (ApplyVirtualSpeakerPreset(&g_speaker.engine, data, size)) {
    RunVirtualSpeakerBlock(&g_speaker.engine, g_input, g_output);
  }
  return 0;
}
