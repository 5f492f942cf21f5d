// headphone_render [--path engine|driver|apo|sysfx|digital|capture|mic] [--device-channels N] [--rate R]
//                  [--effect-support FLAGS] [--codec ac3|ca] [--set NAME=VALUE ...] [IN.wav] OUT.wav
// Renders a WAV file (or the built-in 5.1 demo) to headphone stereo through the system's engine
// (the driver's build), through the whole driver stack on the simulated kernel, through the
// headphone processing object hosted by the audio engine, or through the system-effects objects in
// the audio engine's graph (device channels and rate chosen by the two options), or through the
// digital-output objects onto the IEC 61937 stream of the chosen encoder; or a mono or stereo
// recording through the capture endpoint's or the digital microphone's object.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/render/blocks/sysfx_settings_args.h"
#include "tools/render/harness_main.h"
#include "tools/render/render.h"

namespace {

constexpr size_t kTailFrames = 48000;  // one second for the effects' tails

int Usage() {
  std::fprintf(stderr,
               "usage: headphone_render [--path engine|driver|apo|sysfx|digital|capture|mic] [--device-channels N] [--rate R]\n"
               "                        [--effect-support FLAGS] [--codec ac3|ca]\n"
               "                        [--set NAME=VALUE ...] [IN.wav] OUT.wav\n"
               "  a blob key (sysfx path) takes hex bytes or @FILE\n");
  return 2;
}

// A progress line ends before anything else is said.
bool g_progressLineOpen = false;
void EndProgressLine() {
  if (g_progressLineOpen) std::fputc('\n', stderr);
  g_progressLineOpen = false;
}

int Error(const std::string& text) {
  EndProgressLine();
  std::fprintf(stderr, "headphone_render: %s\n", text.c_str());
  return 1;
}

// What each path takes from a file: its channel counts (bit n for n channels), in words, and
// whether 48000 Hz only (the sysfx path plays the device's rate, checked against the file there;
// the microphone paths record at the file's own rate).
struct tPathInput {
  const char* pszPath;
  uint32_t channelMask;
  const char* pszChannels;
  bool b48kOnly;
};
constexpr uint32_t kTwoToSix = 0x7Cu;
constexpr tPathInput kPathInputs[] = {
    {"engine", kTwoToSix, "2 to 6 channels", true},
    {"driver", kTwoToSix, "2 to 6 channels", true},
    {"apo", 1u << 2 | 1u << 4 | 1u << 6 | 1u << 8, "2, 4, 6 or 8 channels", true},
    {"sysfx", kTwoToSix, "2 to 6 channels", false},
    {"digital", 1u << 6 | 1u << 8, "7.1 or 5.1 (8 or 6 channels)", true},
    {"capture", 1u << 1 | 1u << 2, "mono or stereo", false},
    {"mic", 1u << 1 | 1u << 2, "mono or stereo", false},
};

const tPathInput* FindPath(const std::string& name) {
  for (const tPathInput& path : kPathInputs) {
    if (name == path.pszPath) return &path;
  }
  return nullptr;
}

bool g_showProgress = false;
void ShowProgress(double fraction) {
  if (!g_showProgress) return;
  std::fprintf(stderr, "\rrendering %3d%%", static_cast<int>(fraction * 100));
  g_progressLineOpen = true;
}

int Run(int argc, char** argv) {
  tSettings settings;
  tBlobSettings blobs;
  std::vector<std::string> files;
  std::string path = "engine";
  DWORD deviceChannels = 2, rate = 48000, effectSupport = 0;
  bool bEffectSupport = false;
  bool deviceOptions = false;
  std::string codec;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--path") {
      if (++i >= argc) return Usage();
      path = argv[i];
      if (FindPath(path) == nullptr) {
        return Error("unknown path '" + path + "' (engine, driver, apo, sysfx, digital, capture or mic)");
      }
    } else if (arg == "--codec") {
      if (++i >= argc) return Usage();
      codec = argv[i];
      if (codec != "ac3" && codec != "ca") return Error("unknown codec '" + codec + "' (ac3 or ca)");
    } else if (arg == "--device-channels" || arg == "--rate") {
      if (++i >= argc) return Usage();
      DWORD* target = arg == "--rate" ? &rate : &deviceChannels;
      if (!ParseNumber(argv[i], target) || *target == 0 || (arg == "--rate" ? *target > 384000 : *target > 8)) {
        return Error(arg + " needs " + (arg == "--rate" ? "a rate of 1 to 384000 Hz" : "1 to 8 channels") + ", got '" +
                     argv[i] + "'");
      }
      deviceOptions = true;
    } else if (arg == "--effect-support") {
      if (++i >= argc) return Usage();
      if (!ParseNumber(argv[i], &effectSupport)) return Error(std::string("--effect-support needs a 32-bit number, got '") + argv[i] + "'");
      bEffectSupport = true;
      deviceOptions = true;
    } else if (arg == "--set") {
      if (++i >= argc) return Usage();
      tSysFxSetting setting;
      std::string error;
      if (!ParseSetting(argv[i], &setting, &error)) return Error(error);
      if (setting.vt == EFFECT_KEY_BLOB) {
        blobs.push_back({setting.name, std::move(setting.blob)});
      } else {
        settings.emplace_back(FindEffectKeyByName(setting.name.c_str()), setting.dwValue);
      }
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Error("unknown option '" + arg + "'");
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || files.size() > 2) return Usage();
  if (deviceOptions && path != "sysfx") {
    return Error("--device-channels, --rate and --effect-support choose the device of the sysfx path only");
  }
  if (!blobs.empty() && path != "sysfx") return Error("blob settings (" + blobs[0].name + ") are read by the sysfx path only");
  if (!codec.empty() && path != "digital") return Error("--codec chooses the encoder of the digital path only");

  const bool capture = path == "capture" || path == "mic";
  std::string error;
  tRenderStream input;
  if (files.size() == 2) {
    tWavView file;
    if (!MapWavFile(files[0], &file, &error)) return Error(error);
    const tPathInput* takes = FindPath(path);
    if ((takes->channelMask >> file.nChannels & 1) == 0) {
      return Error(files[0] + ": " + std::to_string(file.nChannels) + " channels; the " + path + " path takes " +
                   takes->pszChannels);
    }
    if (takes->b48kOnly && file.nSampleRate != 48000) {
      return Error(files[0] + ": " + std::to_string(file.nSampleRate) + " Hz; the " + path + " path takes 48000 Hz only");
    }
    if (!file.note.empty()) std::fprintf(stderr, "headphone_render: note: %s\n", file.note.c_str());
    input = MakeRenderStream(file, kTailFrames);
  } else if (capture) {
    return Error("the " + path + " path needs a recording (a mono or stereo WAV file)");
  } else {
    input = MakeRenderStream(MakeDemoSignal(), kTailFrames);
  }
  g_showProgress = input.Frames() > 60u * 48000u;
  tRenderStream output;
  std::string note;
  const eDigitalCodec digitalCodec = codec == "ca" ? eDigitalCodec::kCa : eDigitalCodec::kAc3;
  bool rendered = capture              ? RenderThroughCapture(input, settings, path == "mic", &output, &error, ShowProgress)
                  : path == "digital"  ? RenderThroughDigitalOutput(input, settings, digitalCodec, &output, &error, ShowProgress)
                  : path == "sysfx"    ? RenderThroughSysFx(input, settings, deviceChannels, rate, &output, &error, ShowProgress, blobs,
                                                            bEffectSupport ? &effectSupport : nullptr)
                  : path == "apo"    ? RenderThroughApo(input, settings, &output, &error, ShowProgress)
                  : path == "driver" ? RenderThroughDriver(input, settings, &output, &error, ShowProgress)
                                     : RenderThroughEngine(input, settings, &output, &error, &note, ShowProgress);
  if (!rendered) return Error(error);
  if (g_showProgress) ShowProgress(1.0);
  EndProgressLine();
  if (!note.empty()) std::fprintf(stderr, "headphone_render: note: %s\n", note.c_str());

  const WAVEFORMATEX& f = output.format;
  const bool written = WriteWavBytes(files.back(), f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.wBitsPerSample,
                                     output.bytes, &error);
  if (!written) return Error(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunHarness(Run, argc, argv, Error); }
