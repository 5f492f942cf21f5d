// QueryInterface for the tests' own processing objects, which implement the three
// processing-object interfaces themselves (the system's objects answer through the ATL-like
// module instead).
#pragma once

#include "platform/audio/apo.h"

// The object's IUnknown (its IAudioProcessingObject), IAudioProcessingObjectRT or
// IAudioProcessingObjectConfiguration, with a reference taken; E_NOINTERFACE for anything else.
template <class T>
HRESULT QueryApoInterface(T* pObject, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAudioProcessingObject) {
    *ppv = static_cast<IAudioProcessingObject*>(pObject);
  } else if (riid == IID_IAudioProcessingObjectRT) {
    *ppv = static_cast<IAudioProcessingObjectRT*>(pObject);
  } else if (riid == IID_IAudioProcessingObjectConfiguration) {
    *ppv = static_cast<IAudioProcessingObjectConfiguration*>(pObject);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  pObject->AddRef();
  return S_OK;
}
