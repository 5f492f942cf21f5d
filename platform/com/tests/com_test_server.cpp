// A small in-process server for the COM runtime's tests: one class on the ATL-like module,
// registered by its own DllRegisterServer.
#include <iterator>

#include "platform/com/atl.h"
#include "platform/com/tests/com_test_server.h"

// Default visibility keeps the four Dll exports findable by GetProcAddress in the shared object.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// FindInterface gives this object for IID_IUnknown and null for any other interface.
class CComTestObject : public IUnknown {
 public:
  virtual ~CComTestObject() = default;
  void* FindInterface(REFIID riid) { return riid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr; }
};

// Declared ahead because CreateObject needs the module before Module is defined below.
CAtlDllModule& Module();

HRESULT CreateObject(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return CComObject<CComTestObject>::CreateInstance(&Module(), pUnkOuter, riid, ppv);
}

constexpr UINT kAppScript = 101;
constexpr UINT kClassScript = 102;
// The app script registers the AppID and the class script registers the class under CLSID; each is
// found by its resource id.
const tAtlRegistryScript kScripts[] = {
    {kAppScript, "HKCR { NoRemove AppID { '%APPID%' = s 'ComTestServer' } }"},
    {kClassScript,
     "HKCR { NoRemove CLSID { ForceRemove {5D1A2B3C-4E5F-4071-8293-A4B5C6D7E8F9} = s 'ComTestObject' "
     "{ InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' } } } }"},
};
// Ties CLSID_ComTestObject to CreateObject and to the class script that registers it.
const tAtlObjectEntry kObjects[] = {{&CLSID_ComTestObject, CreateObject, kClassScript}};
const GUID kAppId = {0x5D1A2B3D, 0x4E5F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

CAtlDllModule& Module() {
  // A function-local static, built on first use, so every export reaches the same module whichever
  // is called first.
  static CAtlDllModule module(kObjects, std::size(kObjects), kScripts, std::size(kScripts), kAppId, kAppScript,
                              reinterpret_cast<const void*>(&Module));
  return module;
}

}  // namespace

EXPORT HRESULT DllCanUnloadNow() { return Module().DllCanUnloadNow(); }
EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return Module().DllGetClassObject(rclsid, riid, ppv);
}
EXPORT HRESULT DllRegisterServer() { return Module().DllRegisterServer(); }
EXPORT HRESULT DllUnregisterServer() { return Module().DllUnregisterServer(); }
