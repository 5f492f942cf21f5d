// The render harness's WAV reader on any bytes, in memory and through a pipe, then the stream it
// builds from what it accepts: a file is refused with one line naming what is wrong, or read as far
// as it goes, with one line saying so when its data chunk claims more.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/render/render.h"

namespace {

// A reason or a note of the file at path as the in-memory reader names the file.
std::string Renamed(std::string text, const std::string& path) {
  for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "in.wav");
  return text;
}

// The same bytes through a pipe, as a harness reads /dev/stdin: the reader stops where the data
// chunk ends and reads nothing it would not use, so it must come to what the bytes in memory give.
void ReadThroughPipe(const uint8_t* data, size_t size, const tWavView& file, const std::string& error) {
  int ends[2];
  if (size > 65536 || pipe2(ends, O_CLOEXEC) != 0) return;  // what a pipe holds before it is read
  const bool written = size == 0 || write(ends[1], data, size) == static_cast<ssize_t>(size);
  close(ends[1]);
  const std::string path = "/dev/fd/" + std::to_string(ends[0]);
  tWavView piped;
  std::string pipedError;
  const bool ok = written && MapWavFile(path, &piped, &pipedError);
  close(ends[0]);
  if (!written) return;
  if (ok != error.empty() || (!ok && Renamed(pipedError, path) != error)) __builtin_trap();
  if (ok && (piped.nFrames != file.nFrames || Renamed(piped.note, path) != file.note ||
             std::memcmp(piped.pFrames, file.pFrames, file.nFrames * file.FrameBytes()) != 0)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tWavView file;
  std::string error;
  if (!ParseWavView(std::vector<uint8_t>(data, data + size), "in.wav", &file, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
    ReadThroughPipe(data, size, file, error);
    return 0;
  }
  ReadThroughPipe(data, size, file, error);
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
