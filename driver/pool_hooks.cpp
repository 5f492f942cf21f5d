/*
 * Pool allocation that puts a 16-byte header holding the requested size in front of every block
 * and hands back the address just past it. The four routines and the driver's tag go to the engine
 * as one table through BindPoolToEngine.
 */
#include "driver/pool_hooks.h"

#include <cstring>

#include "engine/backend_orvix.h"
#include "platform/kernel/pool.h"

namespace {

// Each block remembers its size, which a reallocation needs; the header keeps 16-byte alignment.
struct alignas(16) tBlockHeader {
  uint64_t cbSize;
};

// Valid only for pointers PoolAlloc returned, whose header sits just before them.
tBlockHeader* HeaderOf(void* pBlock) { return static_cast<tBlockHeader*>(pBlock) - 1; }

}  // namespace

void* PoolAlloc(uint64_t cbSize) {
  // Refuses sizes that would wrap SIZE_T once the header is added.
  if (cbSize == 0 || cbSize > SIZE_MAX - sizeof(tBlockHeader)) return nullptr;
  auto* header = static_cast<tBlockHeader*>(
      ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(cbSize) + sizeof(tBlockHeader), kDriverTag));
  if (header == nullptr) return nullptr;
  header->cbSize = cbSize;
  return header + 1;
}

void* PoolCalloc(uint64_t count, uint64_t cbSize) {
  // Division check that count × size fits 64 bits; count 0 reaches PoolAlloc(0), which returns
  // null.
  if (count != 0 && cbSize > UINT64_MAX / count) return nullptr;
  void* block = PoolAlloc(count * cbSize);
  if (block != nullptr) std::memset(block, 0, static_cast<size_t>(count * cbSize));
  return block;
}

void* PoolRealloc(void* pBlock, uint64_t cbSize) {
  if (pBlock == nullptr) return PoolAlloc(cbSize);
  if (cbSize == 0) {
    PoolFree(pBlock);
    return nullptr;
  }
  void* block = PoolAlloc(cbSize);
  if (block == nullptr) return nullptr;
  // Copies only what both blocks hold. The old block is freed only after the copy, so a failed
  // allocation leaves it untouched.
  const uint64_t cbOld = HeaderOf(pBlock)->cbSize;
  std::memcpy(block, pBlock, static_cast<size_t>(cbOld < cbSize ? cbOld : cbSize));
  PoolFree(pBlock);
  return block;
}

void PoolFree(void* pBlock) {
  if (pBlock != nullptr) ExFreePoolWithTag(HeaderOf(pBlock), kDriverTag);
}

namespace {
const orvix::tDriverMemory kDriverMemory = {{PoolAlloc, PoolCalloc, PoolRealloc, PoolFree}, kDriverTag};
}  // namespace

void BindPoolToEngine() { orvix::BindDriverMemory(&kDriverMemory); }
