// CKexaHTAPOLFX: the headphone local-effects processing object. It runs the headphone engine on
// 48000 Hz float streams of 2 to 8 channels and hands stereo on, reading its settings from the
// endpoint's effects store, and publishes its live-instance count and the multichannel state.
#pragma once

#include "apo/common/endpoint_fx_apo.h"
#include "apo/headphone/kexa_ht_apo_ids.h"
#include "engine/headphone_engine.h"

struct IKexaHTAPOLFX : IUnknown {
 protected:
  ~IKexaHTAPOLFX() = default;
};

extern const APO_REG_PROPERTIES g_KexaHTAPOLFXRegProperties;

// The live objects of every process that loads the library.
volatile LONG* HtApoInstanceCount();

class CKexaHTAPOLFX : public CEndpointFxApo, public IKexaHTAPOLFX {
 public:
  CKexaHTAPOLFX();
  ~CKexaHTAPOLFX() override;
  void* FindInterface(REFIID riid);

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
  HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

 private:
  void ReloadParameters();
  HRESULT FailLock(HRESULT hr);

  CRITICAL_SECTION m_ComCritSec;
  volatile LONG bReload = 0;
  volatile LONG bReserved2Changed = 0;
  int32_t nInChannels = 2;
  int32_t nOutChannels = 2;
  int32_t nFrameRate = 48000;
  int32_t nContainerBytes = 4;
  IMMDeviceCollection* pCollection = nullptr;
  // A second Initialize does not count the object again.
  bool bCounted = false;
  fyndel::CHeadphoneEngine engine;
};
