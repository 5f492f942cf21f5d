// CKexaHTAPOLFX: the headphone local-effects processing object. It runs the headphone engine on
// 48000 Hz float streams of 2 to 8 channels and hands stereo on, reading its settings from the
// endpoint's effects store, and publishes its live-instance count and the multichannel state.
#pragma once

#include "apo/headphone/kexa_ht_apo_ids.h"
#include "engine/headphone_engine.h"
#include "platform/audio/base_apo.h"

struct IKexaHTAPOLFX : IUnknown {
 protected:
  ~IKexaHTAPOLFX() = default;
};

extern const APO_REG_PROPERTIES g_KexaHTAPOLFXRegProperties;

// The live objects of every process that loads the library.
volatile LONG* HtApoInstanceCount();

class CKexaHTAPOLFX : public CBaseAudioProcessingObject,
                      public IMMNotificationClient,
                      public IAudioSystemEffects,
                      public IKexaHTAPOLFX {
 public:
  CKexaHTAPOLFX();
  ~CKexaHTAPOLFX() override;
  void* FindInterface(REFIID riid);
  // Unregisters the notification client before destruction starts.
  void FinalRelease();

  // IAudioProcessingObject
  HRESULT GetLatency(HNSTIME* pTime) override;
  HRESULT Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  HRESULT IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                 IAudioMediaType** ppSupportedInputFormat) override;
  HRESULT IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                  IAudioMediaType** ppSupportedOutputFormat) override;
  // IAudioProcessingObjectRT
  void APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                  UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) override;
  // IAudioProcessingObjectConfiguration
  HRESULT LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                         UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
  HRESULT UnlockForProcess() override;
  // IMMNotificationClient
  HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

 private:
  void ReloadParameters();
  HRESULT FailLock(HRESULT hr);

  CRITICAL_SECTION m_ComCritSec;
  IPropertyStore* pFxStore = nullptr;
  IMMDeviceEnumerator* pEnumerator = nullptr;
  volatile LONG bReload = 0;
  volatile LONG bReserved2Changed = 0;
  int32_t nInChannels = 2;
  int32_t nOutChannels = 2;
  int32_t nFrameRate = 48000;
  int32_t nContainerBytes = 4;
  IMMDeviceCollection* pCollection = nullptr;
  // A second Initialize neither counts the object again nor registers its client again.
  bool bCounted = false;
  bool bClientRegistered = false;
  fyndel::CHeadphoneEngine engine;
};
