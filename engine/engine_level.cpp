#include "engine/engine_level.h"

namespace ENGINE_NS {

// The compiler runtime's processor feature record answers; each call only reads it.
bool EngineUsesAvx() { return __builtin_cpu_supports("avx"); }

}  // namespace ENGINE_NS
