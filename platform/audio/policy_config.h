// The policy-configuration object of Windows Vista: endpoint formats and endpoint properties,
// the effects store among them.
#pragma once

#include "audio/mmdeviceapi.h"
#include "base/mmreg.h"

struct IAudioPolicyConfig : IUnknown {
  virtual HRESULT GetMixFormat(LPCWSTR pszDeviceName, WAVEFORMATEX** ppFormat) = 0;
  virtual HRESULT GetDeviceFormat(LPCWSTR pszDeviceName, BOOL bDefault, WAVEFORMATEX** ppFormat) = 0;
  virtual HRESULT SetEndpointFormat(LPCWSTR pszDeviceName, WAVEFORMATEX* pEndpointFormat, WAVEFORMATEX* pMixFormat) = 0;
  virtual HRESULT GetProcessingPeriod(LPCWSTR pszDeviceName, BOOL bDefault, LONGLONG* pDefaultPeriod,
                                      LONGLONG* pMinimumPeriod) = 0;
  virtual HRESULT SetProcessingPeriod(LPCWSTR pszDeviceName, LONGLONG* pPeriod) = 0;
  virtual HRESULT GetShareMode(LPCWSTR pszDeviceName, void* pMode) = 0;
  virtual HRESULT SetShareMode(LPCWSTR pszDeviceName, void* pMode) = 0;
  // bFxStore selects the endpoint's effects store instead of its ordinary store.
  virtual HRESULT GetEndpointProperty(LPCWSTR pszDeviceName, BOOL bFxStore, const PROPERTYKEY* pKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT SetEndpointProperty(LPCWSTR pszDeviceName, BOOL bFxStore, const PROPERTYKEY* pKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT SetDefaultEndpoint(LPCWSTR pszDeviceName, ERole role) = 0;
  virtual HRESULT SetEndpointVisibility(LPCWSTR pszDeviceName, BOOL bVisible) = 0;

 protected:
  ~IAudioPolicyConfig() = default;
};

extern const CLSID CLSID_PolicyConfigVista;      // {294935CE-F637-4E7C-A41B-AB255460B862}
extern const IID IID_IAudioPolicyConfigVista;    // {568B9108-44BF-40B4-9006-86AFE5B5A620}
