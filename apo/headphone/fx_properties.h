// Reading and publishing effect settings in the endpoints' effects stores.
#pragma once

#include <mmdeviceapi.h>

// The value of a VT_UI4 or VT_I4 setting; 0 for a null store, a failed read or another type.
DWORD ReadFxDword(IPropertyStore* pStore, const PROPERTYKEY* pKey);
// Writes the value into the endpoint's effects store through the policy-configuration object.
HRESULT SetEndpointFxProperty(IMMDevice* pDevice, const PROPERTYKEY* pKey, PROPVARIANT* pValue);
// Writes the value as VT_UI4 on every device of the collection, ignoring each write's result;
// 0 when a device cannot be fetched (the rest are skipped), else 1.
int SetFxPropertyOnAllDevices(IMMDeviceCollection* pCollection, const PROPERTYKEY* pKey, UINT value);
