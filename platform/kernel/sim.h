// Test-facing control of the simulated kernel.
#pragma once

#include <windows.h>

struct tSimPoolCounts {
  uint64_t nAllocations = 0;
  uint64_t nFrees = 0;
  int64_t nOutstanding = 0;
  int64_t cbOutstanding = 0;
};

// Counts of one tag, or of every tag for tag 0.
tSimPoolCounts SimPoolCounts(ULONG tag);
// Frees of a block that is not live (double frees) or with the wrong tag.
uint64_t SimPoolErrors();
// After afterCount more allocations of the tag (0: any tag), the next failCount fail.
void SimPoolFailAllocations(ULONG tag, int64_t afterCount, int64_t failCount);
// Injected failures not yet made.
int64_t SimPoolPendingFailures();
// The failures made since the last SimPoolFailAllocations, and the tag and size of the last.
struct tSimPoolFailure {
  uint64_t nMade = 0;
  ULONG ulTag = 0;
  SIZE_T cbSize = 0;
};
tSimPoolFailure SimPoolLastFailure();

// ---------------------------------------------------------------------------------------------
// The simulated kernel: what only tests and the harness do.

#include <cstdint>
#include <vector>

#include <ks.h>
#include "platform/base/wide_string.h"

// The WDM version the system offers (IoIsWdmVersionAvailable); 1.20, Windows XP, by default.
void SimSetWdmVersion(UCHAR major, UCHAR minor);
// The SIDs of the calling user's token as SDDL abbreviations separated by commas, for the access
// check of CreateFileW: "WD" (an ordinary user, the default), "WD,BA" an administrator,
// "WD,BA,SY" the local system.
void SimSetCallerToken(const char* pszSids);

// Fast mutexes acquired so far, by anyone: what a test counts to show a path takes no lock.
uint64_t SimFastMutexAcquisitions();

// Memory of the user-mode caller: what ProbeForRead and ProbeForWrite accept. DeviceIoControl on a
// user-mode handle maps its own buffers for the length of the call. While a user-mode stream
// request is in the kernel its data buffers hold 0xDD bytes; they get their data back, with what
// was written through the locked views, when it completes. False when there is no memory to note
// the range in.
bool SimMapUserMemory(const void* p, size_t cb, bool bWritable);
void SimUnmapUserMemory(const void* p);

// --- Plug and play ---

struct tSimDevice;  // one headset stack: physical device, the USB audio driver, the filter on top

// The upper filter module of the headset's stack and its service name; the module is loaded
// (and entered through DriverEntry) when a device is added and unloaded after its last device.
void SimSetFilterDriver(const char* pszModulePath, const WCHAR* pszServiceName);
bool SimFilterDriverLoaded();

// Builds a stack for a physical device with these hardware ids: the USB audio driver's device,
// then the filter's AddDevice. Null when memory runs out for the stack; a stack the filter module
// could not be loaded for, or did not attach to, goes unfiltered.
tSimDevice* SimPnpAddDevice(const std::vector<WideString>& hardwareIds);
// True when the filter attached itself to the stack.
bool SimDeviceFiltered(tSimDevice* pDevice);
// Why it did not: the status of the DriverEntry or AddDevice that failed (STATUS_UNSUCCESSFUL for an
// AddDevice that succeeded without attaching), STATUS_INSUFFICIENT_RESOURCES when there was no
// memory to load the module, STATUS_DRIVER_UNABLE_TO_LOAD when it cannot be loaded otherwise.
NTSTATUS SimFilterStatus(tSimDevice* pDevice);
// Sends a plug-and-play request (IRP_MN_...) to the top of the stack and returns its final status.
NTSTATUS SimPnpRequest(tSimDevice* pDevice, UCHAR minorFunction);
// IRP_MN_REMOVE_DEVICE, then the USB audio driver's device and the physical device go away.
NTSTATUS SimPnpRemoveDevice(tSimDevice* pDevice);
// Sends a request of another major function (power, system control, ...) to the top of the stack.
NTSTATUS SimSendRequest(tSimDevice* pDevice, UCHAR majorFunction, UCHAR minorFunction);

// --- The simulated USB audio driver below the filter ---

struct tSimLowerOptions {
  NTSTATUS startStatus = STATUS_SUCCESS;
  NTSTATUS createStatus = STATUS_SUCCESS;
  bool bPendStart = false;   // completes start requests later, on another thread
  bool bPendCreate = false;  // the same for pin creation
  unsigned writeDelayMs = 0;  // each write request keeps the caller this long
};
void SimLowerSetOptions(tSimDevice* pDevice, const tSimLowerOptions& options);

struct tSimLowerRecord {
  std::vector<uint8_t> pinFormat;  // the data format of the last pin it was asked to create
  ULONG pinId = 0;
  uint32_t nPinCreates = 0;
  uint32_t nWriteRequests = 0;
  uint32_t nPropertyRequests = 0;
  uint32_t anRequests[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};  // every request it saw, by major function
  std::vector<uint8_t> written;   // the bytes of every write request, in order
};
tSimLowerRecord SimLowerRecord(tSimDevice* pDevice);
void SimLowerClearWritten(tSimDevice* pDevice);

// --- Files on a stack ---

// Opens a file on the top of the stack with a raw (binary) name, as the kernel-streaming client
// library does for pins; the handle works with DeviceIoControl and CloseHandle. The status of the
// create request; the handle only on success.
NTSTATUS SimOpenDeviceFile(tSimDevice* pDevice, const void* pName, ULONG cbName, KPROCESSOR_MODE mode,
                           HANDLE* pHandle);
// The pin-create name KsCreatePin builds: KSSTRING_Pin, a separator, the connect record, then the
// data format of pFormat->FormatSize bytes.
std::vector<uint8_t> SimPinCreateName(const KSPIN_CONNECT& connect, const KSDATAFORMAT* pFormat);
