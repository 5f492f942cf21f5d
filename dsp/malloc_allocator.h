// The primitives' memory hooks on the C heap, for tests and benchmarks. Counts every call and
// can be told to fail, so tests can prove a path allocates nothing or recovers from failure.
#pragma once

#include <cstdint>

struct tDspMallocCounts {
  uint64_t nAllocs;  // successful pfnAlloc/pfnCalloc/pfnRealloc calls
  uint64_t nFrees;   // pfnFree calls with a block
  uint64_t cbLastRequest;  // byte count of the latest request, failed or not
};

tDspMallocCounts DspMallocCounts();
// After nSkip more requests succeed, the next nCount requests return null.
void DspMallocFailNext(int32_t nCount, int32_t nSkip = 0);
