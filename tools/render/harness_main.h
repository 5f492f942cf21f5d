// The harnesses' main around their run: what the run returns, or status 1 with the reason when
// memory (or a thread's stack) runs out anywhere, never an abort. Work the simulated audio engine's
// threads do throws to the caller, so this covers it too.
#pragma once

#include <new>
#include <string>
#include <system_error>

inline int RunHarness(int (*pfnRun)(int, char**), int argc, char** argv, int (*pfnError)(const std::string&)) {
  try {
    return pfnRun(argc, argv);
  } catch (const std::bad_alloc&) {
    return pfnError("out of memory");
  } catch (const std::system_error& e) {
    // A thread that cannot start has no memory for its stack.
    if (e.code() == std::errc::resource_unavailable_try_again) return pfnError("out of memory (a thread could not start)");
    return pfnError(e.what());
  }
}
