// The render harness's WAV reader on any bytes, in memory and as they come, then the stream it
// builds from what it accepts: a file is refused with one line naming what is wrong, or read as far
// as it goes, with one line saying so when its data chunk claims more.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/render/render.h"

namespace {

// The same bytes as a harness reads /dev/stdin, arriving in pieces of 1, 2, 3, ... bytes, each sent
// once the reader has taken the last (so the reads fall the same way every run; the reader takes a
// piece in parts where it wants fewer bytes, as from a pipe): the reader walks the chunks as they
// come and stops where the data chunk ends, and must come to what the bytes in memory give.
void ReadInPieces(const uint8_t* data, size_t size, const tWavView& file, const std::string& error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  std::thread writer([&] {
    for (size_t at = 0, piece = 1; at < size; at += piece, ++piece) {
      if (send(ends[1], data + at, std::min(piece, size - at), MSG_NOSIGNAL) < 0) break;  // the reader stopped
      // Taken whole, or dropped when the reader closes its end.
      for (int queued = 1; ioctl(ends[1], SIOCOUTQ, &queued) == 0 && queued > 0;) std::this_thread::yield();
    }
    shutdown(ends[1], SHUT_WR);
  });
  tWavView piped;
  std::string pipedError;
  const bool ok = ReadWavStream(ends[0], "in.wav", &piped, &pipedError);
  close(ends[0]);
  writer.join();
  close(ends[1]);
  if (ok != error.empty() || pipedError != error) __builtin_trap();
  if (ok && (piped.nFrames != file.nFrames || piped.note != file.note ||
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
    ReadInPieces(data, size, file, error);
    return 0;
  }
  ReadInPieces(data, size, file, error);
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
