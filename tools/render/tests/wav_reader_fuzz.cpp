// The render harness's WAV reader on any bytes, then the stream it builds from what it accepts:
// a file is refused with one line naming what is wrong, or read as far as it goes, with one line
// saying so when its data chunk claims more.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tWavView file;
  std::string error;
  if (!ParseWavView(std::vector<uint8_t>(data, data + size), "in.wav", &file, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  if (file.nFrames == 0 || file.note.find('\n') != std::string::npos) __builtin_trap();
  const tRenderStream stream = MakeRenderStream(file, 16);
  if (stream.Frames() != file.nFrames + 16) __builtin_trap();
  // Every frame read as a path reads it, in its own form and as float, the tail as silence: the
  // sanitizers see any read past the file's bytes.
  std::vector<uint8_t> frames(stream.Frames() * stream.format.nBlockAlign);
  std::vector<float> samples(stream.Frames() * file.nChannels);
  stream.CopyFrames(0, stream.Frames(), frames.data());
  stream.CopyFloatFrames(0, stream.Frames(), samples.data());
  for (size_t i = file.nFrames * file.nChannels; i < samples.size(); ++i) {
    if (samples[i] != 0.0f) __builtin_trap();
  }
  return 0;
}
