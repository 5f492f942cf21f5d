// The COM runtime: apartments, object creation by class id, task memory.
#pragma once

#include <unknwn.h>

enum COINIT : DWORD { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_ALL = 0x17,
};

// Enters the calling thread into an apartment; S_FALSE when it already is in one of that kind,
// RPC_E_CHANGED_MODE when it is in the other kind. Each success needs a CoUninitialize.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// A single-threaded apartment.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// Creates an object of a class: the system's own classes first, then the class's in-process
// server from the registry ("CLSID\{clsid}\InprocServer32"), loaded once per process.
// E_OUTOFMEMORY when memory runs out on the way.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

// Task memory: what COM hands across interfaces and the receiver frees.
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// The system's own classes (the device enumerator, the policy-configuration object): the layer
// registers a creator for each, consulted before the registry.
typedef HRESULT (*PFN_SYSTEM_CLASS_CREATE)(REFIID riid, void** ppv);
void CoRegisterSystemClass(REFCLSID rclsid, PFN_SYSTEM_CLASS_CREATE pfnCreate);
