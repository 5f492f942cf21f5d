// Fuzzes what the exports read and are given: every effects-store value they decode may hold any
// type (numbers, strings, blobs of any size), the device format any bytes and length, and the
// arguments any index, count or record. Nothing may crash, write outside the caller's buffers or
// read outside the store's.
#include <cstring>
#include <memory>
#include <vector>

#include "api/include/tamzor.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "testing/fuzz_input.h"

namespace {

constexpr const WCHAR* kEndpoint = u"{0.0.0.00000000}.{fuzz}";
HMODULE g_tamzor = nullptr;

// Looks up the named export in the loaded library and casts it to the type the header declares, so
// each call below is checked against that declaration.
#define BIND(name) reinterpret_cast<decltype(&name)>(GetProcAddress(g_tamzor, #name))

// The first byte picks the value's type modulo 6: 0 empty, 1 VT_I4, 2 a string, 3 a blob, and both
// 4 and 5 VT_UI4, so VT_UI4 comes up twice as often. For example, byte 9 gives 9 % 6 = 3, a blob.
// The PROPVARIANT only points into text and bytes, which must outlive SetValue.
void Store(IPropertyStore* store, const PROPERTYKEY& key, CFuzzInput& in) {
  PROPVARIANT v;
  PropVariantInit(&v);
  std::vector<uint8_t> bytes;
  std::u16string text;
  switch (in.Byte() % 6) {
    case 0: v.vt = VT_EMPTY; break;
    case 1: v.vt = VT_I4; v.lVal = static_cast<LONG>(in.Dword()); break;
    case 2:
      v.vt = VT_LPWSTR;
      // Gives 0 to 7 characters. A length of 0 still leaves data() pointing at a terminated empty
      // string.
      text.assign(in.Byte() % 8, u'7');
      v.pwszVal = text.data();
      break;
    case 3:
      v.vt = VT_BLOB;
      // Reads a blob of 0 to 63 bytes.
      bytes = in.Bytes(in.Byte() % 64);
      v.blob.cbSize = static_cast<ULONG>(bytes.size());
      v.blob.pBlobData = bytes.data();
      break;
    default: v.vt = VT_UI4; v.ulVal = in.Dword(); break;
  }
  store->SetValue(key, v);
}

// A fresh endpoint for each input, so nothing an input stored outlives it.
IMMDevice* AddEndpoint() {
  SimRemoveAllEndpoints();
  SimAddEndpoint(kEndpoint, eRender, u"Fuzz");
  IMMDeviceEnumerator* enumerator = nullptr;
  CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                   reinterpret_cast<void**>(&enumerator));
  IMMDevice* device = nullptr;
  enumerator->GetDevice(kEndpoint, &device);
  enumerator->Release();
  return device;
}

}  // namespace

// Sets the simulated Windows version to 6.1 before the library loads. A nonzero return when
// Tamzor.dll cannot be loaded stops the fuzzer before any input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SimSetWindowsVersion(6, 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  g_tamzor = LoadLibraryW(u"Tamzor.dll");
  return g_tamzor != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  IMMDevice* device = AddEndpoint();
  // Passing true gives the effects store, whose keys are filled first. The false store at 82 gets
  // the endpoint's own two properties.
  IPropertyStore* fx = SimEndpointStore(kEndpoint, true);
  const PROPERTYKEY* keys[] = {&PKEY_Eq_Bands0to2,        &PKEY_Eq_Bands3to6,           &PKEY_Eq_Bands7to9,
                               &PKEY_Env_EnableVolume,    &PKEY_Env_DryWet,             &PKEY_Env_RoomDamp,
                               &PKEY_Env_DelayGain,       &PKEY_Headphone_Surround,     &PKEY_Headphone_SurroundOption,
                               &PKEY_Headphone_Upmix,     &PKEY_Headphone_BassEnhance,  &PKEY_Tyvorn_Config,
                               &PKEY_FirstRun_Apo,        &PKEY_FirstRun_Brivo,         &PKEY_Korvath_BassGain};
  // Fills the keys in the array's order, each one taking input bytes, so one input always produces
  // the same store contents.
  for (const PROPERTYKEY* key : keys) Store(fx, *key, in);
  fx->Release();
  IPropertyStore* store = SimEndpointStore(kEndpoint, false);
  Store(store, PKEY_AudioEndpoint_Disable_SysFx, in);
  Store(store, PKEY_AudioEngine_DeviceFormat, in);
  store->Release();

  // The low bit chooses between the real device and nullptr, so every export also runs without a
  // device.
  IMMDevice* d = in.Byte() & 1 ? device : nullptr;
  tEQFeatures eq{};
  UINT index = 0, value = 0;
  BIND(GetZarvoEqualizer)(d, &eq, &index);
  BIND(IsZarvoEqualizerEnable)(d);
  BIND(GetZarvoEnviromentIndex)(d);
  BIND(IsZarvoEnviromentEnable)(d);
  _KexaVelkor velkor{};
  BIND(GetKexaVelkorConfig)(d, &velkor);
  _KexaBassEnhance bass{};
  BIND(GetKexaBassEnhanceConfig)(d, &bass);
  _KexaBrivoTyvorn tyvorn{};
  BIND(GetKexaBrivoTyvornConfig)(d, &tyvorn);
  BIND(GetKexaKorvathBassGain)(d, &value);
  BIND(IsAPOFirstTimeStart)(d);
  BIND(IsKexaBrivoFirstTimeStart)(d);
  BIND(IsGlobalEnhancementEnable)(d);
  BIND(IsKexaSupportCurrentSampleRate)(d);
  BIND(SetCurrentSampleRateToKexaSupported)(d);
  // Calls one setter per input. A byte of 5 falls to the default case, like 11 (11 % 6 = 5), which
  // resets the first-run state.
  switch (in.Byte() % 6) {
    case 0: BIND(EnableZarvoEqualizer)(d, static_cast<BOOL>(in.Dword())); break;
    case 1: BIND(EnableZarvoEnviroment)(d, static_cast<BOOL>(in.Dword())); break;
    case 2: BIND(SetZarvoEqualizerIndex)(d, TRUE, in.Dword()); break;
    case 3: BIND(SetZarvoEnviromentIndex)(d, TRUE, in.Dword()); break;
    case 4: {
      // Fills the five fields from five dwords, so negative values and any others can occur.
      _KexaBrivoTyvorn t{static_cast<int32_t>(in.Dword()), static_cast<int32_t>(in.Dword()),
                         static_cast<int32_t>(in.Dword()), static_cast<int32_t>(in.Dword()),
                         static_cast<int32_t>(in.Dword())};
      BIND(SetKexaBrivoTyvornConfig)(d, &t);
      break;
    }
    default: BIND(SetAPOFirstTimeReset)(d); break;
  }
  // Names into a buffer of exactly the count given, so a write past it is seen.
  const UINT cch = in.Byte() % 20;
  // The name index runs from 0 to 15.
  const UINT nameIndex = in.Byte() % 16;
  auto buffer = std::make_unique<WCHAR[]>(cch);
  // A count of 0 passes nullptr instead of the zero-length allocation. Any other count passes a
  // buffer of exactly cch characters.
  BIND(GetZarvoEqualizerName)(nameIndex, cch ? buffer.get() : nullptr, cch);
  BIND(GetZarvoEnviromentName)(nameIndex, cch ? buffer.get() : nullptr, cch);
  device->Release();
  // Waits for the notifications the setters caused before the endpoint is removed.
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  return 0;
}
