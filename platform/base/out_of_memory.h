// Memory that runs out inside a stand-in of a Windows call: the call reports it as the real one
// does (E_OUTOFMEMORY, a null handle with ERROR_NOT_ENOUGH_MEMORY, ...), never by throwing. Only
// the layer's own work runs inside these; a call into the system's code (a callback, a class
// factory, a driver) stays outside, so what that code lets escape is not hidden.
#pragma once

#include <new>

#include "platform/base/file_api.h"

// The work's result, or `failure` when memory ran out in it.
template <class R, class F>
R ReturnOnOutOfMemory(R failure, F&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return failure;
  }
}

// A Win32 error as the HRESULT a COM-style call answers with: memory that ran out is E_OUTOFMEMORY.
constexpr HRESULT HresultFromWin32(LONG error) {
  return error == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(error);
}

// What a call that failed reports when a call it made failed and left the last error: E_OUTOFMEMORY
// when memory ran out there, `otherwise` for any other reason.
inline HRESULT OutOfMemoryOr(HRESULT otherwise) {
  return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : otherwise;
}

// The same for a call that reports through the last error: ERROR_NOT_ENOUGH_MEMORY with `failure`.
template <class R, class F>
R FailOnOutOfMemory(R failure, F&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failure;
  }
}
