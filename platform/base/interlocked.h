// Interlocked operations on 32-bit words (sequentially consistent, as on Windows).
#pragma once

#include <windows.h>

// Returns the value the target held before the exchange.
inline LONG InterlockedExchange(volatile LONG* pTarget, LONG value) {
  return __atomic_exchange_n(pTarget, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* pTarget, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the current value into comparand, and on a match comparand
  // already equals it. Either way the old value is returned: with target 5, comparand 5 and
  // exchange 9, the target becomes 9 and 5 is returned.
  __atomic_compare_exchange_n(pTarget, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
// These return the new value, so incrementing 0 gives 1.
inline LONG InterlockedIncrement(volatile LONG* pTarget) { return __atomic_add_fetch(pTarget, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* pTarget) { return __atomic_sub_fetch(pTarget, 1, __ATOMIC_SEQ_CST); }

// The same on pointers.
template <typename T>
inline T* InterlockedExchangePointer(T* volatile* pTarget, T* value) {
  return __atomic_exchange_n(pTarget, value, __ATOMIC_SEQ_CST);
}
template <typename T>
inline T* ReadPointerAcquire(T* const volatile* pSource) {
  // An acquire load that pairs with the exchange that published the pointer, so writes made before
  // publishing are visible here.
  return __atomic_load_n(pSource, __ATOMIC_ACQUIRE);
}
