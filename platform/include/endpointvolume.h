// The endpoint volume interface of the Core Audio API.
#pragma once

#include <unknwn.h>

// The event-context type that each setter and each step method below takes as its last argument.
typedef const GUID* LPCGUID;

// Only declared, because the interface uses it solely through a pointer and never needs its
// layout.
struct IAudioEndpointVolumeCallback;  // change notifications are not served

// Each level comes in two forms: the ...Level methods take and give decibels, and the
// ...LevelScalar ones a normalized value. Every method returns an HRESULT and hands its results
// back through out pointers.
struct IAudioEndpointVolume : IUnknown {
  virtual HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
  virtual HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
  virtual HRESULT GetChannelCount(UINT* pnChannelCount) = 0;
  virtual HRESULT SetMasterVolumeLevel(float fLevelDB, LPCGUID pguidEventContext) = 0;
  virtual HRESULT SetMasterVolumeLevelScalar(float fLevel, LPCGUID pguidEventContext) = 0;
  virtual HRESULT GetMasterVolumeLevel(float* pfLevelDB) = 0;
  virtual HRESULT GetMasterVolumeLevelScalar(float* pfLevel) = 0;
  virtual HRESULT SetChannelVolumeLevel(UINT nChannel, float fLevelDB, LPCGUID pguidEventContext) = 0;
  virtual HRESULT SetChannelVolumeLevelScalar(UINT nChannel, float fLevel, LPCGUID pguidEventContext) = 0;
  virtual HRESULT GetChannelVolumeLevel(UINT nChannel, float* pfLevelDB) = 0;
  virtual HRESULT GetChannelVolumeLevelScalar(UINT nChannel, float* pfLevel) = 0;
  virtual HRESULT SetMute(BOOL bMute, LPCGUID pguidEventContext) = 0;
  virtual HRESULT GetMute(BOOL* pbMute) = 0;
  virtual HRESULT GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) = 0;
  virtual HRESULT VolumeStepUp(LPCGUID pguidEventContext) = 0;
  virtual HRESULT VolumeStepDown(LPCGUID pguidEventContext) = 0;
  virtual HRESULT QueryHardwareSupport(DWORD* pdwHardwareSupportMask) = 0;
  virtual HRESULT GetVolumeRange(float* pflVolumeMindB, float* pflVolumeMaxdB, float* pflVolumeIncrementdB) = 0;

 protected:
  // Protected and non-virtual, so no caller can delete an interface pointer directly; its lifetime
  // goes through IUnknown's Release.
  ~IAudioEndpointVolume() = default;
};

// The id to ask for in QueryInterface or in IMMDevice::Activate to get this interface.
extern const IID IID_IAudioEndpointVolume;  // {5CDF2C82-841E-4546-9722-0CF74078229A}
