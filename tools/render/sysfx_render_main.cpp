// sysfx_render BLOCK [--set NAME=VALUE ...] [--channels N] IN.wav OUT.wav
// Runs one system-effects signal block on a WAV file in 10 ms buffers, as a processing object
// would, with its settings decoded as the objects decode them. The output keeps the block's sample
// form: the file's own for integer blocks, 32-bit float for float blocks.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/sim.h"
#include "tools/render/blocks/sysfx_blocks.h"
#include "tools/render/blocks/sysfx_settings_args.h"
#include "tools/render/harness_main.h"
#include "tools/render/wav_file.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: sysfx_render BLOCK [--set NAME=VALUE ...] [--channels N] IN.wav OUT.wav\nblocks:\n");
  for (size_t i = 0; i < SYSFX_BLOCK_COUNT; ++i) {
    std::fprintf(stderr, "  %-16s keys: %s\n", SYSFX_BLOCKS[i].pszName, SYSFX_BLOCKS[i].pszKeys);
  }
  return 2;
}

int Error(const std::string& text) {
  std::fprintf(stderr, "sysfx_render: %s\n", text.c_str());
  return 1;
}

// The block's stream from the file: its own samples, or for a float block 32-bit float, full scale
// 1 (integer samples / 2^(bits-1)).
tSysFxStream StreamOf(const tWavView& file, bool bFloat) {
  tSysFxStream stream;
  const bool convert = bFloat && file.nFormatTag != WAVE_FORMAT_IEEE_FLOAT;
  stream.format = convert ? SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, file.nChannels, 32, file.nSampleRate)
                          : SimWaveFormat(file.nFormatTag, file.nChannels, file.nBitsPerSample, file.nSampleRate);
  if (convert) {
    stream.bytes.resize(file.nFrames * stream.format.nBlockAlign);
    DecodeWavFrames(file, 0, file.nFrames, reinterpret_cast<float*>(stream.bytes.data()));
  } else {
    stream.bytes.assign(file.pFrames, file.pFrames + file.nFrames * file.FrameBytes());
  }
  return stream;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string blockName = argv[1];
  if (blockName == "-h" || blockName == "--help") {
    Usage();
    return 0;
  }
  const tSysFxBlock* block = FindSysFxBlock(blockName);
  if (block == nullptr) return Error("unknown block '" + blockName + "' (see --help)");
  CSysFxSettings settings;
  std::vector<std::string> files;
  std::string error;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--set") {
      if (++i >= argc) return Usage();
      if (!settings.Add(argv[i], &error)) return Error(error);
    } else if (arg == "--channels") {
      if (++i >= argc) return Usage();
      DWORD n = 0;
      if (!ParseNumber(argv[i], &n) || n == 0 || n > 8) {
        return Error(std::string("--channels takes 1 to 8, got '") + argv[i] + "'");
      }
      settings.SetOutputChannels(n);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Error("unknown option '" + arg + "'");
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) return Usage();

  tSysFxStream stream;
  {
    tWavView file;
    if (!MapWavFile(files[0], &file, &error)) return Error(error);
    if (!file.note.empty()) std::fprintf(stderr, "sysfx_render: note: %s\n", file.note.c_str());
    stream = StreamOf(file, block->bFloatOnly);
  }
  if (!block->pfnRun(settings, &stream, &error)) return Error(blockName + ": " + error);
  const WAVEFORMATEX& f = stream.format;
  if (!WriteWavBytes(files[1], f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.wBitsPerSample, stream.bytes, &error)) {
    return Error(error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunHarness(Run, argc, argv, Error); }
