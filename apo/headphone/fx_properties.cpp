/*
 * Reads DWORD effect settings from an endpoint's effects store and writes them through the
 * policy-configuration object, for one endpoint or for each endpoint of a collection. Each write
 * creates its own policy-configuration object and looks up the device id.
 */
#include "apo/headphone/fx_properties.h"

#include "platform/audio/policy_config.h"
#include "platform/com/com.h"

DWORD ReadFxDword(IPropertyStore* pStore, const PROPERTYKEY* pKey) {
  if (pStore == nullptr) return 0;
  PROPVARIANT value;
  PropVariantInit(&value);
  DWORD result = 0;
  // A VT_I4 value is read through ulVal, so -1 comes back as 0xFFFFFFFF.
  if (SUCCEEDED(pStore->GetValue(*pKey, &value)) && (value.vt == VT_UI4 || value.vt == VT_I4)) result = value.ulVal;
  PropVariantClear(&value);
  return result;
}

HRESULT SetEndpointFxProperty(IMMDevice* pDevice, const PROPERTYKEY* pKey, PROPVARIANT* pValue) {
  IAudioPolicyConfig* config = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_PolicyConfigVista, nullptr, CLSCTX_ALL, IID_IAudioPolicyConfigVista,
                                reinterpret_cast<void**>(&config));
  if (FAILED(hr)) return hr;
  LPWSTR id = nullptr;
  hr = pDevice->GetId(&id);
  if (SUCCEEDED(hr)) {
    hr = config->SetEndpointProperty(id, TRUE, pKey, pValue);
    // The id is freed only when GetId succeeded and so allocated it.
    CoTaskMemFree(id);
  }
  config->Release();
  return hr;
}

int SetFxPropertyOnAllDevices(IMMDeviceCollection* pCollection, const PROPERTYKEY* pKey, UINT value) {
  UINT count = 0;
  if (pCollection == nullptr || FAILED(pCollection->GetCount(&count))) return 0;
  for (UINT i = 0; i < count; ++i) {
    IMMDevice* device = nullptr;
    // Devices before the failing index have already been written; the rest are not.
    if (FAILED(pCollection->Item(i, &device)) || device == nullptr) return 0;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    // The write's result is ignored, so a failing endpoint does not stop the others.
    SetEndpointFxProperty(device, pKey, &v);
    device->Release();
  }
  return 1;
}
