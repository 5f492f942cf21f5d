// A module whose initialiser cannot complete and says so, as a DllMain answering FALSE would.
#include "platform/com/library.h"

namespace {

struct tInitializer {
  tInitializer() { ReportModuleInitializationFailure(); }
} g_initializer;

}  // namespace
