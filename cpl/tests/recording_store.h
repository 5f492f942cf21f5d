// An effects store as the sound control panel hands it to the pages, over the endpoint's own:
// every write is recorded, and reads of chosen keys fail.
#pragma once

#include <mutex>
#include <new>
#include <vector>

#include "platform/audio/property_store.h"
#include "platform/com/com_object.h"

struct tStoreWrite {
  PROPERTYKEY key;
  VARTYPE vt;
  DWORD value;
};

class CRecordingStore final : public CComSingleInterface<IPropertyStore> {
 public:
  // Referenced; the inner store is released with this one.
  explicit CRecordingStore(IPropertyStore* pInnerStore) : CComSingleInterface(IID_IPropertyStore), pInner(pInnerStore) {}

  HRESULT GetCount(DWORD* cProps) override { return pInner->GetCount(cProps); }
  HRESULT GetAt(DWORD iProp, PROPERTYKEY* pkey) override { return pInner->GetAt(iProp, pkey); }
  HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    {
      std::lock_guard<std::mutex> guard(lock);
      for (const PROPERTYKEY& failing : failingReads) {
        if (failing == key) return E_FAIL;
      }
    }
    return pInner->GetValue(key, pv);
  }
  HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) override {
    // A store that cannot take the write for lack of memory says so, as a real one does.
    try {
      std::lock_guard<std::mutex> guard(lock);
      writes.push_back({key, propvar.vt, propvar.vt == VT_UI4 ? propvar.ulVal : 0});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return pInner->SetValue(key, propvar);
  }
  HRESULT Commit() override {
    ++nCommits;
    return S_OK;
  }

  std::vector<tStoreWrite> TakeWrites() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<tStoreWrite> taken;
    taken.swap(writes);
    return taken;
  }
  void FailReads(std::vector<PROPERTYKEY> keys) {
    std::lock_guard<std::mutex> guard(lock);
    failingReads = std::move(keys);
  }
  int nCommits = 0;

 private:
  ~CRecordingStore() override { pInner->Release(); }
  IPropertyStore* pInner;
  std::mutex lock;
  std::vector<tStoreWrite> writes;
  std::vector<PROPERTYKEY> failingReads;
};
