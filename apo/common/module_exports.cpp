// The four exports of a processing-object library: the ATL module's, with the library's
// processing-object records registered after the module's own registration, and unregistered
// (every one tried, the first failure reported) before the module's unregistration.
#include "apo/common/apo_module.h"

#define APO_EXPORT extern "C" __attribute__((visibility("default")))

APO_EXPORT HRESULT DllCanUnloadNow() { return ThisApoLibrary().pModule->DllCanUnloadNow(); }

APO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return ThisApoLibrary().pModule->DllGetClassObject(rclsid, riid, ppv);
}

APO_EXPORT HRESULT DllRegisterServer() {
  const tApoLibrary& library = ThisApoLibrary();
  HRESULT hr = library.pModule->DllRegisterServer();
  for (size_t i = 0; i < library.nRecords && SUCCEEDED(hr); ++i) hr = RegisterAPO(library.ppRecords[i]);
  return hr;
}

APO_EXPORT HRESULT DllUnregisterServer() {
  const tApoLibrary& library = ThisApoLibrary();
  HRESULT hr = S_OK;
  for (size_t i = 0; i < library.nRecords; ++i) {
    HRESULT one = UnregisterAPO(library.ppRecords[i]->clsid);
    if (FAILED(one) && SUCCEEDED(hr)) hr = one;
  }
  HRESULT module = library.pModule->DllUnregisterServer();
  return FAILED(hr) ? hr : module;
}
