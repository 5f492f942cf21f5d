// Counts the heap allocations of the code linked into a test executable and can make some of
// them fail. The executable links with the linker's --wrap for malloc, calloc, realloc and
// operator new, its nothrow form included (the library heap_counter in testing/CMakeLists.txt),
// so every call from its objects, the engine's included, passes through here.
#pragma once

#include <cstddef>
#include <cstdint>

// The calling thread's allocations so far (a fuzzer's own threads allocate too).
uint64_t HeapAllocationCount();
// The largest single request of the calling thread since the last call.
size_t TakeLargestHeapRequest();
// After afterCount more allocations, the next failCount fail (null, or std::bad_alloc from the
// throwing new).
void FailHeapAllocations(int64_t afterCount, int64_t failCount);
