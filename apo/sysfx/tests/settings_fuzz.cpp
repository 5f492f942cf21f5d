// What the objects read from outside at Initialize and on changes: any value of any type under
// each key they follow, the device format blob and the instance path, through every class's
// settings at Initialize, change and lock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "apo/sysfx/capability.h"
#include "apo/sysfx/object_settings.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/com/com.h"

namespace {

constexpr const char16_t* kEndpoint = u"{fuzz}";

// Reads the fuzz input front to back; once it is used up, Byte returns 0 without moving, so every
// later read yields zeros instead of reading past the end.
struct tReader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() { return n ? (--n, *p++) : 0; }
  DWORD Dword() {
    DWORD v = 0;
    // Big-endian: bytes 01 02 03 04 give 0x01020304, and with only two bytes left the low two
    // bytes stay zero.
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return true;
  }();
  (void)started;
  SimRemoveAllEndpoints();
  SimAddEndpoint(kEndpoint, eRender, u"Fuzz");
  tReader in{data, size};
  // Values: key index, type, then a DWORD or a blob of up to 255 bytes.
  const uint8_t nValues = in.Byte() % 24;
  // Stops early when the input runs out, so a short input sets fewer than nValues keys.
  for (uint8_t i = 0; i < nValues && in.n > 0; ++i) {
    const tEffectKeyInfo& info = EFFECT_KEY_TABLE[in.Byte() % EFFECT_KEY_COUNT];
    const uint8_t type = in.Byte() % 3;
    if (type == 0) {
      SimSetEndpointDword(kEndpoint, true, *info.pKey, in.Dword());
    } else {
      // One byte gives the length, so a blob holds 0 to 255 bytes.
      std::vector<uint8_t> blob(in.Byte());
      for (auto& b : blob) b = in.Byte();
      if (type == 1) {
        SimSetEndpointBlob(kEndpoint, true, *info.pKey, blob.data(), blob.size());
      } else {
        // Pads to an even length, then adds one zero char16_t so the string has a terminator.
        if (blob.size() % 2 != 0) blob.push_back(0);
        blob.push_back(0);
        blob.push_back(0);
        SimSetEndpointString(kEndpoint, true, *info.pKey, reinterpret_cast<const char16_t*>(blob.data()));
      }
    }
  }
  std::u16string path;
  // Up to 47 characters, each a single input byte widened to char16_t.
  for (uint8_t i = in.Byte() % 48; i > 0; --i) path.push_back(static_cast<char16_t>(in.Byte()));
  WORD vid, pid;
  ParseDeviceIds(path.c_str(), &vid, &pid);

  IPropertyStore* store = SimEndpointStore(kEndpoint, true);
  // A braced list evaluates left to right, so the fields take the input in order; three of them
  // are bounded, below 9, 400000 and 8192.
  const tSettingsContext c = {store, in.Dword(), in.Dword(), in.Byte() % 9u, in.Dword() % 400000u, in.Dword() % 8192u, in.Dword()};
  tRenderGfxSettings gfx;
  tRenderLfxSettings lfx;
  tCaptureSettings capture;
  tMicSettings mic;
  tDigitalOutGfxSettings doutGfx;
  tDigitalOutLfxSettings doutLfx;
  InitializeRenderGfxSettings(c, 1, &gfx);
  InitializeRenderLfxSettings(c, 1, &lfx);
  InitializeCaptureSettings(c, &capture);
  InitializeMicSettings(c, &mic);
  InitializeDigitalOutGfxSettings(c, &doutGfx);
  InitializeDigitalOutLfxSettings(c, &doutLfx);
  LockRenderGfxSettings(c, &gfx);
  LockRenderLfxSettings(c, &lfx);
  // Each key's change handler runs for every settings class, after Initialize and Lock.
  for (size_t k = 0; k < EFFECT_KEY_COUNT; ++k) {
    const PROPERTYKEY& key = *EFFECT_KEY_TABLE[k].pKey;
    ChangeRenderGfxSettings(c, key, &gfx);
    ChangeRenderLfxSettings(c, key, &lfx);
    ChangeCaptureSettings(c, key, &capture);
    ChangeMicSettings(c, key, &mic);
    ChangeDigitalOutGfxSettings(c, key, &doutGfx);
    ChangeDigitalOutLfxSettings(c, key, &doutLfx);
  }
  // Drops the store reference and lets pending notifications finish before the next input clears
  // the endpoints.
  store->Release();
  SimWaitForNotifications();
  return 0;
}
