// Binds the primitives' memory hooks to the C heap.
#include "dsp/malloc_allocator.h"

#include <atomic>
#include <cstdlib>

#include "dsp/dsp.h"

namespace {

// Tallies kept in atomics with relaxed order, since each is an independent counter;
// DspMallocCounts reads the three one by one, so they are not one consistent snapshot under
// concurrent calls.
std::atomic<uint64_t> g_nAllocs{0};
std::atomic<uint64_t> g_nFrees{0};
std::atomic<int32_t> g_nFailNext{0};
std::atomic<int32_t> g_nSkipBeforeFailing{0};
std::atomic<uint64_t> g_cbLastRequest{0};

// Records the size first, so cbLastRequest covers failed requests too. It then spends one pending
// skip, or else one pending failure. Each compare-exchange loop retries when another thread
// changed the counter, so no skip or failure is taken twice. Example: DspMallocFailNext(2, 1) lets
// the next request succeed, fails the two after it, then lets all later ones succeed.
bool ShouldFail(uint64_t cbRequest) {
  g_cbLastRequest.store(cbRequest, std::memory_order_relaxed);
  int32_t nSkip = g_nSkipBeforeFailing.load(std::memory_order_relaxed);
  while (nSkip > 0) {
    if (g_nSkipBeforeFailing.compare_exchange_weak(nSkip, nSkip - 1, std::memory_order_relaxed)) return false;
  }
  int32_t n = g_nFailNext.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_nFailNext.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

// Only non-null results count, so a heap failure never raises nAllocs.
void* Counted(void* p) {
  if (p != nullptr) g_nAllocs.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* MallocAlloc(uint64_t cbSize) { return ShouldFail(cbSize) ? nullptr : Counted(std::malloc(cbSize)); }
void* MallocCalloc(uint64_t nCount, uint64_t cbElement) {
  return ShouldFail(nCount * cbElement) ? nullptr : Counted(std::calloc(nCount, cbElement));
}
// An injected failure returns null before realloc runs, so p stays allocated; a successful realloc
// counts as one more allocation.
void* MallocRealloc(void* p, uint64_t cbSize) { return ShouldFail(cbSize) ? nullptr : Counted(std::realloc(p, cbSize)); }
void MallocFree(void* p) {
  // Null is neither freed nor counted.
  if (p == nullptr) return;
  g_nFrees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

const tDspAllocator g_DspAllocator = {MallocAlloc, MallocCalloc, MallocRealloc, MallocFree};

tDspMallocCounts DspMallocCounts() {
  return {g_nAllocs.load(std::memory_order_relaxed), g_nFrees.load(std::memory_order_relaxed),
          g_cbLastRequest.load(std::memory_order_relaxed)};
}

// Overwrites both counters rather than adding to them, so nCount 0 cancels any failures still
// pending.
void DspMallocFailNext(int32_t nCount, int32_t nSkip) {
  g_nSkipBeforeFailing.store(nSkip, std::memory_order_relaxed);
  g_nFailNext.store(nCount, std::memory_order_relaxed);
}
