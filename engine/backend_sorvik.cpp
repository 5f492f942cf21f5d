// The system-effects objects' build: the accumulator's blocks and the equaliser design's buffers
// from the audio engine's real-time allocator. This build has no engine stages of its own.
#include "engine/engine_build.h"
#include "platform/audio/rt_allocator.h"

namespace ENGINE_NS {

namespace {
void* RtAllocate(size_t cbSize) {
  void* p = nullptr;
  return SUCCEEDED(AERT_Allocate(cbSize, &p)) ? p : nullptr;
}
void RtFree(void* p) {
  if (p != nullptr) AERT_Free(p);
}
}  // namespace

void* AllocateBlockBuffer(size_t cbSize) { return RtAllocate(cbSize); }
void FreeBlockBuffer(void* pBuffer) { RtFree(pBuffer); }
void* AllocateEqState(size_t cbSize) { return RtAllocate(cbSize); }
void FreeEqState(void* pState) { RtFree(pState); }
void* AllocateEqBuffer(size_t cbSize) { return RtAllocate(cbSize); }
void FreeEqBuffer(void* pBuffer) { RtFree(pBuffer); }

}  // namespace ENGINE_NS
