// The filter's device extensions, driver-wide state and the routines its parts share.
#pragma once

#include <wdm.h>
#include "driver/pool_hooks.h"
#include "driver/stream_processor.h"
#include "platform/base/interlocked.h"

enum : LONG { kFilterDeviceKind = 1, kControlDeviceKind = 2 };

enum ePnpState : LONG {
  kPnpAdded = 0,
  kPnpStarted = 1,
  kPnpStopPending = 2,
  kPnpStopped = 3,
  kPnpRemovePending = 4,
  kPnpSurpriseRemoved = 5,
  kPnpRemoved = 6,
};

struct tFilterDeviceExtension {
  LONG iKind;
  PDEVICE_OBJECT pSelf;
  PDEVICE_OBJECT pLowerDevice;
  PDEVICE_OBJECT pPhysicalDevice;
  LONG iPnpState;  // read by request dispatch while plug and play changes it: interlocked
  LONG iPreviousPnpState;
  IO_REMOVE_LOCK RemoveLock;
  IStreamProcessor* pProcessor;  // replaced and cleared only under g_ControlDeviceMutex
  LONG bProcessingEnabled;       // this device's hardware id matched at its last start
  LONG bCounted;                 // counted among the control device's instances (under the mutex)
  tFilterDeviceExtension* pNextInstance;  // the counted instances, under the mutex
};

struct tControlDeviceExtension {
  LONG iKind;
  LONG bDeleting;  // interlocked
  PVOID pReserved;
  PDEVICE_OBJECT pFilterDevice;  // the live filter device whose processor answers, under the mutex
};

extern PFN_CREATE_STREAM_PROCESSOR g_pfnCreateStreamProcessor;
extern FAST_MUTEX g_ControlDeviceMutex;

inline LONG ReadInterlocked(LONG* p) { return InterlockedCompareExchange(p, 0, 0); }
inline LONG KindOf(PDEVICE_OBJECT device) { return *static_cast<LONG*>(device->DeviceExtension); }
inline tFilterDeviceExtension* FilterOf(PDEVICE_OBJECT device) {
  return static_cast<tFilterDeviceExtension*>(device->DeviceExtension);
}

// Plug and play, power and forwarding (driver_entry.cpp).
NTSTATUS FilterDispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS FilterDispatchPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS FilterDispatchPassThrough(PDEVICE_OBJECT device, PIRP irp);
// Sends the request down and waits for it; the request's final status. The caller completes it.
NTSTATUS ForwardAndWait(tFilterDeviceExtension* ext, PIRP irp);
NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
// Under the remove lock: passes the request down (skipping this stack location), or completes it;
// either way releases the lock.
NTSTATUS PassDown(tFilterDeviceExtension* ext, PIRP irp);
NTSTATUS CompleteAndRelease(tFilterDeviceExtension* ext, PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

// Kernel-streaming interception (ks_intercept.cpp).
NTSTATUS FilterDispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS FilterDispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS FilterDispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS FilterDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);

// The control device (control_device.cpp).
NTSTATUS CreateControlDevice(PDEVICE_OBJECT filterDevice);
void DeleteControlDevice(PDEVICE_OBJECT filterDevice);
NTSTATUS ControlDispatchCreateClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS ControlDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
// Puts a new stream processor in place of the filter's; returns the old one for destruction.
IStreamProcessor* ExchangeStreamProcessor(tFilterDeviceExtension* ext, IStreamProcessor* pProcessor);
