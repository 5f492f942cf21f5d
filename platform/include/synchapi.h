// Named mutexes, as far as a program uses one to run only once: the name is one object for every
// process of the machine, and CreateMutexW says whether it existed already. The object lives
// while any process holds a handle to it; a process's handles go when it ends.
#pragma once

#include "platform/base/file_api.h"

#define ERROR_ALREADY_EXISTS 183L

// The last error is ERROR_ALREADY_EXISTS when the named mutex existed, ERROR_SUCCESS otherwise.
// Waiting and releasing are not served, so initial ownership has no effect here.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
