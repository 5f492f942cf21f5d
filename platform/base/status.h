// HRESULT and NTSTATUS codes with the platform's values.
#pragma once

#include "base/windows_types.h"

// Both are signed 32-bit values, so a set top bit makes them negative, which the macros below
// treat as failure.
typedef LONG HRESULT;
typedef LONG NTSTATUS;

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Warning codes (0x8...) count as failures here, while positive codes such as STATUS_PENDING count
// as success.
#define NT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)

// The unsigned literal converts to the signed type modulo 2^32, so 0x80004005 becomes a negative
// HRESULT in a constant expression.
constexpr HRESULT MakeHresult(uint32_t value) { return static_cast<HRESULT>(value); }

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL MakeHresult(0x80004001u)
#define E_NOINTERFACE MakeHresult(0x80004002u)
#define E_POINTER MakeHresult(0x80004003u)
#define E_ABORT MakeHresult(0x80004004u)
#define E_FAIL MakeHresult(0x80004005u)
#define E_UNEXPECTED MakeHresult(0x8000FFFFu)
#define E_ACCESSDENIED MakeHresult(0x80070005u)
#define E_HANDLE MakeHresult(0x80070006u)
#define E_OUTOFMEMORY MakeHresult(0x8007000Eu)
#define E_INVALIDARG MakeHresult(0x80070057u)
// Zero or negative values pass through unchanged. A positive Win32 error keeps its low 16 bits
// under 0x80070000: ERROR_ACCESS_DENIED 5 gives 0x80070005 (E_ACCESSDENIED), 8 gives E_OUTOFMEMORY
// and 87 gives E_INVALIDARG.
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? (HRESULT)(x) : MakeHresult((((uint32_t)(x)) & 0x0000FFFFu) | 0x80070000u))

// These are the small positive values GetLastError reports; HRESULT_FROM_WIN32 turns them into
// HRESULTs.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L

constexpr NTSTATUS MakeNtStatus(uint32_t value) { return static_cast<NTSTATUS>(value); }

#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_PENDING ((NTSTATUS)0x00000103)
// STATUS_BUFFER_OVERFLOW fails NT_SUCCESS, yet strsafe.cpp reads it as truncation rather than as
// an invalid call.
#define STATUS_BUFFER_OVERFLOW MakeNtStatus(0x80000005u)
#define STATUS_DEVICE_BUSY MakeNtStatus(0x80000011u)
#define STATUS_NO_MORE_ENTRIES MakeNtStatus(0x8000001Au)
#define STATUS_UNSUCCESSFUL MakeNtStatus(0xC0000001u)
#define STATUS_NOT_IMPLEMENTED MakeNtStatus(0xC0000002u)
#define STATUS_INVALID_HANDLE MakeNtStatus(0xC0000008u)
#define STATUS_INVALID_PARAMETER MakeNtStatus(0xC000000Du)
#define STATUS_NO_SUCH_DEVICE MakeNtStatus(0xC000000Eu)
#define STATUS_INVALID_DEVICE_REQUEST MakeNtStatus(0xC0000010u)
#define STATUS_MORE_PROCESSING_REQUIRED MakeNtStatus(0xC0000016u)
#define STATUS_ACCESS_DENIED MakeNtStatus(0xC0000022u)
#define STATUS_BUFFER_TOO_SMALL MakeNtStatus(0xC0000023u)
#define STATUS_OBJECT_TYPE_MISMATCH MakeNtStatus(0xC0000024u)
#define STATUS_OBJECT_NAME_NOT_FOUND MakeNtStatus(0xC0000034u)
#define STATUS_OBJECT_NAME_COLLISION MakeNtStatus(0xC0000035u)
#define STATUS_INSUFFICIENT_RESOURCES MakeNtStatus(0xC000009Au)
#define STATUS_NOT_SUPPORTED MakeNtStatus(0xC00000BBu)
#define STATUS_DELETE_PENDING MakeNtStatus(0xC0000056u)
#define STATUS_CANCELLED MakeNtStatus(0xC0000120u)
#define STATUS_INVALID_DEVICE_STATE MakeNtStatus(0xC0000184u)
#define STATUS_INVALID_BUFFER_SIZE MakeNtStatus(0xC0000206u)
#define STATUS_NOT_FOUND MakeNtStatus(0xC0000225u)
#define STATUS_NO_MATCH MakeNtStatus(0xC0000272u)
#define STATUS_DEVICE_REMOVED MakeNtStatus(0xC00002B6u)
