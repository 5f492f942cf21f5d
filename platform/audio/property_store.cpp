#include <algorithm>
#include <cstring>
#include <new>

#include "platform/audio/device_system.h"
#include "platform/base/out_of_memory.h"
#include "platform/com/com.h"

const IID IID_IPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};

namespace {
bool IsScalar(VARTYPE vt) { return vt != VT_LPWSTR && vt != VT_LPSTR && vt != VT_BLOB && vt != VT_CLSID; }
}  // namespace

CSimPropertyStore::CSimPropertyStore(std::u16string endpointId)
    : CComSingleInterface(IID_IPropertyStore), id(std::move(endpointId)) {
  InitializeCriticalSection(&writeLock);
}

namespace {
void FreeOwned(const PROPVARIANT* value) {
  if (value == nullptr) return;
  auto* owned = const_cast<PROPVARIANT*>(value);
  PropVariantClear(owned);
  delete owned;
}
}  // namespace

CSimPropertyStore::~CSimPropertyStore() {
  for (uint32_t i = 0; i < nSlots.load(); ++i) FreeOwned(aSlots[i].pOwned.load());
  for (PROPVARIANT* value : retired) FreeOwned(value);
  DeleteCriticalSection(&writeLock);
}

HRESULT CSimPropertyStore::GetCount(DWORD* cProps) {
  if (cProps == nullptr) return E_POINTER;
  *cProps = nSlots.load(std::memory_order_acquire);
  return S_OK;
}

HRESULT CSimPropertyStore::GetAt(DWORD iProp, PROPERTYKEY* pkey) {
  if (pkey == nullptr) return E_POINTER;
  if (iProp >= nSlots.load(std::memory_order_acquire)) return E_INVALIDARG;
  *pkey = aSlots[iProp].key;
  return S_OK;
}

HRESULT CSimPropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) {
  if (pv == nullptr) return E_POINTER;
  PropVariantInit(pv);
  const uint32_t n = nSlots.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    tSlot& slot = aSlots[i];
    if (slot.key != key) continue;
    // Read a consistent value: retry while a write is under way or came in between.
    for (;;) {
      uint32_t before = slot.nSequence.load(std::memory_order_acquire);
      if (before & 1) continue;
      // Reading a field a writer stored (with release) makes that writer's odd count visible below.
      auto vt = static_cast<VARTYPE>(slot.vt.load(std::memory_order_acquire));
      uint64_t scalar = slot.qwScalar.load(std::memory_order_acquire);
      const PROPVARIANT* owned = slot.pOwned.load(std::memory_order_acquire);
      if (slot.nSequence.load(std::memory_order_acquire) != before) continue;
      if (IsScalar(vt)) {
        pv->vt = vt;
        std::memcpy(&pv->uhVal, &scalar, sizeof scalar);
        return S_OK;
      }
      return PropVariantCopy(pv, owned);
    }
  }
  return S_OK;  // never written: VT_EMPTY
}

// What the write needs (the value's copy, the change's notice, room among the retired copies) is
// had before it changes anything: memory that runs out leaves the store as it was, unnotified.
HRESULT CSimPropertyStore::SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) {
  PROPVARIANT* owned = nullptr;
  if (!IsScalar(propvar.vt)) {
    owned = new (std::nothrow) PROPVARIANT;
    if (owned == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = PropVariantCopy(owned, &propvar);
    if (FAILED(hr)) {
      delete owned;
      return hr;
    }
  }
  auto discard = [&](HRESULT hr) {
    FreeOwned(owned);
    return hr;
  };
  CSimChangeNotice notice;
  if (HRESULT hr = notice.Prepare(id, key); FAILED(hr)) return discard(hr);
  uint64_t scalar = 0;
  if (owned == nullptr) std::memcpy(&scalar, &propvar.uhVal, sizeof scalar);
  {
    CCriticalSectionLock guard(&writeLock);
    const uint32_t n = nSlots.load(std::memory_order_relaxed);
    uint32_t i = 0;
    while (i < n && aSlots[i].key != key) ++i;
    if (i == n && n == kCapacity) return discard(E_OUTOFMEMORY);
    if (i < n && aSlots[i].pOwned.load(std::memory_order_relaxed) != nullptr &&
        !ReturnOnOutOfMemory(false, [&] {
          // Room for the value this write retires, grown by doubling so that a store's life of
          // writes stays linear.
          if (retired.size() == retired.capacity()) retired.reserve(std::max<size_t>(16, 2 * retired.size()));
          return true;
        })) {
      return discard(E_OUTOFMEMORY);
    }
    if (i == n) aSlots[i].key = key;
    tSlot& slot = aSlots[i];
    // Odd while the fields change; no field store moves ahead of it.
    uint32_t seq = slot.nSequence.load(std::memory_order_relaxed);
    slot.nSequence.exchange(seq + 1, std::memory_order_acq_rel);
    slot.vt.store(propvar.vt, std::memory_order_release);
    slot.qwScalar.store(scalar, std::memory_order_release);
    const PROPVARIANT* old = slot.pOwned.exchange(owned, std::memory_order_acq_rel);
    slot.nSequence.store(seq + 2, std::memory_order_release);
    if (i == n) nSlots.store(n + 1, std::memory_order_release);
    if (old != nullptr) retired.push_back(const_cast<PROPVARIANT*>(old));  // room was made above
  }
  notice.Post();
  return S_OK;
}
