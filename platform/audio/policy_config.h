// The policy-configuration objects of Windows Vista and 7 (endpoint formats and endpoint
// properties, the effects store among them), and the endpoint object's effects-store interface.
// Neither is documented; the two versions' objects differ in their slots, so a caller that uses
// one version's slots on the other's object calls the wrong method.
#pragma once

#include <mmdeviceapi.h>
#include <mmreg.h>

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

// Windows 7's object: a format reset in slot 5 moves every later method one slot on.
struct IAudioPolicyConfigWin7 : IUnknown {
  virtual HRESULT GetMixFormat(LPCWSTR pszDeviceName, WAVEFORMATEX** ppFormat) = 0;
  virtual HRESULT GetDeviceFormat(LPCWSTR pszDeviceName, BOOL bDefault, WAVEFORMATEX** ppFormat) = 0;
  virtual HRESULT ResetDeviceFormat(LPCWSTR pszDeviceName) = 0;
  virtual HRESULT SetEndpointFormat(LPCWSTR pszDeviceName, WAVEFORMATEX* pEndpointFormat, WAVEFORMATEX* pMixFormat) = 0;
  virtual HRESULT GetProcessingPeriod(LPCWSTR pszDeviceName, BOOL bDefault, LONGLONG* pDefaultPeriod,
                                      LONGLONG* pMinimumPeriod) = 0;
  virtual HRESULT SetProcessingPeriod(LPCWSTR pszDeviceName, LONGLONG* pPeriod) = 0;
  virtual HRESULT GetShareMode(LPCWSTR pszDeviceName, void* pMode) = 0;
  virtual HRESULT SetShareMode(LPCWSTR pszDeviceName, void* pMode) = 0;
  virtual HRESULT GetEndpointProperty(LPCWSTR pszDeviceName, BOOL bFxStore, const PROPERTYKEY* pKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT SetEndpointProperty(LPCWSTR pszDeviceName, BOOL bFxStore, const PROPERTYKEY* pKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT SetDefaultEndpoint(LPCWSTR pszDeviceName, ERole role) = 0;
  virtual HRESULT SetEndpointVisibility(LPCWSTR pszDeviceName, BOOL bVisible) = 0;

 protected:
  ~IAudioPolicyConfigWin7() = default;
};

extern const CLSID CLSID_PolicyConfigWin7;       // {870AF99C-171D-4F9E-AF0D-E63DF40C2BC9}
extern const IID IID_IAudioPolicyConfigWin7;     // {F8679F50-850A-41CF-9C72-430F290290C8}

// The endpoint object's effects-store interface, one IID per version; slot 5 opens the store
// the audio engine hands to the processing objects. The endpoint answers only its own version's.
struct IMMEndpointFxStore : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT OpenFxPropertyStore(DWORD stgmAccess, IPropertyStore** ppStore) = 0;

 protected:
  ~IMMEndpointFxStore() = default;
};

extern const IID IID_IMMEndpointFxStoreVista;    // {84087C38-1B58-422B-BF7E-55D2E3364199}
extern const IID IID_IMMEndpointFxStoreWin7;     // {ED899CBB-5613-4541-A78F-66302F0CE211}
