// The engine is one source built several times: into the driver (on the dispatched
// primitives and the kernel pool), into the headphone processing object (on its own
// FFT and IIR routines and the real-time allocator) and, for some of its parts, into
// the system-effects objects. Each build compiles with one ENGINE_BUILD_* definition
// and lives in its own namespace.
#pragma once

#include <cstddef>

#if defined(ENGINE_BUILD_ORVIX)
#define ENGINE_NS orvix
#elif defined(ENGINE_BUILD_FYNDEL)
#define ENGINE_NS fyndel
#elif defined(ENGINE_BUILD_SORVIK)
#define ENGINE_NS sorvik
#else
#error "define one of ENGINE_BUILD_ORVIX, ENGINE_BUILD_FYNDEL, ENGINE_BUILD_SORVIK"
#endif

namespace ENGINE_NS {

// Where this build takes the block buffers of its accumulators from.
void* AllocateBlockBuffer(size_t cbSize);
void FreeBlockBuffer(void* pBuffer);
// Where it takes the graphic equaliser's state and the equaliser's buffers from.
void* AllocateEqState(size_t cbSize);
void FreeEqState(void* pState);
void* AllocateEqBuffer(size_t cbSize);
void FreeEqBuffer(void* pBuffer);

}  // namespace ENGINE_NS
