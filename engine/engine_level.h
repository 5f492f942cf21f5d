// The few engine kernels worth it are compiled twice: for every x86-64 processor (SSE2) and with
// AVX, each compilation in the namespace of its instruction set, so that the two compilations of
// one inline function never meet at link time; EngineUsesAvx chooses between them at run time.
// Both give the same values bit for bit: every lane keeps the scalar order of operations and
// nothing is fused.
#pragma once

#include "engine/engine_build.h"

#if defined(__AVX__)
#define ENGINE_LEVEL_NS avx
#else
#define ENGINE_LEVEL_NS sse2
#endif

namespace ENGINE_NS {

// The processor has AVX and the system keeps its registers. The runtime asks once and keeps
// the answer, so a call costs a load and a test.
bool EngineUsesAvx();

}  // namespace ENGINE_NS
