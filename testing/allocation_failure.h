// Fails one heap allocation of the whole process, whichever module makes it: the deliverables
// loaded as modules, the stand-in layer, the C and C++ runtimes. The program itself defines
// malloc, calloc, realloc and the aligned forms (the library allocation_failure in
// testing/CMakeLists.txt), so every module's calls reach them, operator new's included, as it
// allocates with malloc. heap_counter.h (the linker's --wrap) sees only the program's own
// objects but runs under the sanitizers; these names belong to the sanitizers' runtime, so the
// tests that use this run in the plain build.
//
// The same source, built as the preloaded library allocation_failure_preload, fails the N-th
// allocation of a whole program after its main begins: ALLOCATION_FAIL_AT=N (from 0) in the
// environment, and ALLOCATION_COUNT_FILE=PATH to have the count of allocations written there
// when the program exits (scripts/harness-allocation-sweep.py).
#pragma once

#include <cstdint>

// From now on the calling thread's allocations are counted, and the one numbered nFailAt (from 0)
// fails as when memory has run out: a null pointer, std::bad_alloc from new. -1 counts only.
void ArmAllocationFailure(int64_t nFailAt);

struct tAllocationCount {
  uint64_t nCounted = 0;  // allocations the thread made while armed
  bool bFailed = false;   // the one to fail was reached
};
// Stops counting on the calling thread; what was seen since it was armed.
tAllocationCount DisarmAllocationFailure();

// Armed for one scope.
class CAllocationFailure {
 public:
  explicit CAllocationFailure(int64_t nFailAt) { ArmAllocationFailure(nFailAt); }
  ~CAllocationFailure() { Disarm(); }
  tAllocationCount Disarm() {
    if (!bArmed) return seen;
    bArmed = false;
    return seen = DisarmAllocationFailure();
  }
  CAllocationFailure(const CAllocationFailure&) = delete;
  CAllocationFailure& operator=(const CAllocationFailure&) = delete;

 private:
  bool bArmed = true;
  tAllocationCount seen;
};
