/*
 * Implements the frame shared by the processing-object classes: interface lookup, device-event
 * handlers that only assert they are off the real-time path and return S_OK, the check of
 * Initialize's record, the swap of the effects store and the registration of the notification
 * client. CKexaHTAPOLFX::Initialize calls CheckInitRecord, then TakeFxStore, then
 * RegisterNotificationClient. FinalRelease undoes the registration, and the destructor then
 * releases the enumerator and the store.
 */
#include "apo/common/endpoint_fx_apo.h"

#include "platform/com/com.h"

CEndpointFxApo::CEndpointFxApo(const APO_REG_PROPERTIES* pRegProperties) : CBaseAudioProcessingObject(pRegProperties) {}

CEndpointFxApo::~CEndpointFxApo() {
  // Runs before the enumerator is released because unregistering goes through it; a derived
  // destructor that already called FinalRelease leaves the flag cleared, so this call does
  // nothing.
  FinalRelease();
  SafeRelease(&pEnumerator);
  SafeRelease(&pFxStore);
}

void CEndpointFxApo::FinalRelease() {
  // The flag is set only after a successful registration, so pEnumerator is non-null here.
  if (bClientRegistered) pEnumerator->UnregisterEndpointNotificationCallback(this);
  bClientRegistered = false;
}

void* CEndpointFxApo::FindInterface(REFIID riid) {
  if (riid == IID_IUnknown || riid == IID_IAudioProcessingObject) return static_cast<IAudioProcessingObject*>(this);
  if (riid == IID_IAudioProcessingObjectRT) return static_cast<IAudioProcessingObjectRT*>(this);
  if (riid == IID_IAudioProcessingObjectConfiguration) return static_cast<IAudioProcessingObjectConfiguration*>(this);
  if (riid == IID_IMMNotificationClient) return static_cast<IMMNotificationClient*>(this);
  if (riid == IID_IAudioSystemEffects) return static_cast<IAudioSystemEffects*>(this);
  return nullptr;
}

HRESULT CEndpointFxApo::OnDeviceStateChanged(LPCWSTR, DWORD) {
  ASSERT_NONREALTIME();
  return S_OK;
}

HRESULT CEndpointFxApo::OnDeviceAdded(LPCWSTR) {
  ASSERT_NONREALTIME();
  return S_OK;
}

HRESULT CEndpointFxApo::OnDeviceRemoved(LPCWSTR) {
  ASSERT_NONREALTIME();
  return S_OK;
}

HRESULT CEndpointFxApo::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) {
  ASSERT_NONREALTIME();
  return S_OK;
}

HRESULT CEndpointFxApo::CheckInitRecord(UINT32 cbDataSize, const BYTE* pbyData) {
  // A non-null pointer with size 0 gives E_POINTER; a null pointer, or a size other than one
  // record, gives E_INVALIDARG.
  if (pbyData != nullptr && cbDataSize == 0) return E_POINTER;
  return pbyData != nullptr && cbDataSize == sizeof(APOInitSystemEffects) ? S_OK : E_INVALIDARG;
}

void CEndpointFxApo::TakeFxStore(const APOInitSystemEffects& init) {
  if (init.pAPOSystemEffectsProperties == pFxStore) return;
  // The new store is referenced before the old one is released, so the object ends up owning
  // exactly one reference to the store it keeps.
  if (init.pAPOSystemEffectsProperties != nullptr) init.pAPOSystemEffectsProperties->AddRef();
  SafeRelease(&pFxStore);
  pFxStore = init.pAPOSystemEffectsProperties;
}

HRESULT CEndpointFxApo::RegisterNotificationClient() {
  // Repeated Initialize calls register only once.
  if (bClientRegistered) return S_OK;
  // The enumerator is created once and kept even if the registration below fails, so a later call
  // retries with the same enumerator.
  if (pEnumerator == nullptr) {
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&pEnumerator));
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = pEnumerator->RegisterEndpointNotificationCallback(this);
  if (SUCCEEDED(hr)) bClientRegistered = true;
  return hr;
}
