// The harnesses' main around their run: what the run returns, or status 1 with the reason when
// memory (or a thread's stack) runs out anywhere or the standard library throws anything else,
// never an abort. Work the simulated audio engine's threads do throws to the caller, so this
// covers it too.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <system_error>

// The reason through pfnError. Its text needs memory of its own: without any, that is the reason.
inline int TellHarnessFailure(int (*pfnError)(const std::string&), const char* pszReason, const char* pszDetail = "") {
  try {
    return pfnError(std::string(pszReason) + pszDetail);
  } catch (const std::bad_alloc&) {
    return pfnError("out of memory");  // short enough to need no memory
  }
}

inline int RunHarness(int (*pfnRun)(int, char**), int argc, char** argv, int (*pfnError)(const std::string&)) {
  try {
    return pfnRun(argc, argv);
  } catch (const std::bad_alloc&) {
    return pfnError("out of memory");
  } catch (const std::system_error& e) {
    // A thread that cannot start has no memory for its stack.
    if (e.code() == std::errc::resource_unavailable_try_again) {
      return TellHarnessFailure(pfnError, "out of memory (a thread could not start)");
    }
    return TellHarnessFailure(pfnError, e.what());
  } catch (const std::exception& e) {
    return TellHarnessFailure(pfnError, "stopped by an error: ", e.what());
  }
}
