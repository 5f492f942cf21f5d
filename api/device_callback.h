// The endpoint notification client: sorts a changed property of the registered endpoint into a
// setting category and posts WM_AUDIO_SETTING_CHANGED to the registered window.
#pragma once

#include <atomic>

#include <mmdeviceapi.h>
#include <winuser.h>

class CAudioApi;

struct tSettingCategory {
  UINT wParam;
  LPARAM lParam;
};
// The category of a changed key; false for a key that posts nothing.
bool FindSettingCategory(const PROPERTYKEY& key, tSettingCategory* pCategory);

class CDeviceCallback final : public IMMNotificationClient {
 public:
  explicit CDeviceCallback(CAudioApi* pApi) : pOwner(pApi) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

 private:
  ~CDeviceCallback() = default;
  CAudioApi* pOwner;
  std::atomic<LONG> cRef{1};
};
