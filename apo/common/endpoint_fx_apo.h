// The frame of every processing-object class of both libraries: the driver kit's base class with
// the endpoint notification client and the system-effects interface; the endpoint's effects store
// taken from the initialisation record; the notification client registered once and unregistered
// before the object goes. What a class reads from the store, and when, is the class's own.
#pragma once

#include "platform/audio/base_apo.h"

class CEndpointFxApo : public CBaseAudioProcessingObject, public IMMNotificationClient, public IAudioSystemEffects {
 public:
  explicit CEndpointFxApo(const APO_REG_PROPERTIES* pRegProperties);
  ~CEndpointFxApo() override;
  // The interfaces every class answers for; a class asks for its custom one first.
  void* FindInterface(REFIID riid);
  // Unregisters the notification client while the object is still whole: a callback in flight
  // ends first, and none follows.
  void FinalRelease();

  // IMMNotificationClient: no class follows the device events.
  HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override;
  HRESULT OnDeviceAdded(LPCWSTR) override;
  HRESULT OnDeviceRemoved(LPCWSTR) override;
  HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override;

 protected:
  // Initialize's data: S_OK for a whole APOInitSystemEffects record, else the error to return.
  static HRESULT CheckInitRecord(UINT32 cbDataSize, const BYTE* pbyData);
  // The record's effects store in place of the one held: the new one referenced, the old one
  // released; nothing when they are the same.
  void TakeFxStore(const APOInitSystemEffects& init);
  // Registers the notification client, once, creating the device enumerator first; the failure
  // of either is returned.
  HRESULT RegisterNotificationClient();

  IPropertyStore* pFxStore = nullptr;

 private:
  IMMDeviceEnumerator* pEnumerator = nullptr;
  bool bClientRegistered = false;
};
