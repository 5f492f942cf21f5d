// Scalar types of the Windows interfaces, with the platform's sizes.
#pragma once

#include <cstddef>
#include <cstdint>

// Every type is fixed-width, so LONG and ULONG stay 32 bits even on hosts where long is 64,
// matching the Windows layouts that structures depend on.
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint8_t BOOLEAN;
typedef int8_t CHAR;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int32_t INT;
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uint64_t ULONG64;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef float FLOAT;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
// WCHAR is a 16-bit UTF-16 code unit (char16_t), not wchar_t, which is 4 bytes on some hosts.
typedef char16_t WCHAR;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* PDWORD;

// A window: an opaque handle (platform/ui).
struct HWND__;
typedef HWND__* HWND;
// A loaded module (platform/com/library.h).
typedef void* HMODULE;
typedef void* HINSTANCE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// These checks stop the build on any platform where the assumed sizes do not hold.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4);
static_assert(sizeof(WCHAR) == 2);
