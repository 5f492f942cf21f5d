// Test programs that run the driver's build of the engine without loading the driver lend it the
// driver's memory before their first test, as DriverEntry does, so its pool tags and counts are
// the driver's. Linked as an object, so the binding runs without a reference to it.
#include "driver/pool_hooks.h"

namespace {
const bool g_bPoolBound = (BindPoolToEngine(), true);
}  // namespace
