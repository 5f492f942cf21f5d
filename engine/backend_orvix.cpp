// The driver's build: everything from non-paged pool under the driver's own tags.
#include "engine/engine_build.h"
#include "kernel/pool.h"

namespace ENGINE_NS {

constexpr ULONG kDriverTag = MakePoolTag("TFil");
constexpr ULONG kEqStateTag = MakePoolTag("QeRZ");
constexpr ULONG kEqBufferTag = MakePoolTag("rzQE");

void* AllocateBlockBuffer(size_t cbSize) { return ExAllocatePoolWithTag(NonPagedPool, cbSize, kDriverTag); }
void FreeBlockBuffer(void* pBuffer) {
  if (pBuffer != nullptr) ExFreePoolWithTag(pBuffer, kDriverTag);
}

void* AllocateEqState(size_t cbSize) { return ExAllocatePoolWithTag(NonPagedPool, cbSize, kEqStateTag); }
void FreeEqState(void* pState) {
  if (pState != nullptr) ExFreePoolWithTag(pState, kEqStateTag);
}

void* AllocateEqBuffer(size_t cbSize) { return ExAllocatePoolWithTag(NonPagedPool, cbSize, kEqBufferTag); }
void FreeEqBuffer(void* pBuffer) {
  if (pBuffer != nullptr) ExFreePoolWithTag(pBuffer, kEqBufferTag);
}

}  // namespace ENGINE_NS
