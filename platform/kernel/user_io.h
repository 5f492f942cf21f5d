// User-mode file and device-control calls onto devices the kernel names through symbolic links.
#pragma once

#include "platform/base/file_api.h"

struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

// CreateFileW with "\\.\NAME" opens the device that "\DosDevices\NAME" links to, after an access
// check of the calling token against the device's security. Memory that runs out fails it, and
// DeviceIoControl, as on Windows: INVALID_HANDLE_VALUE or FALSE with ERROR_NOT_ENOUGH_MEMORY
// (STATUS_INSUFFICIENT_RESOURCES behind it).

// Synchronous only (overlapped must be null).
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
// The status behind the last error of this thread.
NTSTATUS RtlGetLastNtStatus();
