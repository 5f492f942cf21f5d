// sysfx_encode --format ac3|ca [--burst] IN.wav OUT
// Encodes a 48 kHz WAV of 6 channels (L, R, C, LFE, Ls, Rs), or 2 for AC-3, to raw frames, or
// with --burst to the IEC 61937 stream as a 16-bit stereo WAV.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/encode/encode.h"
#include "tools/render/harness_main.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: sysfx_encode --format ac3|ca [--burst] IN.wav OUT\n");
  return 2;
}

int Error(const std::string& text) {
  std::fprintf(stderr, "sysfx_encode: %s\n", text.c_str());
  return 1;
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
  if (!MapWavFile(in, &file, &error)) return Error(error);
  if (!file.note.empty()) std::fprintf(stderr, "sysfx_encode: note: %s\n", file.note.c_str());
  if (!EncodeWav(file, f, &stream, &error)) return Error(error);
  const bool written = burst ? WriteWavFile16(out, 48000, 2, PackStreamBursts(stream, f), &error)
                            : WriteFileBytes(out, StreamBytes(stream), &error);
  return written ? 0 : Error(error);
}

}  // namespace

int main(int argc, char** argv) { return RunHarness(Run, argc, argv, Error); }
