// Fuzz target: a WAV file's bytes through the reader and, when accepted, both encoders and the
// burst packer, as sysfx_encode runs them. Long inputs are cut to a few frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/encode/encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tWavAudio audio;
  std::string error;
  if (!ParseWavFile(std::vector<uint8_t>(data, data + size), "fuzz.wav", &audio, &error)) return 0;
  audio.samples.resize(std::min<size_t>(audio.samples.size(), 3 * 1536 * audio.nChannels));
  for (eEncodeFormat format : {eEncodeFormat::kAc3, eEncodeFormat::kCa}) {
    tEncodedStream stream;
    if (EncodeWav(audio, format, &stream, &error)) {
      StreamBytes(stream);
      PackStreamBursts(stream, format);
    }
  }
  return 0;
}
