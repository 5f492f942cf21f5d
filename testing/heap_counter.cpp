/*
 * Counts and fails heap allocations by way of the linker's --wrap. Each wrapped C allocator and
 * each operator new form calls CountAndFail before forwarding to the real function. The counts are
 * per thread, but the pass and fail budgets are atomics shared by all threads. A failed C or
 * nothrow call returns null, while the throwing forms of new throw std::bad_alloc.
 */
#include "testing/heap_counter.h"

#include <atomic>
#include <cstddef>
#include <new>

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t n);
void* __real_realloc(void* p, size_t n);
// operator new(size_t) and operator new[](size_t), by their symbol names, and their nothrow forms.
void* __real__Znwm(size_t n);
void* __real__Znam(size_t n);
void* __real__ZnwmRKSt9nothrow_t(size_t n, const std::nothrow_t& tag);
void* __real__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t& tag);
}

namespace {

thread_local uint64_t nAllocations = 0;
thread_local size_t cbLargest = 0;
std::atomic<int64_t> nPassBeforeFailing{0};
std::atomic<int64_t> nToFail{0};

// Counts one allocation of cb bytes; true when it is to fail.
bool CountAndFail(size_t cb) {
  ++nAllocations;
  if (cb > cbLargest) cbLargest = cb;
  // With a fail budget of 0 or below, nothing fails. With FailHeapAllocations(2, 1), two
  // allocations pass, the third fails, and later ones pass again.
  if (nToFail.load(std::memory_order_relaxed) <= 0) return false;
  if (nPassBeforeFailing.load(std::memory_order_relaxed) > 0) {
    nPassBeforeFailing.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  nToFail.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

uint64_t HeapAllocationCount() { return nAllocations; }

// Reading the largest request also resets it, so each call reports the largest request since the
// previous one.
size_t TakeLargestHeapRequest() {
  const size_t cb = cbLargest;
  cbLargest = 0;
  return cb;
}

void FailHeapAllocations(int64_t afterCount, int64_t failCount) {
  nPassBeforeFailing.store(afterCount, std::memory_order_relaxed);
  nToFail.store(failCount, std::memory_order_relaxed);
}

extern "C" {
void* __wrap_malloc(size_t n) { return CountAndFail(n) ? nullptr : __real_malloc(n); }
// The request size counted is the product count × n.
void* __wrap_calloc(size_t count, size_t n) { return CountAndFail(count * n) ? nullptr : __real_calloc(count, n); }
// Every realloc is counted and can fail, whatever its pointer or size.
void* __wrap_realloc(void* p, size_t n) { return CountAndFail(n) ? nullptr : __real_realloc(p, n); }
void* __wrap__Znwm(size_t n) {
  if (CountAndFail(n)) throw std::bad_alloc();
  return __real__Znwm(n);
}
void* __wrap__Znam(size_t n) {
  if (CountAndFail(n)) throw std::bad_alloc();
  return __real__Znam(n);
}
void* __wrap__ZnwmRKSt9nothrow_t(size_t n, const std::nothrow_t& tag) {
  return CountAndFail(n) ? nullptr : __real__ZnwmRKSt9nothrow_t(n, tag);
}
void* __wrap__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t& tag) {
  return CountAndFail(n) ? nullptr : __real__ZnamRKSt9nothrow_t(n, tag);
}
}
