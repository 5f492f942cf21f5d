// The driver's memory hooks of the primitives (pfnAlloc, pfnCalloc, pfnRealloc, pfnFree): non-paged
// pool under the driver's tag, lent to the driver's build of the engine.
#pragma once

#include <cstdint>

#include "platform/kernel/pool.h"

// The driver's own pool tag: its objects, the engine's block buffers and the primitives' memory.
inline constexpr ULONG kDriverTag = MakePoolTag("TFil");

// Null for 0 bytes or when the pool has nothing.
void* PoolAlloc(uint64_t cbSize);
// Zeroed; null when count x size overflows or the pool has nothing.
void* PoolCalloc(uint64_t count, uint64_t cbSize);
// Null block: an allocation. 0 bytes: the block is freed and null returned. Failure: null, and the
// old block stays valid and unchanged. Otherwise a block with the old contents up to the new size.
void* PoolRealloc(void* pBlock, uint64_t cbSize);
// Null is ignored.
void PoolFree(void* pBlock);

// Lends these routines and the driver's tag to its build of the engine. DriverEntry does it before
// it makes an engine; so does a program that runs the driver's render path or engine without the driver.
void BindPoolToEngine();
