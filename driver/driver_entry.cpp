// Driver entry, filter devices, plug and play, power, and forwarding under the remove lock.
#include <cstring>

#include "driver/filter.h"
#include "driver/parameter_store.h"
#include "engine/engine_backend.h"

// Set once in DriverEntry; StartDevice calls it on every start that does not follow a stop.
PFN_CREATE_STREAM_PROCESSOR g_pfnCreateStreamProcessor;

namespace {

// Searched for as a substring of the first hardware-id string; a match turns bProcessingEnabled on
// at start.
constexpr WCHAR kSupportedHardwareId[] = u"USB\\Vid_1b7e&Pid_2707";
// Buffer size in bytes, which is 260 WCHARs; an id list that does not fit makes
// IoGetDeviceProperty fail, and the device then counts as unsupported.
constexpr ULONG kHardwareIdBytes = 520;

void SetPnpState(tFilterDeviceExtension* ext, LONG state) {
  // Stores the new state and moves the one it replaced into iPreviousPnpState: Started followed by
  // StopPending leaves the previous state at Started.
  InterlockedExchange(&ext->iPreviousPnpState, InterlockedExchange(&ext->iPnpState, state));
}

void RestorePnpState(tFilterDeviceExtension* ext, LONG ifState) {
  // Rolls back only while the state is still the one the query set, so a cancel that arrives after
  // some other change does nothing.
  if (ReadInterlocked(&ext->iPnpState) == ifState) {
    InterlockedExchange(&ext->iPnpState, ReadInterlocked(&ext->iPreviousPnpState));
  }
}

// The first string of the device's hardware ids must contain the headset's identifier
// (case-sensitive). Read into a buffer of this start's own.
BOOLEAN IsSupportedHardwareId(PDEVICE_OBJECT physicalDevice) {
  WCHAR buffer[kHardwareIdBytes / sizeof(WCHAR)];
  ULONG cbResult = 0;
  if (!NT_SUCCESS(IoGetDeviceProperty(physicalDevice, DevicePropertyHardwareID, sizeof buffer, buffer, &cbResult))) {
    return FALSE;
  }
  ULONG count = cbResult / sizeof(WCHAR);
  // length stops at the first NUL and never passes the returned data, so only the first string of
  // the list is searched.
  ULONG length = 0;
  while (length < count && buffer[length] != 0) ++length;
  const ULONG needle = sizeof kSupportedHardwareId / sizeof(WCHAR) - 1;
  // If the needle is longer than the string, the loop never runs and the result is FALSE.
  for (ULONG i = 0; i + needle <= length; ++i) {
    if (std::memcmp(buffer + i, kSupportedHardwareId, needle * sizeof(WCHAR)) == 0) return TRUE;
  }
  return FALSE;
}

NTSTATUS FilterStartCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  // Signals only when the lower driver returned pending, which is the only case in which
  // ForwardAndWait waits; STATUS_MORE_PROCESSING_REQUIRED keeps the IRP so the caller can complete
  // it.
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS FilterUsageNotificationCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  tFilterDeviceExtension* ext = FilterOf(device);
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  if (!(ext->pLowerDevice->Flags & DO_POWER_PAGABLE)) device->Flags &= ~DO_POWER_PAGABLE;
  // This path returns straight from IoCallDriver instead of going through PassDown, so the remove
  // lock taken in FilterDispatchPnp is released here.
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return STATUS_SUCCESS;
}

NTSTATUS StartDevice(PDEVICE_OBJECT device, tFilterDeviceExtension* ext, PIRP irp) {
  InterlockedExchange(&ext->bProcessingEnabled, IsSupportedHardwareId(ext->pPhysicalDevice) ? 1 : 0);
  NTSTATUS status = ForwardAndWait(ext, irp);
  if (NT_SUCCESS(status)) {
    SetPnpState(ext, kPnpStarted);
    if (ext->pLowerDevice->Characteristics & FILE_REMOVABLE_MEDIA) device->Characteristics |= FILE_REMOVABLE_MEDIA;
    // SetPnpState has just made iPreviousPnpState the state before this start. A first start, from
    // Added, builds a processor and counts the instance for the control device; a start after
    // STOP_DEVICE, from Stopped, keeps both.
    if (ReadInterlocked(&ext->iPreviousPnpState) != kPnpStopped) {
      IStreamProcessor* processor = nullptr;
      if (NT_SUCCESS(g_pfnCreateStreamProcessor(&processor, nullptr, NonPagedPool))) processor->Reset();
      DestroyStreamProcessor(ExchangeStreamProcessor(ext, processor));
      CreateControlDevice(device);
    }
  }
  return CompleteAndRelease(ext, irp, status, irp->IoStatus.Information);
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT device, tFilterDeviceExtension* ext, PIRP irp) {
  // The control device moves to another instance (or goes) first, so that new control requests
  // no longer reach this one; those in flight hold its remove lock, which removal waits for.
  DeleteControlDevice(device);
  // Releases this IRP's own lock and waits for every other holder, control requests included;
  // after this, IoAcquireRemoveLock fails, so no new request can reach the processor.
  IoReleaseRemoveLockAndWait(&ext->RemoveLock, irp);
  IStreamProcessor* processor = ExchangeStreamProcessor(ext, nullptr);
  if (processor != nullptr) {
    processor->Shutdown();
    DestroyStreamProcessor(processor);
  }
  // The remove lock is already released, so the IRP goes down directly instead of through
  // PassDown.
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(ext->pLowerDevice, irp);
  SetPnpState(ext, kPnpRemoved);
  IoDetachDevice(ext->pLowerDevice);
  IoDeleteDevice(device);
  return status;
}

void FilterUnload(PDRIVER_OBJECT) {
  orvix::FftSharedRelease();  // the engines' shared transform tables, kept while the driver lives
  if (g_RegistryPath.Buffer != nullptr) ExFreePoolWithTag(g_RegistryPath.Buffer, kDriverTag);
  g_RegistryPath.Buffer = nullptr;
}

NTSTATUS FilterAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
  DEVICE_TYPE type = FILE_DEVICE_UNKNOWN;
  // Where this WDM version check fails, the new device takes the type of the current top of the
  // stack.
  if (!IoIsWdmVersionAvailable(1, 0x20)) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(physicalDevice);
    type = top->DeviceType;
    ObDereferenceObject(top);
  }
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(tFilterDeviceExtension), nullptr, type, FILE_DEVICE_SECURE_OPEN,
                                   FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  tFilterDeviceExtension* ext = FilterOf(device);
  ext->iKind = kFilterDeviceKind;
  ext->pLowerDevice = IoAttachDeviceToDeviceStack(device, physicalDevice);
  ext->pPhysicalDevice = physicalDevice;
  if (ext->pLowerDevice == nullptr) {
    IoDeleteDevice(device);
    return STATUS_UNSUCCESSFUL;
  }
  // Copies the lower device's I/O method and paging flags, so requests passed down keep the form
  // it expects.
  device->Flags |= ext->pLowerDevice->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE);
  device->DeviceType = ext->pLowerDevice->DeviceType;
  device->Characteristics = ext->pLowerDevice->Characteristics;
  // DeleteControlDevice uses pSelf to rebind the control device to this instance.
  ext->pSelf = device;
  // The 1 and 100 are the remove lock's MaxLockedMinutes and HighWatermark.
  IoInitializeRemoveLock(&ext->RemoveLock, kDriverTag, 1, 100);
  // Both states start as Added, so the first start sees a previous state other than Stopped and
  // creates the processor.
  ext->iPnpState = ext->iPreviousPnpState = kPnpAdded;
  ext->pProcessor = nullptr;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PassDown(tFilterDeviceExtension* ext, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(ext->pLowerDevice, irp);
  // Released after IoCallDriver, so removal waits until the lower driver holds the IRP.
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return status;
}

NTSTATUS CompleteAndRelease(tFilterDeviceExtension* ext, PIRP irp, NTSTATUS status, ULONG_PTR information) {
  CompleteRequest(irp, status, information);
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return status;
}

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS ForwardAndWait(tFilterDeviceExtension* ext, PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The routine runs on success, on error and on cancel, so the wait always ends.
  IoSetCompletionRoutine(irp, FilterStartCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(ext->pLowerDevice, irp);
  // When the call is not pending, the IRP has already finished and its status is returned without
  // waiting.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

NTSTATUS FilterDispatchPassThrough(PDEVICE_OBJECT device, PIRP irp) {
  // The control device shares this dispatch table; requests that reach this function for it are
  // failed here rather than passed down.
  if (KindOf(device) == kControlDeviceKind) return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  tFilterDeviceExtension* ext = FilterOf(device);
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  return PassDown(ext, irp);
}

NTSTATUS FilterDispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  if (KindOf(device) == kControlDeviceKind) {
    PoStartNextPowerIrp(irp);
    return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  }
  tFilterDeviceExtension* ext = FilterOf(device);
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) {
    PoStartNextPowerIrp(irp);
    return CompleteRequest(irp, status);
  }
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  status = PoCallDriver(ext->pLowerDevice, irp);
  IoReleaseRemoveLock(&ext->RemoveLock, irp);
  return status;
}

NTSTATUS FilterDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  if (KindOf(device) == kControlDeviceKind) return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  tFilterDeviceExtension* ext = FilterOf(device);
  NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);

  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      return StartDevice(device, ext, irp);
    case IRP_MN_REMOVE_DEVICE:
      return RemoveDevice(device, ext, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
      SetPnpState(ext, kPnpRemovePending);
      // These minor codes record the state, set success and fall through to PassDown, because the
      // lower drivers must see them too.
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      RestorePnpState(ext, kPnpRemovePending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_STOP_DEVICE:
      SetPnpState(ext, kPnpStopped);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      SetPnpState(ext, kPnpStopPending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_CANCEL_STOP_DEVICE:
      RestorePnpState(ext, kPnpStopPending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      SetPnpState(ext, kPnpSurpriseRemoved);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_DEVICE_USAGE_NOTIFICATION: {
      PDEVICE_OBJECT above = IoGetAttachedDeviceReference(device);
      // The device is marked pageable when it is the top of the stack or the device above it is
      // pageable; the completion routine clears the flag again if the lower device is not
      // pageable.
      if (above == device || (above->Flags & DO_POWER_PAGABLE)) device->Flags |= DO_POWER_PAGABLE;
      ObDereferenceObject(above);
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(irp, FilterUsageNotificationCompletion, nullptr, TRUE, TRUE, TRUE);
      return IoCallDriver(ext->pLowerDevice, irp);
    }
    default:
      break;
  }
  return PassDown(ext, irp);
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                        PUNICODE_STRING registryPath) {
  BindPoolToEngine();  // before any engine: the one built in takes its memory from here
  USHORT cb = registryPath->Length;
  // One WCHAR more than the path, for a terminator: a 100-byte path gets a 102-byte buffer with
  // the NUL at index 50, and Length stays 100.
  g_RegistryPath.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, cb + sizeof(WCHAR), kDriverTag));
  if (g_RegistryPath.Buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(g_RegistryPath.Buffer, registryPath->Buffer, cb);
  g_RegistryPath.Buffer[cb / sizeof(WCHAR)] = 0;
  g_RegistryPath.Length = cb;
  g_RegistryPath.MaximumLength = static_cast<USHORT>(cb + sizeof(WCHAR));

  for (auto& entry : driver->MajorFunction) entry = FilterDispatchPassThrough;
  driver->MajorFunction[IRP_MJ_CREATE] = FilterDispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = FilterDispatchClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = FilterDispatchCleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = FilterDispatchDeviceControl;
  driver->MajorFunction[IRP_MJ_POWER] = FilterDispatchPower;
  driver->MajorFunction[IRP_MJ_PNP] = FilterDispatchPnp;
  driver->DriverExtension->AddDevice = FilterAddDevice;
  driver->DriverUnload = FilterUnload;
  // Initialised here, before any device start can take it through ExchangeStreamProcessor or
  // CreateControlDevice.
  ExInitializeFastMutex(&g_ControlDeviceMutex);
  InitializeParameterStore();
  g_pfnCreateStreamProcessor = CreateStreamProcessor;
  return STATUS_SUCCESS;
}
