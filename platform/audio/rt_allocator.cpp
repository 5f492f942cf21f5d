/*
 * Hands out sixteen-byte-aligned blocks for the real-time allocator, counting allocations and
 * frees and, on request, failing blocks above a size limit or a set number of calls after a
 * countdown.
 */
#include "platform/audio/rt_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/audio/sim.h"
#include "platform/base/thread_counts.h"

namespace {
std::atomic<uint64_t> g_nAllocations{0};
std::atomic<uint64_t> g_nFrees{0};
std::atomic<int64_t> g_nFailAfter{-1};  // allocations still to succeed before the failures; -1 none
std::atomic<int64_t> g_nFailCount{0};
std::atomic<size_t> g_cbLimit{0};  // the largest block handed out; 0 no limit

bool TakeInjectedFailure() {
  int64_t after = g_nFailAfter.load();
  // Each call counts the wait down by one; only a call that finds it already 0 may fail. With
  // afterCount 2 and failCount 1: calls one and two pass, call three fails and resets the wait to
  // -1.
  while (after > 0 && !g_nFailAfter.compare_exchange_weak(after, after - 1)) {
  }
  if (after != 0) return false;
  int64_t left = g_nFailCount.load();
  while (left > 0 && !g_nFailCount.compare_exchange_weak(left, left - 1)) {
  }
  if (left <= 0) return false;
  if (left == 1) g_nFailAfter.store(-1);
  return true;
}
}  // namespace

HRESULT AERT_Allocate(size_t cbSize, void** ppMemory) {
  if (ppMemory == nullptr) return E_POINTER;
  *ppMemory = nullptr;
  CountThreadAllocation();
  if (TakeInjectedFailure()) return AE_E_OUTOFMEMORY;
  const size_t cbLimit = g_cbLimit.load();
  // Guards the rounding below from overflow; a request for 20 bytes rounds to 32, since
  // aligned_alloc needs a multiple of the alignment.
  if (cbSize > SIZE_MAX - 15 || (cbLimit != 0 && cbSize > cbLimit)) return AE_E_OUTOFMEMORY;
  // Sixteen-byte aligned, as the real-time heap hands out.
  void* p = std::aligned_alloc(16, (cbSize + 15) & ~size_t{15});
  if (p == nullptr) return AE_E_OUTOFMEMORY;
  ++g_nAllocations;
  *ppMemory = p;
  return S_OK;
}

HRESULT AERT_Free(void* pMemory) {
  if (pMemory == nullptr) return S_OK;
  ++g_nFrees;
  std::free(pMemory);
  return S_OK;
}

tSimRtAllocatorCounts SimRtAllocatorCounts() {
  tSimRtAllocatorCounts c;
  c.nAllocations = g_nAllocations.load();
  c.nFrees = g_nFrees.load();
  return c;
}

void SimRtAllocatorFail(int64_t afterCount, int64_t failCount) {
  g_nFailCount.store(failCount);
  // A failCount of zero or less turns injection off.
  g_nFailAfter.store(failCount > 0 ? afterCount : -1);
}

void SimRtAllocatorLimit(size_t cbMax) { g_cbLimit.store(cbMax); }
