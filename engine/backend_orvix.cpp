// The driver's build: block buffers from non-paged pool under the driver's own tag.
#include "engine/engine_build.h"
#include "kernel/pool.h"

namespace ENGINE_NS {

constexpr ULONG kDriverTag = MakePoolTag("TFil");

void* AllocateBlockBuffer(size_t cbSize) { return ExAllocatePoolWithTag(NonPagedPool, cbSize, kDriverTag); }
void FreeBlockBuffer(void* pBuffer) {
  if (pBuffer != nullptr) ExFreePoolWithTag(pBuffer, kDriverTag);
}

}  // namespace ENGINE_NS
