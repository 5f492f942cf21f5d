/*
 * Counts each call through the wrapped malloc, calloc, realloc and plain and array operator new,
 * and can fail one chosen call: the C functions then return null without calling the real
 * allocator, and the operators throw std::bad_alloc. FailHeapAllocation arms a countdown that
 * CountAndFail consumes, and HeapFailureHappened reports that it ran out.
 */
#include "heap_counter.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace {
std::atomic<uint64_t> g_nAllocations{0};
std::atomic<int64_t> g_nUntilFailure{-1};
std::atomic<bool> g_bFailed{false};

bool CountAndFail() {
  g_nAllocations.fetch_add(1, std::memory_order_relaxed);
  int64_t n = g_nUntilFailure.load(std::memory_order_relaxed);
  if (n < 0) return false;
  g_nUntilFailure.store(n - 1, std::memory_order_relaxed);
  // Fails when the countdown is at 0 and leaves it at -1, which turns it off: armed with 2, the
  // third call fails.
  if (n > 0) return false;
  g_bFailed.store(true, std::memory_order_relaxed);
  return true;
}
}  // namespace

uint64_t HeapAllocations() { return g_nAllocations.load(); }
void FailHeapAllocation(int64_t afterCount) {
  g_bFailed.store(false);
  g_nUntilFailure.store(afterCount);
}
bool HeapFailureHappened() { return g_bFailed.load(); }

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t n);
void* __real_realloc(void* p, size_t n);
void* __real__Znwm(size_t n);
void* __real__Znam(size_t n);

void* __wrap_malloc(size_t n) { return CountAndFail() ? nullptr : __real_malloc(n); }
void* __wrap_calloc(size_t count, size_t n) { return CountAndFail() ? nullptr : __real_calloc(count, n); }
void* __wrap_realloc(void* p, size_t n) { return CountAndFail() ? nullptr : __real_realloc(p, n); }
void* __wrap__Znwm(size_t n) {
  if (CountAndFail()) throw std::bad_alloc();
  return __real__Znwm(n);
}
void* __wrap__Znam(size_t n) {
  if (CountAndFail()) throw std::bad_alloc();
  return __real__Znam(n);
}
}
