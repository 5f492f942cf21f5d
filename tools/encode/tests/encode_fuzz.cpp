// Fuzz target: a WAV file's bytes through the reader and, when accepted, both encoders and the
// burst packer, as sysfx_encode runs them. Long inputs are cut to a few frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/encode/encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tWavView file;
  std::string error;
  if (!ParseWavView(std::vector<uint8_t>(data, data + size), "fuzz.wav", &file, &error)) return 0;
  file.nFrames = std::min<size_t>(file.nFrames, 3 * 1536);
  for (eEncodeFormat format : {eEncodeFormat::kAc3, eEncodeFormat::kCa}) {
    tEncodedStream stream;
    if (EncodeWav(file, format, &stream, &error)) {
      StreamBytes(stream);
      PackStreamBursts(stream, format);
    }
  }
  return 0;
}
