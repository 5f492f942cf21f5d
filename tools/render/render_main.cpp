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

int Error(const std::string& text) {
  std::fprintf(stderr, "headphone_render: %s\n", text.c_str());
  return 1;
}

bool g_showProgress = false;
void ShowProgress(double fraction) {
  if (g_showProgress) std::fprintf(stderr, "\rrendering %3d%%", static_cast<int>(fraction * 100));
}

}  // namespace

int main(int argc, char** argv) {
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
      if (path != "engine" && path != "driver" && path != "apo" && path != "sysfx" && path != "digital" && path != "capture" &&
          path != "mic") {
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
  tWavAudio audio;
  std::string error;
  if (files.size() == 2) {
    // The sysfx path plays the device's rate, checked against the file there; the microphone
    // paths record at the file's own rate, mono or stereo; the digital path takes 7.1 as well.
    if (!ReadWavFile(files[0], &audio, &error, path == "sysfx" || capture, capture ? 1 : 2,
                     capture ? 2 : path == "digital" ? 8 : 6)) {
      return Error(error);
    }
  } else if (capture) {
    return Error("the " + path + " path needs a recording (a mono or stereo WAV file)");
  } else {
    audio = MakeDemoSignal();
  }
  tRenderStream input = MakeRenderStream(audio, kTailFrames);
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
  if (g_showProgress) std::fprintf(stderr, "\rrendering 100%%\n");
  if (!note.empty()) std::fprintf(stderr, "headphone_render: note: %s\n", note.c_str());

  const std::string& outPath = files.back();
  bool written;
  if (output.format.wFormatTag == WAVE_FORMAT_PCM) {
    std::vector<int16_t> samples(output.bytes.size() / 2);
    std::memcpy(samples.data(), output.bytes.data(), samples.size() * 2);
    written = WriteWavFile16(outPath, output.format.nSamplesPerSec, output.format.nChannels, samples, &error);
  } else {
    std::vector<float> samples(output.bytes.size() / 4);
    std::memcpy(samples.data(), output.bytes.data(), samples.size() * 4);
    written = WriteWavFileFloat(outPath, output.format.nSamplesPerSec, output.format.nChannels, samples, &error);
  }
  if (!written) return Error(error);
  return 0;
}
