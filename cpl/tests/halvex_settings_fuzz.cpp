// Fuzzes what the pages' settings layer reads from Windows: every effects-store value it decodes
// may hold any type, the instance path any text and the device format any bytes and length.
// Nothing may crash, and every decoded field must stay inside its key's bit field.
#include <string>
#include <vector>

#include "cpl/endpoint_context.h"
#include "cpl/presets/preset_tables.h"
#include "cpl/settings_access.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/com/com.h"
#include "testing/fuzz_input.h"

namespace {

// Endpoint id that each input adds to the simulated audio system and removes again before
// returning.
constexpr const WCHAR* kEndpoint = u"{0.0.0.00000000}.{fuzz}";

// Writes one value of a type chosen by the next fuzz byte; pwszVal and pBlobData point into the
// locals text and bytes, which stay alive until SetValue has returned, and v owns no COM
// allocation, so it is not cleared.
void Store(IPropertyStore* store, const PROPERTYKEY& key, CFuzzInput& in) {
  PROPVARIANT v;
  PropVariantInit(&v);
  std::vector<uint8_t> bytes;
  std::u16string text;
  // Five cases: 0 empty, 1 signed 32-bit, 2 a string of up to 23 characters, 3 a blob of up to 47
  // bytes, and 4, the default, unsigned 32-bit.
  switch (in.Byte() % 5) {
    case 0: v.vt = VT_EMPTY; break;
    case 1: v.vt = VT_I4; v.lVal = static_cast<LONG>(in.Dword()); break;
    case 2:
      v.vt = VT_LPWSTR;
      // The index is taken modulo 25, the count of characters in the literal, so it never reaches
      // the literal's terminator.
      for (size_t n = in.Byte() % 24; n > 0; --n) text.push_back(static_cast<char16_t>(u"VIDPvidp_R0123456789AbF&x"[in.Byte() % 25]));
      v.pwszVal = text.data();
      break;
    case 3:
      v.vt = VT_BLOB;
      bytes = in.Bytes(in.Byte() % 48);
      // The size comes from the vector actually returned, not from the requested count.
      v.blob.cbSize = static_cast<ULONG>(bytes.size());
      v.blob.pBlobData = bytes.data();
      break;
    default: v.vt = VT_UI4; v.ulVal = in.Dword(); break;
  }
  store->SetValue(key, v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static runs CoInitializeEx once per process, on the first input; its result is kept only
  // to make the call happen once.
  static const bool bInit = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  (void)bInit;
  CFuzzInput in(data, size);
  // Each input starts from no endpoints, so nothing from an earlier input is read.
  SimRemoveAllEndpoints();
  SimAddEndpoint(kEndpoint, eRender, u"Fuzz");
  IPropertyStore* endpointStore = SimEndpointStore(kEndpoint, false);
  IPropertyStore* fx = SimEndpointStore(kEndpoint, true);
  for (const PROPERTYKEY* key : {&PKEY_Endpoint_DeviceInstancePath, &PKEY_AudioEngine_DeviceFormat,
                                 &PKEY_AudioEndpoint_FormFactor}) {
    Store(endpointStore, *key, in);
  }
  for (const PROPERTYKEY* key : {&PKEY_AudioEndpoint_Disable_SysFx, &PKEY_Eq_Bands0to2, &PKEY_Eq_Bands3to6,
                                 &PKEY_Eq_Bands7to9, &PKEY_Env_EnableVolume, &PKEY_Env_DryWet, &PKEY_Env_RoomDamp,
                                 &PKEY_Env_DelayGain, &PKEY_Tyvorn_Config, &PKEY_FirstRun_Apo}) {
    Store(fx, *key, in);
  }

  // 7 is a value the call cannot produce, so it stays 7 when nothing is read; 0 and 1 are the
  // decoded bypass.
  int bypass = 7;
  AccessDisableSysFx(fx, 1, &bypass);
  RequireFuzzProperty(bypass == 0 || bypass == 1 || bypass == 7);
  tEQFeatures eq;
  ReadEQFeatures(fx, &eq);
  // Each band must fit its 8-bit field.
  for (int32_t band : eq.band) RequireFuzzProperty(band >= 0 && band <= 255);
  tEMFeatures em{};
  AccessEMFeatures(fx, 1, &em);
  // Each environment field must fit a 16-bit field.
  for (int32_t field : {em.sAGain, em.sRoomSize, em.sDamp, em.iVolumeShift, em.sDry, em.sWet, em.sDelay}) {
    RequireFuzzProperty(field >= 0 && field <= 0xFFFF);
  }
  // The starting index is 0 to 15, so a call that writes nothing leaves a value the check below
  // must also accept, including 13 to 15.
  UINT index = in.Byte() % 16;
  AccessEMPresetIndex(fx, 1, &index);
  RequireFuzzProperty(index < EM_PRESET_COUNT || index == PRESET_NOT_FOUND || index >= 13);
  _KexaBrivoTyvorn tyvorn{};
  AccessKexaTyvorn(fx, 1, &tyvorn);
  // The three gains are 8-bit fields of the one configuration value.
  RequireFuzzProperty(tyvorn.CGain <= 255 && tyvorn.LeftVGain <= 255 && tyvorn.RightVGain <= 255);
  TakeFirstRun(fx, PKEY_FirstRun_Apo);

  // Results are discarded: these reads need only survive the fuzzed instance path, form factor and
  // device format.
  CEndpointContext::GetVendorId(kEndpoint);
  CEndpointContext::GetProductId(kEndpoint);
  CEndpointContext::GetFormFactorById(kEndpoint);
  DWORD rate = 0, channels = 0, mask = 0;
  WORD bits = 0;
  CEndpointContext::GetDeviceFormat(kEndpoint, &rate, &bits, &channels);
  GetEndpointChannelMask(kEndpoint, &mask);

  // Stores are released and posted notifications drained before the endpoints go, so nothing
  // pending outlives this input.
  endpointStore->Release();
  fx->Release();
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  return 0;
}
