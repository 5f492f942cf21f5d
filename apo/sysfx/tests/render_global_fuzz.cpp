// The render global-effects object on whatever the outside hands it: the speaker-equaliser values
// of the driver's class key, the device format's mask and the physical speakers, the capability
// answer, the setting keys and the biquad value of the rate, any lock and any buffer sizes, and
// samples that include NaN, infinities and huge values. Afterwards clean audio must come out finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <setupapi.h>
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "apo/sysfx/sysfx_objects.h"
#include "testing/test_doubles.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/com/atl.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "platform/com/sim.h"
#include "platform/hid/sim.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"
#include "testing/fuzz_input.h"

namespace {

// The endpoint id every run adds, describes and hosts the object on.
constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{fuzz}\\\\?\\USB#VID_1B7E&PID_2707";
// Registry path under HKEY_LOCAL_MACHINE where SetDword writes the speaker-equaliser table;
// RegCreateKeyExW makes it on each write if it is missing.
constexpr const char16_t* kDriverCaps =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0004\\GlobalSettings\\DriverCaps";

// Mostly ordinary samples, sometimes the values streams must survive.
float Sample(CFuzzInput& in) {
  // One input byte per sample: bytes 0xF0 to 0xF3 give NaN, +infinity, -infinity and 1e30, and any
  // other byte b gives (b - 120) / 100, so 0 gives -1.2, 120 gives 0 and 255 gives 1.35.
  const uint8_t b = in.Byte();
  switch (b) {
    case 0xF0: return NAN;
    case 0xF1: return INFINITY;
    case 0xF2: return -INFINITY;
    case 0xF3: return 1e30f;
    default: return (static_cast<int>(b) - 120) / 100.0f;
  }
}

// Built on the first call and shared by every run afterwards, since it is a function-local static.
CAtlDllModule* Module() {
  static CAtlDllModule module(nullptr, 0, nullptr, 0, GUID_NULL, 0, reinterpret_cast<const void*>(&Module));
  return &module;
}

void SetDword(const std::u16string& name, DWORD value) {
  HKEY key = nullptr;
  // When the key cannot be opened or created, the value is skipped without any report.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverCaps, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Widens byte by byte, so only ASCII text keeps its meaning; every name built here is ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void WriteTable(CFuzzInput& in, const char* side) {
  // The item count (0 to 15) and the number of rows written (0 to 12) come from separate bytes, so
  // the count can name rows that are missing or leave written rows uncounted.
  SetDword(Wide(std::string("EQ_") + side + "_iItemCount"), in.Byte() % 16);
  const char* fields[5] = {"bEnable", "iType", "iCerterFreq", "iBandWidth", "iGainDB"};
  for (int k = in.Byte() % 13; k-- > 0;) {
    for (const char* field : fields) SetDword(Wide(std::string("EQ_") + side + "_" + std::to_string(k) + "_" + field), in.Dword());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process: it starts COM, maps the library name to the test module, loads it and
  // keeps its state block for every later input.
  static tTestLibraryState* halvex = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SimSetLibraryPath(u"Halvex.dll", TEST_HALVEX_MODULE);
    HMODULE module = LoadLibraryW(u"Halvex.dll");
    return reinterpret_cast<PFN_TEST_LIBRARY_STATE>(GetProcAddress(module, "TestLibraryState"))();
  }();
  static const UINT32 kRates[] = {48000, 44100, 32000, 88200, 96000, 192000, 22050, 8000};
  static const DWORD kMasks[] = {0x3, 0x33, 0x107, 0x3F, 0xFF, 0x63F, 0x7, 0x4};

  CFuzzInput in(data, size);
  // Registry, endpoints and device interfaces are reset so nothing from the previous input carries
  // into this one.
  SimRegistryReset();
  SimRemoveAllEndpoints();
  SimRemoveAllDeviceInterfaces();
  SimAddEndpoint(kEndpoint, eRender, u"Fuzz");
  const UINT32 rate = kRates[in.Byte() % 8];
  const UINT32 channels = 1 + in.Byte() % 8;
  WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(channels, rate);
  const uint8_t maskChoice = in.Byte();
  // A byte below 0xF0 picks a table mask; any other takes a raw DWORD, so the mask need not match
  // the channel count.
  device.dwChannelMask = maskChoice < 0xF0 ? kMasks[maskChoice % 8] : in.Dword();
  SimSetEndpointBlob(kEndpoint, false, PKEY_AudioEngine_DeviceFormat, &device, sizeof device);
  SimSetEndpointDword(kEndpoint, false, PKEY_AudioEndpoint_FormFactor, in.Byte() % 2 ? 1 : 3);
  if (in.Byte() % 2) SimSetEndpointDword(kEndpoint, false, PKEY_AudioEndpoint_PhysicalSpeakers, in.Dword());
  halvex->dwFlags = in.Dword();
  halvex->bPlugged = in.Byte() % 2;
  if (in.Byte() % 2) {
    SimAddDeviceInterface(KSCATEGORY_AUDIO, u"\\\\?\\usb#vid_1b7e&pid_2707#6&1&0&0000#{6994ad04}\\global",
                          u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0004");
  }
  WriteTable(in, "L");
  WriteTable(in, "R");
  const PROPERTYKEY* keys[] = {&PKEY_MatrixDecoder_Config, &PKEY_PostChain_Stage6, &PKEY_PostChain_Stage2, &PKEY_SysFx_GfxValue0,
                               &PKEY_SysFx_GfxValue1,      &PKEY_SysFx_GfxOption,  &PKEY_SysFx_SpeakerOption};
  for (const PROPERTYKEY* key : keys) {
    if (in.Byte() % 2) SimSetEndpointDword(kEndpoint, true, *key, in.Dword());
  }
  // Eight bytes per unit of the length byte, 0 to 2040 bytes; an empty blob leaves the rate's
  // biquad key unset.
  std::vector<uint8_t> blob(8 * static_cast<size_t>(in.Byte()));
  for (auto& b : blob) b = in.Byte();
  if (!blob.empty()) SimSetEndpointBlob(kEndpoint, true, sysfx::BiquadCoefficientKey(rate), blob.data(), blob.size());

  auto* object = new CComObject<CZarvoSysFxGFX>(Module());
  object->AddRef();
  {
    CSimAudioEngine engine;
    if (SUCCEEDED(engine.Host(static_cast<IAudioProcessingObject*>(object), kEndpoint))) {
      // For 48000 Hz and byte 255: 255 * 481 / 128 = 958, plus 1 gives 959 frames; byte 0 gives 1
      // frame.
      const UINT32 maxFrames = 1 + in.Byte() * (rate / 100 + 1) / 128;
      // At most two lock rounds; the loop ends at the first lock that fails.
      for (int round = 0; round < 2 && SUCCEEDED(engine.Lock(channels, channels, rate, maxFrames)); ++round) {
        std::vector<UINT32> frames;
        std::vector<float> samples;
        for (int b = 0; b < 4; ++b) {
          // Between 1 and maxFrames frames per buffer: for maxFrames 959 and byte 255, 255 * 959 /
          // 256 = 955, plus 1 gives 956.
          frames.push_back(1 + in.Byte() * maxFrames / 256);
          for (UINT32 i = 0; i < frames.back() * channels; ++i) samples.push_back(Sample(in));
        }
        std::vector<float> out(samples.size());
        engine.ProcessFrames(samples.data(), out.data(), frames.data(), frames.size());
        // A key changes while locked.
        if (in.Byte() % 2) {
          // One of the same seven keys is rewritten while the object is locked; the wait lets the
          // notification arrive before the clean buffers.
          SimSetEndpointDword(kEndpoint, true, *keys[in.Byte() % 7], in.Dword());
          SimWaitForNotifications();
        }
        // Clean audio after the bad: every filter state must have come through finite.
        std::vector<float> clean(4 * maxFrames * channels), cleanOut(clean.size());
        for (size_t i = 0; i < clean.size(); ++i) clean[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
        const UINT32 cleanFrames[4] = {maxFrames, maxFrames, maxFrames, maxFrames};
        engine.ProcessFrames(clean.data(), cleanOut.data(), cleanFrames, 4);
        for (float x : cleanOut) RequireFuzzProperty(std::isfinite(x));
        const tThreadCounts counts = engine.RealTimeCounts();
        // Processing must not allocate, take locks or touch files on the real-time thread.
        RequireFuzzProperty(counts.nAllocations == 0 && counts.nLocks == 0 && counts.nFileOperations == 0);
        engine.Unlock();
      }
    }
    // The engine lets go of the hosted object inside this block, before the object's own reference
    // is dropped below.
    engine.Release();
  }
  object->Release();
  return 0;
}
