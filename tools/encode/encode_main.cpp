// sysfx_encode --format ac3|ca [--burst] IN.wav OUT
// Encodes a 48 kHz WAV of 6 channels (L, R, C, LFE, Ls, Rs), or 2 for AC-3, to raw frames, or
// with --burst to the IEC 61937 stream as a 16-bit stereo WAV.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "tools/encode/encode.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: sysfx_encode --format ac3|ca [--burst] IN.wav OUT\n");
  return 2;
}

int Run(int argc, char** argv) {
  std::string format, in, out;
  bool burst = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      format = argv[++i];
    } else if (std::strcmp(argv[i], "--burst") == 0) {
      burst = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "sysfx_encode: unknown option %s\n", argv[i]);
      return Usage();
    } else if (in.empty()) {
      in = argv[i];
    } else if (out.empty()) {
      out = argv[i];
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty() || (format != "ac3" && format != "ca")) return Usage();
  const eEncodeFormat f = format == "ac3" ? eEncodeFormat::kAc3 : eEncodeFormat::kCa;

  tWavView file;
  std::string error;
  tEncodedStream stream;
  if (!MapWavFile(in, &file, &error)) {
    std::fprintf(stderr, "sysfx_encode: %s\n", error.c_str());
    return 1;
  }
  if (!file.note.empty()) std::fprintf(stderr, "sysfx_encode: note: %s\n", file.note.c_str());
  if (!EncodeWav(file, f, &stream, &error)) {
    std::fprintf(stderr, "sysfx_encode: %s\n", error.c_str());
    return 1;
  }
  if (burst) {
    if (!WriteWavFile16(out, 48000, 2, PackStreamBursts(stream, f), &error)) {
      std::fprintf(stderr, "sysfx_encode: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (!WriteFileBytes(out, StreamBytes(stream), &error)) {
    std::fprintf(stderr, "sysfx_encode: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Memory that runs out anywhere ends the run with a reason and status 1, not an abort.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "sysfx_encode: out of memory\n");
    return 1;
  }
}
