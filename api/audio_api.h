// The control library's one global state object and the transport every export uses: on Windows
// XP the driver's control device, on Vista and 7 the endpoint's effects store and the
// policy-configuration object of the version classified at load.
#pragma once

#include <atomic>

#include <mmdeviceapi.h>
#include <mmreg.h>
#include "api/include/tamzor.h"

enum eOsClass : int {
  OS_CLASS_OTHER = 0,  // below, or the version query failed: every read and write fails
  OS_CLASS_2000 = 1,   // 5.0: likewise
  OS_CLASS_XP = 2,     // 5.x: the driver's control device
  OS_CLASS_VISTA = 3,  // 6.0
  OS_CLASS_WIN7 = 4,   // 6.x above 6.0
};

class CDeviceCallback;

class CAudioApi {
 public:
  CAudioApi();
  ~CAudioApi();
  CAudioApi(const CAudioApi&) = delete;
  CAudioApi& operator=(const CAudioApi&) = delete;

  // One setting; a key never written comes back as VT_EMPTY with success (Vista and 7) or as 0.
  HRESULT ReadSetting(IMMDevice* pDevice, const PROPERTYKEY& key, PROPVARIANT* pValue);
  // TRUE exactly for a successful read of a non-zero VT_UI4.
  BOOL ReadSettingFlag(IMMDevice* pDevice, const PROPERTYKEY& key);
  HRESULT WriteSetting(IMMDevice* pDevice, const PROPERTYKEY& key, const PROPVARIANT& value);
  HRESULT OpenFxPropertyStore(IMMDevice* pDevice, IPropertyStore** ppStore);
  // Makes the format the endpoint's shared-mode device format (Vista and 7).
  HRESULT SetEndpointDeviceFormat(IMMDevice* pDevice, const WAVEFORMATEX* pFormat);

  BOOL RegisterCallback(HWND hWnd, const WCHAR* pszEndpointId);
  void UnregisterCallback(bool bMayUninitialize = true);
  // What the notification thread asks; false unless registered for this endpoint (exact match).
  bool GetNotifyTarget(const WCHAR* pszEndpointId, HWND* phWnd);

  int OsClass() const { return nOsClass; }

 private:
  // Releases the enumerator and, on the thread that made it and only when allowed, undoes the
  // COM initialisation of the registration.
  void ReleaseRegistration(bool bMayUninitialize);

  int bComInitialized = 0;
  HWND hNotifyWnd = nullptr;
  WCHAR szEndpointId[260] = {};
  int nOsClass = OS_CLASS_OTHER;
  IMMDeviceEnumerator* pEnumerator = nullptr;
  // Published last, after the window and the id, so the notification thread reads them whole.
  std::atomic<int> bRegistered{0};
  CDeviceCallback* pDeviceCallback = nullptr;
};

extern CAudioApi g_AudioApi;

// The Windows XP half of a write: TRUE when the driver took the request.
BOOL WriteDriverSetting(const PROPERTYKEY& key, DWORD value);
