// The control device: one named device shared by every filter instance, through which user-mode
// clients read and write effect settings.
#include <wdmsec.h>
#include "driver/filter.h"

FAST_MUTEX g_ControlDeviceMutex;

namespace {

LONG g_nFilterInstances;
PDEVICE_OBJECT g_pControlDevice;
tFilterDeviceExtension* g_pInstances;  // the counted filter instances, newest first

// Everyone may read and write settings; only the system may change the device's security, and
// administrators keep read, write and execute.
constexpr WCHAR kSddl[] = u"D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGW;;;WD)(A;;GR;;;RC)";
constexpr WCHAR kDeviceName[] = u"\\Device\\Zarvo_Kexa_QW";
constexpr WCHAR kLinkName[] = u"\\DosDevices\\DosZarvo_Kexa_QW";
constexpr GUID kControlDeviceClass = {0xA4406046, 0x2186, 0x4F21, {0xAD, 0x98, 0x44, 0x57, 0x5C, 0x91, 0x7F, 0x17}};

// The mutex is taken with the unsafe acquire at PASSIVE_LEVEL, so kernel APCs are kept away
// meanwhile: a thread suspended while it holds the mutex would stop every other one.
void LockControlDevice() {
  KeEnterCriticalRegion();
  ExAcquireFastMutexUnsafe(&g_ControlDeviceMutex);
}

void UnlockControlDevice() {
  ExReleaseFastMutexUnsafe(&g_ControlDeviceMutex);
  KeLeaveCriticalRegion();
}

tControlDeviceExtension* ControlOf(PDEVICE_OBJECT device) {
  return static_cast<tControlDeviceExtension*>(device->DeviceExtension);
}

UNICODE_STRING Counted(const WCHAR* text) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, text);
  return s;
}

NTSTATUS CreateTheDevice(PDEVICE_OBJECT filterDevice) {
  UNICODE_STRING name = Counted(kDeviceName);
  UNICODE_STRING link = Counted(kLinkName);
  UNICODE_STRING sddl = Counted(kSddl);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDeviceSecure(filterDevice->DriverObject, sizeof(tControlDeviceExtension), &name,
                                         FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &sddl,
                                         &kControlDeviceClass, &device);
  if (!NT_SUCCESS(status)) return status;
  device->Flags |= DO_BUFFERED_IO;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  tControlDeviceExtension* ext = ControlOf(device);
  ext->iKind = kControlDeviceKind;
  ext->bDeleting = 0;
  ext->pReserved = nullptr;
  ext->pFilterDevice = filterDevice;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  g_pControlDevice = device;
  return STATUS_SUCCESS;
}

}  // namespace

IStreamProcessor* ExchangeStreamProcessor(tFilterDeviceExtension* ext, IStreamProcessor* pProcessor) {
  LockControlDevice();
  IStreamProcessor* old = ext->pProcessor;
  ext->pProcessor = pProcessor;
  UnlockControlDevice();
  return old;
}

// Counts each filter instance once, however often it starts; the first creates the device.
NTSTATUS CreateControlDevice(PDEVICE_OBJECT filterDevice) {
  tFilterDeviceExtension* filter = FilterOf(filterDevice);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  LockControlDevice();
  if (!filter->bCounted) {
    filter->bCounted = 1;
    filter->pNextInstance = g_pInstances;
    g_pInstances = filter;
    if (++g_nFilterInstances == 1) status = CreateTheDevice(filterDevice);
  }
  UnlockControlDevice();
  return status;
}

// Uncounts the instance; a control device bound to it moves to another live instance, and the
// last instance deletes it.
void DeleteControlDevice(PDEVICE_OBJECT filterDevice) {
  tFilterDeviceExtension* filter = FilterOf(filterDevice);
  LockControlDevice();
  if (filter->bCounted) {
    for (tFilterDeviceExtension** link = &g_pInstances; *link != nullptr; link = &(*link)->pNextInstance) {
      if (*link == filter) {
        *link = filter->pNextInstance;
        break;
      }
    }
    filter->bCounted = 0;
    --g_nFilterInstances;
    if (g_pControlDevice != nullptr) {
      tControlDeviceExtension* control = ControlOf(g_pControlDevice);
      if (control->pFilterDevice == filterDevice) {
        control->pFilterDevice = g_pInstances != nullptr ? g_pInstances->pSelf : nullptr;
      }
      if (g_nFilterInstances == 0) {
        InterlockedExchange(&control->bDeleting, 1);
        control->pFilterDevice = nullptr;
        UNICODE_STRING link = Counted(kLinkName);
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(g_pControlDevice);
        g_pControlDevice = nullptr;
      }
    }
  }
  UnlockControlDevice();
}

NTSTATUS ControlDispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
  if (ReadInterlocked(&ControlOf(device)->bDeleting)) return CompleteRequest(irp, STATUS_DELETE_PENDING);
  return CompleteRequest(irp, STATUS_SUCCESS);
}

// The mutex is held only to find the bound filter instance and take its remove lock: the lock
// keeps the instance and its processor while the request runs, registry work included, and
// removal waits for it.
NTSTATUS ControlDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  tControlDeviceExtension* control = ControlOf(device);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (ReadInterlocked(&control->bDeleting)) return CompleteRequest(irp, STATUS_DELETE_PENDING);
  tFilterDeviceExtension* filter = nullptr;
  LockControlDevice();
  if (control->pFilterDevice != nullptr) {
    filter = FilterOf(control->pFilterDevice);
    if (!NT_SUCCESS(IoAcquireRemoveLock(&filter->RemoveLock, irp))) filter = nullptr;
  }
  UnlockControlDevice();
  // An instance on its way out answers like the control device that is about to go.
  if (filter == nullptr) return CompleteRequest(irp, STATUS_DELETE_PENDING);
  ULONG_PTR information = 0;
  IStreamProcessor* processor = filter->pProcessor;
  NTSTATUS status = processor == nullptr
                        ? STATUS_INVALID_PARAMETER
                        : processor->DeviceControl(location->Parameters.DeviceIoControl.IoControlCode,
                                                   irp->AssociatedIrp.SystemBuffer,
                                                   location->Parameters.DeviceIoControl.Type3InputBuffer,
                                                   location->Parameters.DeviceIoControl.InputBufferLength,
                                                   location->Parameters.DeviceIoControl.OutputBufferLength,
                                                   &information);
  CompleteRequest(irp, status, information);
  IoReleaseRemoveLock(&filter->RemoveLock, irp);
  return status;
}
