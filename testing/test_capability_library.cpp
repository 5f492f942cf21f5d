// A scriptable capability library, built once as Halvex's double and once as Brantel's.
#include <atomic>
#include <cstdlib>

#include "testing/test_doubles.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The answer's flags may be given to a process that cannot reach the exports (a harness run).
DWORD InitialFlags() {
  const char* text = std::getenv("SYSFX_TEST_LIBRARY_FLAGS");
  return text != nullptr ? static_cast<DWORD>(std::strtoul(text, nullptr, 0)) : 0;
}
tTestLibraryState g_state = {InitialFlags(), 1, 0, 0, 0, 0, 0, 0, {16, 16, 0}, {}, nullptr, nullptr};
}

EXPORT tTestLibraryState* TestLibraryState() { return &g_state; }

#ifdef AS_HALVEX
EXPORT int ZarvoGetSupport3rdPartyEffects(int* pFlags, WORD wVendorId, WORD wProductId) {
  ++g_state.nSupportCalls;
  if (g_state.pfnDuringSupport != nullptr) g_state.pfnDuringSupport(g_state.pDuringSupportContext);
  g_state.wLastVendor = wVendorId;
  g_state.wLastProduct = wProductId;
  *pFlags = static_cast<int>(g_state.dwFlags);
  return 0;
}
EXPORT int ZarvoGetHeadphonePlugged(int* pPlugged) {
  ++g_state.nPluggedCalls;
  *pPlugged = g_state.bPlugged;
  return 0;
}
#else
EXPORT int ZarvoGetSupport3rdPartyEffects(DWORD* pFlags) {
  ++g_state.nSupportCalls;
  if (g_state.pfnDuringSupport != nullptr) g_state.pfnDuringSupport(g_state.pDuringSupportContext);
  *pFlags = g_state.dwFlags;
  return 0;
}
// Called from the real-time thread: nothing but plain stores.
EXPORT int ZarvoGetDigitalMicGain(int* piLeft, int* piRight, int* piBoost) {
  __atomic_add_fetch(&g_state.nGainCalls, 1, __ATOMIC_RELAXED);
  *piLeft = g_state.aiGainIndex[0];
  *piRight = g_state.aiGainIndex[1];
  *piBoost = g_state.aiGainIndex[2];
  g_state.gainThread = std::this_thread::get_id();
  return g_state.iGainResult;
}
#endif
