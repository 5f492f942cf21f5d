// The Core Audio device API: the enumerator, endpoints, collections and the notification client.
#pragma once

#include "platform/audio/property_store.h"

// The fixed 32-bit underlying type keeps each enum the size of an int in the vtable calls that
// take it.
enum EDataFlow : int32_t { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole : int32_t { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

// Single bits, so that a state mask can combine any of them.
#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
// The OR of the four state bits (1|2|4|8 = 0xF). Passing it as EnumAudioEndpoints' dwStateMask
// takes endpoints in every state.
#define DEVICE_STATEMASK_ALL 0x0000000F

// Wrapped as an HRESULT so that the COM methods of this file can return it.
#define E_NOTFOUND HRESULT_FROM_WIN32(1168L)  // ERROR_NOT_FOUND

// Activate creates an interface on the endpoint, such as IAudioEndpointVolume. OpenPropertyStore
// gives the endpoint's properties by the PKEY keys at the end of this file.
struct IMMDevice : IUnknown {
  virtual HRESULT Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams, void** ppInterface) = 0;
  virtual HRESULT OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) = 0;
  // The id is task memory the caller frees.
  virtual HRESULT GetId(LPWSTR* ppstrId) = 0;
  virtual HRESULT GetState(DWORD* pdwState) = 0;

 protected:
  ~IMMDevice() = default;
};

// Item takes indexes from 0 to GetCount's result minus one. Each device it returns is a reference
// the caller releases.
struct IMMDeviceCollection : IUnknown {
  virtual HRESULT GetCount(UINT* pcDevices) = 0;
  virtual HRESULT Item(UINT nDevice, IMMDevice** ppDevice) = 0;

 protected:
  ~IMMDeviceCollection() = default;
};

// Implemented by the program, not the system. The enumerator calls a registered client when an
// endpoint's state, presence, default role or a property changes.
struct IMMNotificationClient : IUnknown {
  virtual HRESULT OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) = 0;
  virtual HRESULT OnDeviceAdded(LPCWSTR pwstrDeviceId) = 0;
  virtual HRESULT OnDeviceRemoved(LPCWSTR pwstrDeviceId) = 0;
  virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR pwstrDefaultDeviceId) = 0;
  virtual HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) = 0;

 protected:
  ~IMMNotificationClient() = default;
};

// Created through CLSID_MMDeviceEnumerator. EnumAudioEndpoints filters by flow and by a mask of
// DEVICE_STATE bits, and GetDevice finds an endpoint by the id that GetId returns.
struct IMMDeviceEnumerator : IUnknown {
  virtual HRESULT EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask, IMMDeviceCollection** ppDevices) = 0;
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, IMMDevice** ppEndpoint) = 0;
  virtual HRESULT GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
  // Clients are not referenced: each stays alive until it is unregistered.
  virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
  // Must be called before a registered client is destroyed, since the enumerator holds no
  // reference that would keep the client alive.
  virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;

 protected:
  ~IMMDeviceEnumerator() = default;
};

// The CLSID creates the enumerator; the IIDs below ask for each interface through QueryInterface.
extern const CLSID CLSID_MMDeviceEnumerator;   // {BCDE0395-E52F-467C-8E3D-C4579291692E}
extern const IID IID_IMMDeviceEnumerator;      // {A95664D2-9614-4F35-A746-DE8DB63617E6}
extern const IID IID_IMMDevice;                // {D666063F-1587-4E43-81F1-B948E807363F}
extern const IID IID_IMMDeviceCollection;      // {0BD7A1BE-7A1A-44DB-8397-CC5392387B5E}
extern const IID IID_IMMNotificationClient;    // {7991EEC9-7E89-4D85-8390-6C703CEC60C0}

// Windows endpoint properties.
extern const PROPERTYKEY PKEY_AudioEndpoint_FormFactor;         // {1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E}, 0
// The elided GUID is FormFactor's: these keys share its format id and differ only in the property
// id.
extern const PROPERTYKEY PKEY_AudioEndpoint_PhysicalSpeakers;   // ..., 3
extern const PROPERTYKEY PKEY_AudioEndpoint_Disable_SysFx;      // ..., 5
extern const PROPERTYKEY PKEY_AudioEndpoint_FullRangeSpeakers;  // ..., 6
extern const PROPERTYKEY PKEY_AudioEngine_DeviceFormat;         // {F19F064D-082C-4E27-BC73-6882A1BB8E4C}, 0
extern const PROPERTYKEY PKEY_Device_FriendlyName;              // {A45C254E-DF1C-4EFD-8020-67D146A850E0}, 14
// The instance path of the device behind the endpoint ("USB\VID_1B7E&PID_2707&MI_00\..."), a string.
extern const PROPERTYKEY PKEY_Endpoint_DeviceInstancePath;      // {B3F8FA53-0004-438E-9003-51A46E139BFC}, 2
