// The render harness's WAV reader on any bytes, then the stream it builds from what it accepts:
// a file is refused with one line naming what is wrong, or read as far as it goes, with one line
// saying so when its data chunk claims more.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  tWavAudio audio;
  std::string error;
  if (!ParseWavFile(bytes, "in.wav", &audio, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  if (audio.Frames() == 0 || audio.samples.size() != audio.Frames() * audio.nChannels) __builtin_trap();
  if (audio.note.find('\n') != std::string::npos) __builtin_trap();
  if (!audio.pcm16.empty() && audio.pcm16.size() != audio.samples.size()) __builtin_trap();
  const tRenderStream stream = MakeRenderStream(audio, 16);
  if (stream.Frames() != audio.Frames() + 16) __builtin_trap();
  return 0;
}
