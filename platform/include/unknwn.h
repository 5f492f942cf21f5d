// The root COM interfaces: IUnknown and IClassFactory.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/status.h"

#define STDMETHODCALLTYPE
// STDMETHOD and STDMETHOD_ expand to plain virtual method declarations, and STDMETHODCALLTYPE
// expands to nothing, so no calling convention is attached to interface methods.
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // The destructor is protected and non-virtual, so code holding only an IUnknown pointer cannot
  // delete the object; its lifetime is ended through Release.
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

extern const IID IID_IUnknown;       // {00000000-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory;  // {00000001-0000-0000-C000-000000000046}

#define CLASS_E_NOAGGREGATION MakeHresult(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE MakeHresult(0x80040111u)
#define REGDB_E_CLASSNOTREG MakeHresult(0x80040154u)
#define CO_E_NOTINITIALIZED MakeHresult(0x800401F0u)
#define CO_E_DLLNOTFOUND MakeHresult(0x800401F8u)
#define CO_E_ERRORINDLL MakeHresult(0x800401F9u)
#define RPC_E_CHANGED_MODE MakeHresult(0x80010106u)
#define SELFREG_E_CLASS MakeHresult(0x80040201u)

// Releases an interface pointer and clears it.
template <class T>
inline void SafeRelease(T** pp) {
  // A pointer that is already null is left alone, and clearing it after Release keeps a second
  // call from releasing the same object again.
  if (*pp != nullptr) {
    (*pp)->Release();
    *pp = nullptr;
  }
}
