// The C runtime's wide-path file opens; every call is counted for its thread. Paths go through
// the layer's drive map (paths.h): a drive that is not mapped does not exist.
#pragma once

#include <cstdio>

#include <windows.h>

typedef int errno_t;

FILE* _wfopen(const WCHAR* pszPath, const WCHAR* pszMode);
// 0 and the file in *ppFile; otherwise an errno value and *ppFile null (EINVAL for a null
// argument, ENOENT for a path on no drive, ENOMEM when memory runs out).
errno_t _wfopen_s(FILE** ppFile, const WCHAR* pszPath, const WCHAR* pszMode);
