// What a Python test needs of the simulated platform, as plain C functions: the Windows version,
// COM on the calling thread, an endpoint handed out as the IMMDevice a configuration program
// would get, and the endpoint's stored values.
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"

extern "C" {

__attribute__((visibility("default"))) void SimHostSetWindowsVersion(unsigned major, unsigned minor) {
  SimSetWindowsVersion(major, minor);
}

// Initialises COM, adds the endpoint and returns it, referenced; null on failure.
__attribute__((visibility("default"))) void* SimHostAddEndpoint(const char16_t* pszId) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(SimAddEndpoint(pszId, eRender, u"Kexa Headset"))) return nullptr;
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                              reinterpret_cast<void**>(&enumerator)))) {
    return nullptr;
  }
  IMMDevice* device = nullptr;
  enumerator->GetDevice(pszId, &device);
  enumerator->Release();
  return device;
}

__attribute__((visibility("default"))) void SimHostReleaseDevice(void* pDevice) {
  if (pDevice != nullptr) static_cast<IMMDevice*>(pDevice)->Release();
}

// The effects store's VT_UI4 under the named key; 0xDEADBEEF when it holds none.
__attribute__((visibility("default"))) unsigned SimHostFxValue(const char16_t* pszId, const char* pszKey) {
  const tEffectKeyInfo* info = FindEffectKeyByName(pszKey);
  DWORD value = 0;
  return info != nullptr && SimGetEndpointDword(pszId, true, *info->pKey, &value) ? value : 0xDEADBEEF;
}
}
