// The render local object's chain on anything its endpoint and stream can carry: any value under
// each key it follows, a device of any channel count and rate, a lock of any formats, the
// virtual-speaker capability or not, up to three locks in turn, and buffers of any length with any
// samples, valid or silent, keys changing between them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "apo/sysfx/sysfx_objects.h"
#include "testing/test_doubles.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/com/atl.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "platform/com/sim.h"
#include "testing/fuzz_input.h"

namespace {

constexpr const char16_t* kEndpoint = u"{fuzz-render-local}";

float TakeSample(CFuzzInput& in) {
  const uint32_t bits = in.Dword();
  float x;
  std::memcpy(&x, &bits, 4);
  return x;
}

const PROPERTYKEY* const kKeys[] = {
    &PKEY_SysFx_LfxValueA, &PKEY_SysFx_LfxValueB, &PKEY_SysFx_LfxValueC, &PKEY_SysFx_LfxValueD,
    &PKEY_SysFx_Filter, &PKEY_Eq_Bands0to2, &PKEY_Eq_Bands3to6, &PKEY_Eq_Bands7to9, &PKEY_Env_EnableVolume,
    &PKEY_Env_DryWet, &PKEY_Env_RoomDamp, &PKEY_Env_DelayGain, &PKEY_SysFx_BandSetEnable, &PKEY_SysFx_BandSetA,
    &PKEY_SysFx_BandSetB, &PKEY_SysFx_BandSetC, &PKEY_SysFx_BandSetD, &PKEY_Tyvorn_Config, &PKEY_SysFx_PitchShift,
    &PKEY_SysFx_LfxOption, &PKEY_SysFx_VirtualSpeaker, &PKEY_MatrixDecoder_Config, &PKEY_SysFx_LfxModeBits,
    &PKEY_SysFx_SpeakerOption, &PKEY_SysFx_LfxBlob};

CAtlDllModule* FuzzModule() {
  static CAtlDllModule module(nullptr, 0, nullptr, 0, GUID_NULL, 0, reinterpret_cast<const void*>(&FuzzModule));
  return &module;
}

tTestLibraryState* HalvexDouble() {
  static tTestLibraryState* state = [] {
    SimSetLibraryPath(u"Halvex.dll", TEST_HALVEX_MODULE);
    HMODULE module = LoadLibraryW(u"Halvex.dll");  // kept loaded: the object loads and frees it again
    return reinterpret_cast<PFN_TEST_LIBRARY_STATE>(GetProcAddress(module, "TestLibraryState"))();
  }();
  return state;
}

void SetKey(CFuzzInput& in) {
  const PROPERTYKEY& key = *kKeys[in.Byte() % std::size(kKeys)];
  if (key == PKEY_SysFx_LfxBlob) {
    std::vector<uint8_t> blob(in.Byte() % 48);
    for (auto& b : blob) b = in.Byte();
    SimSetEndpointBlob(kEndpoint, true, key, blob.data(), blob.size());
  } else {
    SimSetEndpointDword(kEndpoint, true, key, in.Dword());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return true;
  }();
  (void)started;
  CFuzzInput in(data, size);
  SimRemoveAllEndpoints();
  SimAddEndpoint(kEndpoint, eRender, u"Fuzz");
  static const UINT32 kRates[] = {48000, 44100, 96000, 8000, 192000, 16000};
  const UINT32 rate = kRates[in.Byte() % std::size(kRates)];
  const UINT32 device = 1 + in.Byte() % 8;
  WAVEFORMATEXTENSIBLE format = CSimAudioEngine::FloatFormat(device, rate);
  format.dwChannelMask = in.Dword();
  SimSetEndpointBlob(kEndpoint, false, PKEY_AudioEngine_DeviceFormat, &format, sizeof format);
  SimSetEndpointDword(kEndpoint, false, PKEY_AudioEndpoint_FormFactor, in.Byte() % 4);
  SimSetEndpointDword(kEndpoint, false, PKEY_AudioEndpoint_FullRangeSpeakers, in.Dword());
  SimSetEndpointString(kEndpoint, false, PKEY_Endpoint_DeviceInstancePath, u"USB\\VID_1234&PID_0001");
  HalvexDouble()->dwFlags = (in.Byte() & 1) ? 0x8 : 0;
  for (uint8_t i = in.Byte() % 16; i > 0; --i) SetKey(in);

  auto* object = new CComObject<CZarvoSysFxLFX>(FuzzModule());
  object->AddRef();
  {
    CSimAudioEngine engine;
    if (SUCCEEDED(engine.Host(static_cast<IAudioProcessingObject*>(object), kEndpoint))) {
      // Up to three locks of any formats, keys changing between buffers of each: what one lock
      // made must serve the changes that come after the next. After each unlock a byte asks for
      // another lock (none past the input's end).
      for (int lock = 0; lock < 3; ++lock) {
        if (lock > 0 && (in.Byte() & 3) == 0) break;
        const UINT32 nIn = 1 + in.Byte() % 8, nOut = 1 + in.Byte() % 8;
        const UINT32 nMax = 1 + (in.Byte() << 4 | in.Byte()) % 1920;
        if (FAILED(engine.Lock(nIn, nOut, rate, nMax))) continue;
        for (uint8_t b = in.Byte() % 8; b > 0 && in.Left() > 0; --b) {
          const UINT32 frames = 1 + (in.Byte() << 4 | in.Byte()) % nMax;
          const bool silent = (in.Byte() & 7) == 0;
          std::vector<float> samples(static_cast<size_t>(frames) * nIn);
          for (size_t i = 0; i < samples.size() && in.Left() > 0; i += 1 + in.Byte() % 64) samples[i] = TakeSample(in);
          std::vector<float> out(static_cast<size_t>(frames) * nOut);
          if (in.Byte() & 1) SetKey(in);
          SimWaitForNotifications();
          engine.ProcessFrames(samples.data(), out.data(), &frames, 1, silent ? BUFFER_SILENT : BUFFER_VALID);
        }
        engine.Unlock();
      }
      // Whatever the stages and changes, the real-time thread allocated, locked and opened nothing.
      const tThreadCounts counts = engine.RealTimeCounts();
      RequireFuzzProperty(counts.nAllocations == 0 && counts.nLocks == 0 && counts.nFileOperations == 0);
    }
    engine.Release();
  }
  object->Release();
  SimWaitForNotifications();
  return 0;
}
