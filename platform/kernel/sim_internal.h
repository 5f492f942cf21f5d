// Book-keeping shared by the parts of the simulated kernel; nothing outside platform/kernel sees it.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <wdm.h>
#include "platform/kernel/sim.h"

struct tSimAce {
  ACCESS_MASK mask;
  std::string sid;  // SDDL abbreviation
};

struct tSimDeviceNode {
  WideString name;                  // empty for an unnamed device
  bool bDeletePending = false;      // IoDeleteDevice was called; freed at the last reference
  bool bHasSecurity = false;        // created with an SDDL string
  std::vector<tSimAce> dacl;
  WideString hardwareIds;           // physical devices: REG_MULTI_SZ, doubly terminated
};

// A user-mode sender's stream buffer while its request is in the kernel (probe.cpp).
struct tSimStreamData {
  uint8_t* pUser;   // the sender's bytes, unreachable meanwhile
  size_t cb;
  uint8_t* pPages;  // the locked pages, at the buffer's offset within its page
  uint8_t* pView;
};

struct tSimIrpState {
  KEVENT done;
  std::atomic<bool> bFinished{false};
  // Completions so far and the status of the last; whether the request reached its sender marked
  // pending.
  std::atomic<uint32_t> nCompletions{0};
  std::atomic<NTSTATUS> lastCompletion{STATUS_PENDING};
  bool bPendingReturned = false;
  bool bStreamDataTaken = false;
  std::vector<tSimStreamData> streamData;
};

// The calling thread's interrupt request level and its count of disabled kernel APCs (irql.cpp).
struct tSimThreadState {
  KIRQL irql = PASSIVE_LEVEL;
  LONG nApcDisable = 0;
};
tSimThreadState SimThreadState();
// Stops the machine when the caller runs above maxIrql; what names the routine called.
void SimRequireIrql(KIRQL maxIrql, const char* what);
// Stops the machine when a request came back to its sender in another state than it was sent in.
void SimCheckReturnedState(const tSimThreadState& before, const char* what);

// The one lock of the simulated kernel's tables; never held while a driver runs.
std::mutex& SimLock();

// A fault the real kernel stops the machine for: the process ends with the reason.
[[noreturn]] void SimBugCheck(const char* what);

// Calls a routine of a driver. Nothing in the kernel catches what a driver throws: an exception
// that leaves the routine stops the machine (KMODE_EXCEPTION_NOT_HANDLED), naming the routine.
[[noreturn]] void SimExceptionLeftDriver(const char* pszRoutine, const char* pszWhat);
template <typename F>
auto SimEnterDriver(const char* pszRoutine, F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (const NtStatusException&) {
    SimExceptionLeftDriver(pszRoutine, "a raised status");
  } catch (const std::exception& e) {
    SimExceptionLeftDriver(pszRoutine, e.what());
  } catch (...) {
    SimExceptionLeftDriver(pszRoutine, "an exception of unknown type");
  }
}

// Devices and names (io_manager.cpp).
// The device that a symbolic link names, referenced; null if either is absent or deleted.
PDEVICE_OBJECT SimFindLinkedDevice(std::u16string_view linkName);
void SimReferenceDevice(PDEVICE_OBJECT device);
void SimDereferenceDevice(PDEVICE_OBJECT device);
PDEVICE_OBJECT SimTopOfStack(PDEVICE_OBJECT device);        // not referenced

// Requests built by the simulated kernel itself: an IRP for the top device of a stack, sent and
// waited for. The status is the request's final status. Null when memory has run out; the requests
// that may not fail (cleanup, close, removal) wait for memory instead, as the kernel does for them.
PIRP SimAllocateIrp(CCHAR stackSize, UCHAR major, UCHAR minor, PFILE_OBJECT file, KPROCESSOR_MODE mode);
PIRP SimAllocateIrpMustSucceed(CCHAR stackSize, UCHAR major, UCHAR minor, PFILE_OBJECT file, KPROCESSOR_MODE mode);
NTSTATUS SimCallAndWait(PDEVICE_OBJECT device, PIRP irp);
void SimFreeIrp(PIRP irp);

// Gives a user-mode sender its stream buffers back (with what was written to them through their
// locked views) and frees the request's memory descriptor lists; at the request's completion.
void SimReleaseStreamData(PIRP irp);

// Security (security.cpp): the rights the caller's token gets from the device's DACL.
ACCESS_MASK SimGrantedAccess(const tSimDeviceNode& node, ACCESS_MASK desired, bool* pGranted);

// Files (user_io.cpp).
NTSTATUS SimOpenFileOn(PDEVICE_OBJECT device, const void* pName, ULONG cbName, KPROCESSOR_MODE mode,
                       ACCESS_MASK granted, HANDLE* pHandle);

// Drivers loaded by the plug-and-play manager (pnp.cpp): unloads those left without devices.
// Called where no driver code is on the stack.
void SimUnloadIdleDrivers();
