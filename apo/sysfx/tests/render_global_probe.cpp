// The render global-effects object on a speakers endpoint, for the reference test.
//
// Its impulse response: a speaker-equaliser table in the driver's class key, the high-pass keys
// and biquad coefficient values under rate keys, an impulse of 0.5 on both channels, the output
// printed as "left right" lines.
//   render_global_probe RATE FRAMES HIGHPASS_HZ LEFT_ITEMS RIGHT_ITEMS [KEYRATE=HEX ...]
//   items: "enable,type,freq,width,gain;..." or "-"; HIGHPASS_HZ 0 leaves the high-pass off.
//
// Its up-mix: interleaved float frames from stdin through a device of CHANNELS channels with the
// matrix key, in buffers of the listed frame counts taken in turn, the output frames to stdout;
// exit status 3 when the real-time thread allocated, locked or touched a file.
//   render_global_probe upmix RATE CHANNELS MATRIX_KEY FRAMES[,FRAMES...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <setupapi.h>
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "apo/sysfx/sysfx_ids.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "platform/hid/sim.h"
#include "platform/registry/registry.h"

namespace {

constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{probe}\\\\?\\USB#VID_1B7E&PID_2707&MI_00";
constexpr const char16_t* kDriverCaps =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0004\\GlobalSettings\\DriverCaps";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void SetDword(const std::string& name, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverCaps, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Writes one channel's items into the class key as the driver's installation leaves them.
void WriteTable(const char* side, const std::string& items) {
  int count = 0;
  if (items != "-") {
    size_t at = 0;
    while (at <= items.size()) {
      const size_t end = items.find(';', at);
      const std::string item = items.substr(at, end == std::string::npos ? std::string::npos : end - at);
      int v[5] = {0, 0, 0, 0, 0};
      std::sscanf(item.c_str(), "%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
      const char* fields[5] = {"bEnable", "iType", "iCerterFreq", "iBandWidth", "iGainDB"};
      for (int f = 0; f < 5; ++f) {
        SetDword("EQ_" + std::string(side) + "_" + std::to_string(count) + "_" + fields[f], static_cast<DWORD>(v[f]));
      }
      ++count;
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  SetDword("EQ_" + std::string(side) + "_iItemCount", static_cast<DWORD>(count));
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A speakers device of the given format, with no headphones plugged and no capability flags.
bool AddSpeakers(UINT32 rate, UINT32 channels) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SimSetLibraryPath(u"Halvex.dll", "");
  if (FAILED(SimRegisterServer(u"Sorvik.dll")) || FAILED(SimAddEndpoint(kEndpoint, eRender, u"Speakers"))) return false;
  WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(channels, rate);
  SimSetEndpointBlob(kEndpoint, false, PKEY_AudioEngine_DeviceFormat, &device, sizeof device);
  SimSetEndpointDword(kEndpoint, false, PKEY_AudioEndpoint_FormFactor, 1);
  return true;
}

void RemoveSpeakers() {
  SimRemoveAllEndpoints();
  CoUninitialize();
}

int RunUpmix(UINT32 rate, UINT32 channels, DWORD key, const std::string& sizes) {
  std::vector<UINT32> sizeList;
  std::stringstream list(sizes);
  for (std::string item; std::getline(list, item, ',');) sizeList.push_back(static_cast<UINT32>(std::stoul(item)));
  if (channels == 0 || sizeList.empty() || std::find(sizeList.begin(), sizeList.end(), 0u) != sizeList.end()) return 2;
  std::vector<float> in;
  float block[4096];
  for (size_t n; (n = std::fread(block, sizeof(float), std::size(block), stdin)) > 0;) in.insert(in.end(), block, block + n);
  const size_t total = in.size() / channels;
  std::vector<UINT32> frames;
  UINT32 nMax = 0;
  for (size_t done = 0, i = 0; done < total; done += frames.back(), ++i) {
    frames.push_back(static_cast<UINT32>(std::min<size_t>(sizeList[i % sizeList.size()], total - done)));
    nMax = std::max(nMax, frames.back());
  }
  if (!AddSpeakers(rate, channels)) return 1;
  SimSetEndpointDword(kEndpoint, true, PKEY_MatrixDecoder_Config, key);
  SimWaitForNotifications();
  int result = 1;
  {
    CSimAudioEngine engine;
    if (SUCCEEDED(engine.Create(CLSID_ZarvoSysFxGFX, kEndpoint)) && SUCCEEDED(engine.Lock(channels, channels, rate, nMax))) {
      std::vector<float> out(in.size());
      engine.ProcessFrames(in.data(), out.data(), frames.data(), frames.size());
      std::fwrite(out.data(), sizeof(float), out.size(), stdout);
      engine.Unlock();
      const tThreadCounts counts = engine.RealTimeCounts();
      result = counts.nAllocations + counts.nLocks + counts.nFileOperations == 0 ? 0 : 3;
      if (result != 0) std::fprintf(stderr, "allocations, locks or file work on the real-time thread\n");
    }
    engine.Release();
  }
  RemoveSpeakers();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "upmix") {
    return RunUpmix(static_cast<UINT32>(std::atoi(argv[2])), static_cast<UINT32>(std::atoi(argv[3])),
                    static_cast<DWORD>(std::stoul(argv[4], nullptr, 0)), argv[5]);
  }
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s RATE FRAMES HIGHPASS_HZ LEFT_ITEMS RIGHT_ITEMS [KEYRATE=HEX ...]\n", argv[0]);
    std::fprintf(stderr, "       %s upmix RATE CHANNELS MATRIX_KEY FRAMES[,FRAMES...]\n", argv[0]);
    return 2;
  }
  const UINT32 rate = static_cast<UINT32>(std::atoi(argv[1]));
  const size_t frames = static_cast<size_t>(std::atol(argv[2]));
  const DWORD highPass = static_cast<DWORD>(std::atoi(argv[3]));
  if (!AddSpeakers(rate, 2)) return 1;
  SimAddDeviceInterface(KSCATEGORY_AUDIO,
                        u"\\\\?\\usb#vid_1b7e&pid_2707&mi_00#6&2c3d1a&0&0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global",
                        u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0004");
  WriteTable("L", argv[4]);
  WriteTable("R", argv[5]);
  SimSetEndpointDword(kEndpoint, true, PKEY_SysFx_GfxValue0, highPass != 0 ? 1 : 0);
  SimSetEndpointDword(kEndpoint, true, PKEY_SysFx_GfxValue1, highPass);
  SimSetEndpointDword(kEndpoint, true, PKEY_SysFx_GfxOption, argc > 6 ? 1 : 0);
  for (int i = 6; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    const std::vector<uint8_t> blob = FromHex(arg.substr(eq + 1));
    SimSetEndpointBlob(kEndpoint, true, sysfx::BiquadCoefficientKey(static_cast<uint32_t>(std::atol(arg.c_str()))),
                       blob.data(), blob.size());
  }
  SimWaitForNotifications();
  int result = 1;
  {
    CSimAudioEngine engine;
    if (SUCCEEDED(engine.Create(CLSID_ZarvoSysFxGFX, kEndpoint)) && SUCCEEDED(engine.Lock(2, 2, rate))) {
      const size_t n = engine.FramesPerBuffer();
      const size_t buffers = (frames + n - 1) / n;
      std::vector<float> in(2 * n * buffers, 0.0f), out(in.size());
      in[0] = in[1] = 0.5f;
      engine.Process(in.data(), out.data(), buffers);
      for (size_t f = 0; f < frames; ++f) std::printf("%.9g %.9g\n", out[2 * f], out[2 * f + 1]);
      engine.Unlock();
      result = 0;
    }
    engine.Release();
  }
  RemoveSpeakers();
  return result;
}
