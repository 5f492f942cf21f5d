// Counts the heap allocations of the code linked into a test program (the engine's library among
// it) and can make them fail. The program links with --wrap for malloc, calloc, realloc and the
// plain operator new; allocations inside shared libraries are not seen.
#pragma once

#include <cstdint>

uint64_t HeapAllocations();
// The allocation after afterCount more fails (once); -1 turns it off.
void FailHeapAllocation(int64_t afterCount);
// True when the armed failure has happened.
bool HeapFailureHappened();
