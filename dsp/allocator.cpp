// Aligned blocks on the deliverable's memory hooks.
#include <cstdint>

#include "dsp/dsp.h"

namespace {
constexpr uint64_t kSlack = 40;  // 8 bytes for the block address, up to 32 for the alignment
}

void* DspMalloc(int32_t cbSize) {
  if (cbSize <= 0) return nullptr;
  // 64-bit arithmetic: a count near INT32_MAX plus the slack must not wrap.
  auto* pBlock = static_cast<uint8_t*>(g_DspAllocator.pfnAlloc(static_cast<uint64_t>(cbSize) + kSlack));
  if (pBlock == nullptr) return nullptr;
  const uintptr_t uAligned = (reinterpret_cast<uintptr_t>(pBlock) + 8 + 31) & ~uintptr_t{31};
  auto* p = reinterpret_cast<uint8_t*>(uAligned);
  reinterpret_cast<void**>(p)[-1] = pBlock;
  return p;
}

void DspFree(void* p) {
  if (p == nullptr) return;
  g_DspAllocator.pfnFree(static_cast<void**>(p)[-1]);
}
