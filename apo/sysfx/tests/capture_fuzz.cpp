// The capture objects on any stream buffer: either object, 1 to 8 channels at rates from 8000 to
// 192000 Hz, any filter, gain, equaliser and gain-reduction keys, a key changed while audio runs,
// four buffers of any length up to the locked maximum holding any float bits (NaN, infinities, huge).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "apo/sysfx/sysfx_objects.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/com/atl.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "testing/fuzz_input.h"

namespace {

// The same capture endpoint is removed and added again for every input.
constexpr const char16_t* kEndpoint = u"{0.0.1.00000000}.{fuzz-capture}";

// The module is built on the first call, and every object of every input shares it.
CAtlDllModule* FuzzModule() {
  static CAtlDllModule module(nullptr, 0, nullptr, 0, GUID_NULL, 0, reinterpret_cast<const void*>(&FuzzModule));
  return &module;
}

template <class T>
IAudioProcessingObject* Make() {
  // The AddRef gives the caller the one reference that the end of LLVMFuzzerTestOneInput releases.
  auto* object = new CComObject<T>(FuzzModule());
  object->AddRef();
  return static_cast<IAudioProcessingObject*>(object);
}

// All six keys get an input value each time, and the one changed mid-stream is picked with a byte
// modulo 6.
const PROPERTYKEY* const kKeys[] = {&PKEY_SysFx_RecValue, &PKEY_SysFx_RecFrameScale, &PKEY_Eq_Bands0to2,
                                    &PKEY_Eq_Bands3to6,  &PKEY_Eq_Bands7to9,        &PKEY_SysFx_MicValue};
const UINT32 kRates[] = {8000, 32000, 44100, 48000, 96000, 192000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // COM and the Brantel library path are set up once, on the first input only.
  static bool started = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SimSetLibraryPath(u"Brantel.dll", "");
    return true;
  }();
  (void)started;
  CFuzzInput in(data, size);
  // Removing the endpoints keeps the previous input's keys out of this input's run.
  SimRemoveAllEndpoints();
  SimAddEndpoint(kEndpoint, eCapture, u"Fuzz");
  // The bytes are read in a fixed order. The low bit picks the object, the channel count runs from
  // 1 to 8, and the rate is one of six.
  const bool microphone = in.Byte() & 1;
  const UINT32 channels = in.Byte() % 8u + 1u;
  const UINT32 rate = kRates[in.Byte() % 6];
  for (const PROPERTYKEY* key : kKeys) SimSetEndpointDword(kEndpoint, true, *key, in.Dword());
  SimWaitForNotifications();

  IAudioProcessingObject* object = microphone ? Make<CZarvoSysFxDMICLFX>() : Make<CZarvoSysFxRecLFX>();
  {
    CSimAudioEngine engine;
    if (SUCCEEDED(engine.Host(object, kEndpoint)) && SUCCEEDED(engine.Lock(channels, channels, rate))) {
      const UINT32 maxFrames = engine.FramesPerBuffer();
      std::vector<float> samples(static_cast<size_t>(maxFrames) * channels), out(samples.size());
      // The value falls between 0 and 3, so a key always changes before one of the four buffers.
      const size_t changeAt = in.Byte() % 4u;
      for (size_t buffer = 0; buffer < 4; ++buffer) {
        if (buffer == changeAt) {
          SimSetEndpointDword(kEndpoint, true, *kKeys[in.Byte() % 6], in.Dword());
          SimWaitForNotifications();
        }
        // The frame count runs from 0 up to the maximum inclusive: with a maximum of 480 it is a
        // dword modulo 481.
        const UINT32 frames = static_cast<UINT32>(in.Dword() % (maxFrames + 1u));
        for (size_t i = 0; i < static_cast<size_t>(frames) * channels; ++i) {
          const uint32_t bits = in.Dword();
          // The raw bits are copied in, so a sample can be any float pattern, NaN included.
          std::memcpy(&samples[i], &bits, sizeof(float));
        }
        engine.ProcessFrames(samples.data(), out.data(), &frames, 1);
      }
      engine.Unlock();
    }
    // The engine is released even when Host or Lock failed, and the object's own reference is
    // dropped after it.
    engine.Release();
  }
  object->Release();
  // Waiting here lets pending notifications finish before the next input removes the endpoint.
  SimWaitForNotifications();
  return 0;
}
