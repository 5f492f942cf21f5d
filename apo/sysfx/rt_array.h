// An array the real-time thread works in: real-time memory, made on the configuration thread and
// only ever grown, so lock after lock reuses it and nothing leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/audio/rt_allocator.h"

template <class T>
class CRtArray {
  static_assert(std::is_trivially_copyable_v<T>, "real-time arrays hold plain values");

 public:
  CRtArray() = default;
  CRtArray(const CRtArray&) = delete;
  CRtArray& operator=(const CRtArray&) = delete;
  ~CRtArray() { Free(); }

  // At least n elements: kept with their content while big enough, else made anew and zeroed.
  HRESULT Grow(size_t n) {
    if (pData != nullptr && nSize >= n) return S_OK;
    Free();
    if (n > SIZE_MAX / sizeof(T)) return E_OUTOFMEMORY;
    void* p = nullptr;
    HRESULT hr = AERT_Allocate(n * sizeof(T) > 0 ? n * sizeof(T) : sizeof(T), &p);
    if (FAILED(hr) || p == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    std::memset(p, 0, n * sizeof(T));
    pData = static_cast<T*>(p);
    nSize = n;
    return S_OK;
  }
  void Free() {
    if (pData != nullptr) AERT_Free(pData);
    pData = nullptr;
    nSize = 0;
  }
  void Clear() {
    if (pData != nullptr) std::memset(pData, 0, nSize * sizeof(T));
  }
  T* Data() const { return pData; }
  size_t Size() const { return nSize; }
  T& operator[](size_t i) const { return pData[i]; }

 private:
  T* pData = nullptr;
  size_t nSize = 0;
};
