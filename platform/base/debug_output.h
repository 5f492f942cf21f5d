// Debug output: the Windows debug-output calls and the kernel's debug print.
#pragma once

#include <windows.h>

void OutputDebugStringA(LPCSTR pText);
void OutputDebugStringW(LPCWSTR pText);
ULONG DbgPrint(LPCSTR pFormat, ...);
