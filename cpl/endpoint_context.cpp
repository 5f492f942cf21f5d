/*
 * Passes property-change notifications for one audio endpoint on to registered callback objects,
 * and answers one-off queries about endpoints. RegisterNotification hands a CDeviceCallback to the
 * MMDevice enumerator; the enumerator calls its OnPropertyValueChanged, which forwards to
 * ForwardPropertyChange, and that calls each registered callback when the device id equals the id
 * stored by the last AddCallback. The callback's mutex guards its context pointer and the
 * context's mutex guards the callback list and the id, so Detach and RemoveCallback can run while
 * notifications arrive. Each query (form factor, instance-path ids, device format, channel mask)
 * makes its own enumerator and reads the endpoint's property store.
 */
#include "cpl/endpoint_context.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <afxdisp.h>
#include <mmreg.h>
#include "effect_keys/effect_encoding.h"
#include "platform/audio/property_store.h"
#include "platform/base/version.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"

// Reads the integer, then clears the PROPVARIANT, so the caller needs no separate clear.
DWORD TakeDwordValue(PROPVARIANT* pValue) {
  const DWORD value = IntegerOfValue(*pValue);
  PropVariantClear(pValue);
  return value;
}

// --- the notification client ---

HRESULT CDeviceCallback::OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) {
  // The same lock as in Detach: once Detach has returned, no forward is in progress and none
  // starts.
  std::lock_guard<std::mutex> guard(lock);
  if (pContext != nullptr && pwstrDeviceId != nullptr) pContext->ForwardPropertyChange(pwstrDeviceId, key);
  return S_OK;
}

void CDeviceCallback::Detach() {
  {
    std::lock_guard<std::mutex> guard(lock);
    pContext = nullptr;
  }
  // The enumerator still calls it, so the library must stay loaded: a live object of the module.
  AfxOleLockApp();
}

// --- the context ---

CEndpointContext::CEndpointContext() {
  std::fill(std::begin(pCallbacks), std::end(pCallbacks), nullptr);
  szEndpointId[0] = 0;
}

CEndpointContext::~CEndpointContext() {
  if (pDeviceCallback != nullptr) UnregisterNotification();
}

void CEndpointContext::RegisterNotification() {
  if (pDeviceCallback != nullptr) return;  // one client per context
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Only S_OK and S_FALSE take a reference that CoUninitialize must balance; any other result
  // leaves the flag 0, so UnregisterNotification skips CoUninitialize.
  bComInitialized = hr == S_OK || hr == S_FALSE ? 1 : 0;
  // A client that cannot be made leaves the sheet without live updates.
  pDeviceCallback = new (std::nothrow) CDeviceCallback(this);
  if (pDeviceCallback == nullptr) return;
  IMMDeviceEnumerator* enumerator = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                 reinterpret_cast<void**>(&enumerator)))) {
    // The enumerator is kept only when registration succeeded, since unregistering needs it;
    // otherwise it is released at once.
    if (SUCCEEDED(enumerator->RegisterEndpointNotificationCallback(pDeviceCallback))) {
      bRegistered = true;
      pEnumerator = enumerator;
    } else {
      enumerator->Release();
    }
  }
}

void CEndpointContext::UnregisterNotification() {
  if (pDeviceCallback != nullptr) {
    // A client that was never registered was never handed out, so it can be released.
    bool bFree = true;
    if (bRegistered) {
      // The enumerator holds no reference on its clients: one it still knows must stay whole.
      bFree = SUCCEEDED(pEnumerator->UnregisterEndpointNotificationCallback(pDeviceCallback));
      bRegistered = false;
    }
    if (bFree) {
      pDeviceCallback->Release();
    } else {
      // Unregistering failed, so the enumerator may still call the client: Detach clears its
      // context pointer so later calls are ignored, and it is not released.
      pDeviceCallback->Detach();
    }
    pDeviceCallback = nullptr;
  }
  SafeRelease(&pEnumerator);
  if (bComInitialized == 1) {
    CoUninitialize();
    bComInitialized = 0;
  }
}

int CEndpointContext::AddCallback(LPCWSTR pszEndpointId, CEndpointCallbacks* cb) {
  // Returns -1 for a null argument, an id too long for the buffer, or a full list; 0 otherwise.
  if (pszEndpointId == nullptr || cb == nullptr) return -1;
  const size_t cch = WideLength(pszEndpointId);
  // The id and its terminator, cch + 1 characters, must fit in kEndpointIdChars.
  if (cch >= kEndpointIdChars) return -1;
  std::lock_guard<std::mutex> guard(lock);
  // A callback already in the list is not added twice, but its call still replaces the stored id.
  if (std::find(pCallbacks, pCallbacks + nCallbacks, cb) == pCallbacks + nCallbacks) {
    if (nCallbacks == kMaxEndpointCallbacks) return -1;
    pCallbacks[nCallbacks++] = cb;
  }
  // One id serves every callback, so the last AddCallback decides which endpoint is watched; it is
  // written under the lock that ForwardPropertyChange reads it under.
  std::copy_n(pszEndpointId, cch + 1, szEndpointId);
  return 0;
}

int CEndpointContext::RemoveCallback(CEndpointCallbacks* cb) {
  std::lock_guard<std::mutex> guard(lock);
  auto* end = pCallbacks + nCallbacks;
  auto* found = std::find(pCallbacks, end, cb);
  if (found != end) {
    // Shifts the later entries down, keeping the list contiguous and in order; removing a callback
    // not in the list still returns 0.
    std::copy(found + 1, end, found);
    pCallbacks[--nCallbacks] = nullptr;
  }
  return 0;
}

int CEndpointContext::CallbackCount() {
  std::lock_guard<std::mutex> guard(lock);
  return nCallbacks;
}

// The callbacks only post, so calling them under the lock cannot wait on the window thread.
void CEndpointContext::ForwardPropertyChange(LPCWSTR pwstrDeviceId, const PROPERTYKEY& key) {
  std::lock_guard<std::mutex> guard(lock);
  // The enumerator reports every endpoint; only changes to the stored id are passed on.
  if (nCallbacks == 0 || WideCompare(pwstrDeviceId, szEndpointId) != 0) return;
  for (int i = 0; i < nCallbacks; ++i) pCallbacks[i]->OnPropertyValueChanged(key);
}

// --- endpoint queries ---

namespace {

// Null when CoCreateInstance fails; its HRESULT is dropped.
IMMDeviceEnumerator* CreateEnumerator() {
  IMMDeviceEnumerator* enumerator = nullptr;
  CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                   reinterpret_cast<void**>(&enumerator));
  return enumerator;
}

// The endpoint's property (from its ordinary store); the HRESULT of the last call made.
HRESULT ReadEndpointProperty(LPCWSTR pszEndpointId, const PROPERTYKEY& key, PROPVARIANT* pValue) {
  // Initialised before any failure can return, so the caller may always call PropVariantClear.
  PropVariantInit(pValue);
  IMMDeviceEnumerator* enumerator = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator));
  if (FAILED(hr)) return hr;
  IMMDevice* device = nullptr;
  IPropertyStore* store = nullptr;
  hr = enumerator->GetDevice(pszEndpointId, &device);
  // Each step runs only if the previous one succeeded, so hr is the first failure or GetValue's
  // result.
  if (SUCCEEDED(hr)) hr = device->OpenPropertyStore(STGM_READ, &store);
  if (SUCCEEDED(hr)) hr = store->GetValue(key, pValue);
  SafeRelease(&store);
  SafeRelease(&device);
  enumerator->Release();
  return hr;
}

// The hexadecimal number after the marker in the instance path ("VID_", then "vid_"): at most eight
// digits, stopping at the first other character; 0 when there is none.
DWORD ReadInstancePathId(LPCWSTR pszEndpointId, LPCWSTR upper, LPCWSTR lower) {
  PROPVARIANT value;
  HRESULT hr = ReadEndpointProperty(pszEndpointId, PKEY_Endpoint_DeviceInstancePath, &value);
  DWORD id = 0;
  LPCWSTR after = nullptr;
  if (SUCCEEDED(hr) && value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
    after = WideFind(value.pwszVal, upper);
    if (after == nullptr) after = WideFind(value.pwszVal, lower);
  }
  if (after != nullptr) {
    // Skips the four-character marker: in "...VID_1A2B&PID_..." the digits 1, A, 2, B give 0x1A2B
    // and '&' stops the loop.
    after += 4;
    // At most eight hex digits, which fill 32 bits without overflowing the DWORD.
    for (int i = 0; i < 8; ++i) {
      const WCHAR c = after[i];
      const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                 : -1;
      if (digit < 0) break;
      id = id << 4 | static_cast<DWORD>(digit);
    }
  }
  PropVariantClear(&value);
  return id;
}

// The device format as WAVEFORMATEXTENSIBLE; false for another type or a shorter blob.
bool ReadDeviceFormatBlob(const PROPVARIANT& value, WAVEFORMATEXTENSIBLE* pFormat) {
  // A blob shorter than WAVEFORMATEXTENSIBLE is rejected before the copy, so the copy stays inside
  // it.
  if (value.vt != VT_BLOB || value.blob.cbSize < sizeof(WAVEFORMATEXTENSIBLE) || value.blob.pBlobData == nullptr) {
    return false;
  }
  std::memcpy(pFormat, value.blob.pBlobData, sizeof *pFormat);
  return true;
}

}  // namespace

int CEndpointContext::GetOSVersionClass() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // Tries the extended structure first; if refused, retries with the plain OSVERSIONINFOW size,
  // which still fills the version numbers.
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) {
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) return PAGE_OS_OTHER;
  }
  // Only major version 6 is classified: minor 0 is Vista, minor 1 is Windows 7, and 6.2 and above
  // fall to PAGE_OS_OTHER.
  if (info.dwMajorVersion != 6) return PAGE_OS_OTHER;
  return info.dwMinorVersion == 0 ? PAGE_OS_VISTA : info.dwMinorVersion == 1 ? PAGE_OS_WIN7 : PAGE_OS_OTHER;
}

int CEndpointContext::GetFormFactor(IMMDevice* pDevice) {
  if (pDevice == nullptr) return FORM_FACTOR_UNKNOWN;
  IPropertyStore* store = nullptr;
  if (FAILED(pDevice->OpenPropertyStore(STGM_READ, &store))) return FORM_FACTOR_UNKNOWN;
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = store->GetValue(PKEY_AudioEndpoint_FormFactor, &value);
  store->Release();
  // The value is cleared even when GetValue failed; PropVariantInit left it empty, so the result
  // is then discarded.
  const DWORD formFactor = TakeDwordValue(&value);
  return SUCCEEDED(hr) ? static_cast<int>(formFactor) : FORM_FACTOR_UNKNOWN;
}

int CEndpointContext::GetFormFactorById(LPCWSTR pszEndpointId) {
  IMMDeviceEnumerator* enumerator = CreateEnumerator();
  if (enumerator == nullptr) return FORM_FACTOR_UNKNOWN;
  IMMDevice* device = nullptr;
  int formFactor = FORM_FACTOR_UNKNOWN;
  // A null id gives FORM_FACTOR_UNKNOWN without calling GetDevice.
  if (pszEndpointId != nullptr && SUCCEEDED(enumerator->GetDevice(pszEndpointId, &device))) {
    formFactor = GetFormFactor(device);
    device->Release();
  }
  enumerator->Release();
  return formFactor;
}

// All three read the same instance-path property, each with its own marker, upper case tried
// first.
DWORD CEndpointContext::GetVendorId(LPCWSTR pszEndpointId) { return ReadInstancePathId(pszEndpointId, u"VID_", u"vid_"); }
DWORD CEndpointContext::GetProductId(LPCWSTR pszEndpointId) { return ReadInstancePathId(pszEndpointId, u"PID_", u"pid_"); }
DWORD CEndpointContext::GetRevision(LPCWSTR pszEndpointId) { return ReadInstancePathId(pszEndpointId, u"REV_", u"rev_"); }

BOOL CEndpointContext::GetDeviceFormat(LPCWSTR pszEndpointId, DWORD* pSampleRate, WORD* pValidBits, DWORD* pChannels) {
  // CoUninitialize runs only when this call succeeded (S_OK or S_FALSE), balancing it; a thread
  // already in another mode is left alone.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PROPVARIANT value;
  HRESULT hr = ReadEndpointProperty(pszEndpointId, PKEY_AudioEngine_DeviceFormat, &value);
  WAVEFORMATEXTENSIBLE format;
  if (SUCCEEDED(hr) && ReadDeviceFormatBlob(value, &format)) {
    const bool bAc3 = format.Format.wFormatTag == 0x0092;
    // For format tag 0x0092 the rate and valid bits are reported as 0; the channel count is still
    // reported.
    if (pSampleRate != nullptr) *pSampleRate = bAc3 ? 0 : format.Format.nSamplesPerSec;
    if (pValidBits != nullptr) *pValidBits = bAc3 ? 0 : format.Samples.wValidBitsPerSample;
    if (pChannels != nullptr) *pChannels = format.Format.nChannels;
  }
  PropVariantClear(&value);
  if (SUCCEEDED(init)) CoUninitialize();
  // TRUE follows the read alone: a blob too short leaves the outputs unset and still returns TRUE.
  return SUCCEEDED(hr) ? TRUE : FALSE;
}

HRESULT GetEndpointChannelMask(LPCWSTR pszEndpointId, DWORD* pMask) {
  // Multithreaded here, unlike GetDeviceFormat; only S_OK and S_FALSE are balanced.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  PROPVARIANT value;
  HRESULT hr = ReadEndpointProperty(pszEndpointId, PKEY_AudioEngine_DeviceFormat, &value);
  WAVEFORMATEXTENSIBLE format;
  if (SUCCEEDED(hr) && pMask != nullptr && ReadDeviceFormatBlob(value, &format)) *pMask = format.dwChannelMask;
  PropVariantClear(&value);
  if (init == S_OK || init == S_FALSE) CoUninitialize();
  // Returns the read's HRESULT; the mask stays untouched when pMask is null or the blob is
  // unusable.
  return hr;
}
