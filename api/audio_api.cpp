#include "api/audio_api.h"

#include <cstring>
#include <new>

#include "api/device_callback.h"
#include "effect_keys/control_requests.h"
#include "platform/audio/policy_config.h"
#include "platform/base/version.h"
#include "platform/com/com.h"
#include "platform/kernel/user_io.h"

CAudioApi g_AudioApi;

namespace {

// Set on the thread whose COM initialisation the registration made: only that thread may undo it.
// A flag of the thread rather than its id, since an id can come back on a new thread.
thread_local bool t_bComInitializedHere = false;

HANDLE OpenControlDevice() {
  return CreateFileW(u"\\\\.\\DosZarvo_Kexa_QW", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The Windows XP half of a read. The driver's answer decides, and a read must bring back its
// 4 bytes; a key never written reads as 0 with success, as the driver answers it.
HRESULT ReadDriverSetting(const PROPERTYKEY& key, DWORD* pValue) {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return E_FAIL;
  tEffectParam param{key.fmtid, key.pid, 0};
  DWORD answer = 0;
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(device, IOCTL_PARAM_GET, &param, sizeof param, &answer, sizeof answer, &returned, nullptr);
  CloseHandle(device);
  if (!ok || returned != sizeof answer) return E_FAIL;
  *pValue = answer;
  return S_OK;
}

// Runs one call on the policy-configuration object of the version class, with the device's id.
template <class TConfig, class TCall>
HRESULT CallPolicyConfig(REFCLSID clsid, REFIID iid, IMMDevice* pDevice, TCall call) {
  TConfig* config = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, reinterpret_cast<void**>(&config));
  if (FAILED(hr)) return hr;
  LPWSTR id = nullptr;
  hr = pDevice->GetId(&id);
  if (SUCCEEDED(hr)) {
    hr = call(config, id);
    CoTaskMemFree(id);
  }
  config->Release();
  return hr;
}

template <class TCall>
HRESULT CallPolicyConfigOfClass(int nOsClass, IMMDevice* pDevice, TCall call) {
  if (nOsClass == OS_CLASS_VISTA) {
    return CallPolicyConfig<IAudioPolicyConfig>(CLSID_PolicyConfigVista, IID_IAudioPolicyConfigVista, pDevice, call);
  }
  if (nOsClass == OS_CLASS_WIN7) {
    return CallPolicyConfig<IAudioPolicyConfigWin7>(CLSID_PolicyConfigWin7, IID_IAudioPolicyConfigWin7, pDevice, call);
  }
  return E_FAIL;
}

int ClassifyWindowsVersion() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) {
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return OS_CLASS_OTHER;
  }
  if (version.dwMajorVersion == 5) return version.dwMinorVersion == 0 ? OS_CLASS_2000 : OS_CLASS_XP;
  if (version.dwMajorVersion == 6) return version.dwMinorVersion == 0 ? OS_CLASS_VISTA : OS_CLASS_WIN7;
  return OS_CLASS_OTHER;
}

}  // namespace

BOOL WriteDriverSetting(const PROPERTYKEY& key, DWORD value) {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return FALSE;
  tEffectParam param{key.fmtid, key.pid, value};
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(device, IOCTL_PARAM_SET, &param, sizeof param, nullptr, 0, &returned, nullptr);
  CloseHandle(device);
  return ok ? TRUE : FALSE;
}

BOOL IsControlDevicePresent() {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(device);
  return TRUE;
}

CAudioApi::CAudioApi() : nOsClass(ClassifyWindowsVersion()) {}

CAudioApi::~CAudioApi() {
  // At unload, under the loader's lock and maybe on another thread: the registration goes, COM
  // stays as the thread left it.
  UnregisterCallback(false);
}

HRESULT CAudioApi::OpenFxPropertyStore(IMMDevice* pDevice, IPropertyStore** ppStore) {
  if (pDevice == nullptr || ppStore == nullptr) return E_FAIL;
  *ppStore = nullptr;
  const IID* iid = nOsClass == OS_CLASS_VISTA ? &IID_IMMEndpointFxStoreVista
                   : nOsClass == OS_CLASS_WIN7 ? &IID_IMMEndpointFxStoreWin7
                                               : nullptr;
  if (iid == nullptr) return E_FAIL;
  IMMEndpointFxStore* fxStore = nullptr;
  HRESULT hr = pDevice->QueryInterface(*iid, reinterpret_cast<void**>(&fxStore));
  if (FAILED(hr)) return hr;
  hr = fxStore->OpenFxPropertyStore(STGM_READ, ppStore);
  fxStore->Release();
  return hr;
}

HRESULT CAudioApi::ReadSetting(IMMDevice* pDevice, const PROPERTYKEY& key, PROPVARIANT* pValue) {
  PropVariantInit(pValue);
  if (nOsClass == OS_CLASS_XP) {
    pValue->vt = VT_UI4;
    return ReadDriverSetting(key, &pValue->ulVal);
  }
  IPropertyStore* store = nullptr;
  HRESULT hr = OpenFxPropertyStore(pDevice, &store);
  if (FAILED(hr)) return hr;
  hr = store->GetValue(key, pValue);
  store->Release();
  return hr;
}

BOOL CAudioApi::ReadSettingFlag(IMMDevice* pDevice, const PROPERTYKEY& key) {
  PROPVARIANT value;
  BOOL flag = SUCCEEDED(ReadSetting(pDevice, key, &value)) && value.vt == VT_UI4 && value.ulVal != 0;
  PropVariantClear(&value);
  return flag;
}

HRESULT CAudioApi::WriteSetting(IMMDevice* pDevice, const PROPERTYKEY& key, const PROPVARIANT& value) {
  if (nOsClass == OS_CLASS_XP) {
    if (value.vt != VT_UI4) return E_FAIL;
    return WriteDriverSetting(key, value.ulVal) ? S_OK : E_FAIL;
  }
  if (pDevice == nullptr) return E_FAIL;
  PROPVARIANT copy = value;  // the method takes a non-const value; it is not changed
  return CallPolicyConfigOfClass(nOsClass, pDevice, [&](auto* config, LPCWSTR id) {
    return config->SetEndpointProperty(id, TRUE, &key, &copy);
  });
}

HRESULT CAudioApi::SetEndpointDeviceFormat(IMMDevice* pDevice, const WAVEFORMATEX* pFormat) {
  if (pFormat == nullptr || pDevice == nullptr) return E_FAIL;
  auto* format = const_cast<WAVEFORMATEX*>(pFormat);
  return CallPolicyConfigOfClass(nOsClass, pDevice, [&](auto* config, LPCWSTR id) {
    return config->SetEndpointFormat(id, format, nullptr);
  });
}

BOOL CAudioApi::RegisterCallback(HWND hWnd, const WCHAR* pszEndpointId) {
  if (nOsClass == OS_CLASS_XP || hWnd == nullptr || pszEndpointId == nullptr || bRegistered.load()) return FALSE;
  // An id that does not fit is refused before anything changes.
  size_t cch = 0;
  while (cch < 260 && pszEndpointId[cch] != 0) ++cch;
  if (cch == 260) return FALSE;

  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return FALSE;
  bComInitialized = 1;
  t_bComInitializedHere = true;

  hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                        reinterpret_cast<void**>(&pEnumerator));
  if (SUCCEEDED(hr) && pDeviceCallback == nullptr) {
    pDeviceCallback = new (std::nothrow) CDeviceCallback(this);
    if (pDeviceCallback == nullptr) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) hr = pEnumerator->RegisterEndpointNotificationCallback(pDeviceCallback);
  if (FAILED(hr)) {
    ReleaseRegistration(true);
    return FALSE;
  }
  // The client forwards nothing until the flag is up, so the window and id may follow the
  // registration; a failed one leaves them as they were.
  hNotifyWnd = hWnd;
  std::memcpy(szEndpointId, pszEndpointId, (cch + 1) * sizeof(WCHAR));
  bRegistered.store(1, std::memory_order_release);
  return TRUE;
}

void CAudioApi::UnregisterCallback(bool bMayUninitialize) {
  if (pDeviceCallback != nullptr) {
    bool bStillRegistered = false;
    if (pEnumerator != nullptr && bRegistered.load()) {
      bRegistered.store(0);
      // Returns once no notification is under way in the client; none follows.
      bStillRegistered = FAILED(pEnumerator->UnregisterEndpointNotificationCallback(pDeviceCallback));
    }
    bRegistered.store(0);
    // A client the enumerator may still call is left alive rather than freed under it.
    if (!bStillRegistered) pDeviceCallback->Release();
    pDeviceCallback = nullptr;
    hNotifyWnd = nullptr;
    std::memset(szEndpointId, 0, sizeof szEndpointId);
  }
  ReleaseRegistration(bMayUninitialize);
}

void CAudioApi::ReleaseRegistration(bool bMayUninitialize) {
  SafeRelease(&pEnumerator);
  if (bComInitialized && bMayUninitialize && t_bComInitializedHere) {
    CoUninitialize();
    t_bComInitializedHere = false;
  }
  bComInitialized = 0;
}

bool CAudioApi::GetNotifyTarget(const WCHAR* pszEndpointId, HWND* phWnd) {
  if (!bRegistered.load(std::memory_order_acquire) || hNotifyWnd == nullptr || pszEndpointId == nullptr) return false;
  for (size_t i = 0; i < 260; ++i) {
    if (szEndpointId[i] != pszEndpointId[i]) return false;
    if (szEndpointId[i] == 0) break;
  }
  *phWnd = hNotifyWnd;
  return true;
}
