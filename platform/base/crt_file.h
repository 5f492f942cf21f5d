// The C runtime's wide-path file open; every call is counted for its thread.
#pragma once

#include <cstdio>

#include "base/windows_types.h"

FILE* _wfopen(const WCHAR* pszPath, const WCHAR* pszMode);
