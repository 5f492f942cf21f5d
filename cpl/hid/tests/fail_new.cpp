#include "cpl/hid/tests/fail_new.h"

#include <atomic>
#include <new>

namespace {
std::atomic<int> g_failAfter{-1};

bool TakeFailure() {
  int n = g_failAfter.load();
  while (n >= 0) {
    if (g_failAfter.compare_exchange_weak(n, n - 1)) return n == 0;
  }
  return false;
}
}  // namespace

void FailNothrowNewAfter(int afterCount) { g_failAfter = afterCount; }

// Replacements of the program's non-throwing forms; they allocate through the throwing forms,
// so every block still pairs with its ordinary delete.
void* operator new(std::size_t cb, const std::nothrow_t&) noexcept {
  if (TakeFailure()) return nullptr;
  try {
    return ::operator new(cb);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept {
  if (TakeFailure()) return nullptr;
  try {
    return ::operator new[](cb);
  } catch (...) {
    return nullptr;
  }
}
