// The endpoint context of one property sheet: the Windows notification client that turns every
// property change of the sheet's endpoint into WM_PAGE_REFRESH messages to the pages that care,
// and the endpoint queries the pages make (form factor, USB ids, device format, Windows version).
#pragma once

#include <mutex>

#include <mmdeviceapi.h>
#include <winuser.h>
#include "platform/com/com_object.h"

// Posted to a page with a key-family code in wParam and 0 in lParam.
#define WM_PAGE_REFRESH 0x0BE1
enum {
  PAGE_REFRESH_SYSFX = 1,   // any endpoint property of the bypass key's set
  PAGE_REFRESH_EQ = 5,      // an equaliser key
  PAGE_REFRESH_EM = 6,      // the environment's first or last key
  PAGE_REFRESH_TYVORN = 9,  // the matrix up-mix key
};

// Windows version classes.
enum { PAGE_OS_OTHER = 0, PAGE_OS_VISTA = 1, PAGE_OS_WIN7 = 2 };

// What the form factor reads as when it cannot be read.
inline constexpr int FORM_FACTOR_UNKNOWN = 10;
inline constexpr int kMaxEndpointCallbacks = 20;
inline constexpr size_t kEndpointIdChars = 260;

// A page's callback: told of every changed property of the sheet's endpoint, on the notification
// thread; it only posts to its page.
class CEndpointCallbacks {
 public:
  virtual ~CEndpointCallbacks() = default;
  virtual void OnPropertyValueChanged(const PROPERTYKEY& key) = 0;
};

class CEndpointContext;

class CDeviceCallback final : public CComSingleInterface<IMMNotificationClient> {
 public:
  explicit CDeviceCallback(CEndpointContext* pOwner)
      : CComSingleInterface(IID_IMMNotificationClient), pContext(pOwner) {}

  HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

  // A client the enumerator would not let go outlives its context: it forwards nothing more, and
  // keeps the library loaded.
  void Detach();

 private:
  ~CDeviceCallback() override = default;
  std::mutex lock;  // guards pContext against Detach
  CEndpointContext* pContext;
};

class CEndpointContext {
 public:
  CEndpointContext();
  ~CEndpointContext();
  CEndpointContext(const CEndpointContext&) = delete;
  CEndpointContext& operator=(const CEndpointContext&) = delete;

  void RegisterNotification();
  void UnregisterNotification();
  // 0; -1 when the id does not fit or every slot is taken (nothing changes then).
  int AddCallback(LPCWSTR pszEndpointId, CEndpointCallbacks* cb);
  int RemoveCallback(CEndpointCallbacks* cb);
  // The notification thread's part: every callback, in order, when the id is the sheet's.
  void ForwardPropertyChange(LPCWSTR pwstrDeviceId, const PROPERTYKEY& key);

  int CallbackCount();
  bool IsNotificationRegistered() const { return bRegistered; }

  // Endpoint queries: each makes its own enumerator and releases all it obtained.
  static int GetOSVersionClass();
  static int GetFormFactor(IMMDevice* pDevice);  // FORM_FACTOR_UNKNOWN on failure
  static int GetFormFactorById(LPCWSTR pszEndpointId);
  static DWORD GetVendorId(LPCWSTR pszEndpointId);  // 0 on failure
  static DWORD GetProductId(LPCWSTR pszEndpointId);
  static DWORD GetRevision(LPCWSTR pszEndpointId);
  static BOOL GetDeviceFormat(LPCWSTR pszEndpointId, DWORD* pSampleRate, WORD* pValidBits, DWORD* pChannels);

 private:
  int bComInitialized = 0;
  CDeviceCallback* pDeviceCallback = nullptr;
  // The enumerator the client was registered with, kept to unregister it.
  IMMDeviceEnumerator* pEnumerator = nullptr;
  bool bRegistered = false;
  std::mutex lock;  // the window thread writes the list and id while the notification thread reads them
  CEndpointCallbacks* pCallbacks[kMaxEndpointCallbacks];
  int nCallbacks = 0;
  WCHAR szEndpointId[kEndpointIdChars];
};

// The device format's channel mask; the HRESULT of the last call made, *pMask untouched unless
// the format could be read.
HRESULT GetEndpointChannelMask(LPCWSTR pszEndpointId, DWORD* pMask);

// A property value as a 32-bit word whatever its integer type (IntegerOfValue); anything else
// (VT_EMPTY, a string, a blob) reads as absent, 0. The value is cleared.
DWORD TakeDwordValue(PROPVARIANT* pValue);
