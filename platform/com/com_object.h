// Reference counting and QueryInterface for the layer's own single-interface objects.
#pragma once

#include <atomic>

#include <unknwn.h>

// Implements IUnknown for an object that exposes IUnknown and one interface I. The count starts at
// 1, so the creator holds the first reference and the last Release deletes the object.
template <class I>
class CComSingleInterface : public I {
 public:
  explicit CComSingleInterface(const IID& iid) : iidOwn(iid) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != iidOwn) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<I*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++nRefs; }
  ULONG Release() override {
    ULONG n = --nRefs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Protected, so only Release destroys objects.
  virtual ~CComSingleInterface() = default;

 private:
  const IID& iidOwn;
  std::atomic<ULONG> nRefs{1};
};
