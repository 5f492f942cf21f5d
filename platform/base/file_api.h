// Handles and the file calls of user mode: one handle table per process for every kind of object
// the layer's areas make (files on kernel devices, HID devices, ...), so CloseHandle and the last
// error work alike for each. A path is opened by the area that serves its prefix.
#pragma once

#include <memory>

#include "platform/base/status.h"

struct _SECURITY_ATTRIBUTES;
typedef _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_OVERLAPPED 0x40000000

#define ERROR_INVALID_FUNCTION 1L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_DELETE_PENDING 303L
#define ERROR_NOACCESS 998L

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError();
void SetLastError(DWORD error);

// --- for the layer's areas ---

// What a handle stands for. CloseHandle takes the handle out of the table and calls
// OnCloseHandle; the object itself goes when the last reference to it does.
class CSimHandleObject {
 public:
  virtual ~CSimHandleObject() = default;
  virtual void OnCloseHandle() {}
};

// A new handle for the object; std::bad_alloc when memory runs out, the table unchanged and the
// object closed as the handle's close would have closed it.
HANDLE SimInsertHandle(const std::shared_ptr<CSimHandleObject>& object);
// The object behind a live handle of that kind, referenced; null for anything else.
std::shared_ptr<CSimHandleObject> SimReferenceHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> SimReferenceHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(SimReferenceHandle(handle));
}

// Opens the paths that begin with the prefix (compared without regard to case); sets the last
// error and returns INVALID_HANDLE_VALUE on failure.
typedef HANDLE (*PFN_SIM_OPEN_PATH)(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                                    DWORD flagsAndAttributes);
void SimRegisterPathOpener(LPCWSTR prefix, PFN_SIM_OPEN_PATH pfnOpen);
