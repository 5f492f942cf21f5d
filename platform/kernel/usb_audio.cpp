// The simulated USB audio driver below the filter: it accepts pins of any audio format, records
// the format it was asked for and every byte written to it, and can fail or pend what tests ask.
#include <chrono>
#include <cstring>

#include <ks.h>
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/kernel/sim_stack.h"

namespace {

constexpr ULONG kConnectOffset = KSSTRING_Pin_Bytes + sizeof(WCHAR);
constexpr ULONG kFormatOffset = kConnectOffset + sizeof(KSPIN_CONNECT);
constexpr ULONG kMaxPins = 4;

tSimDevice* StackOf(PDEVICE_OBJECT device) { return *static_cast<tSimDevice**>(device->DeviceExtension); }

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Completes the request a little later on a thread of its own, as a driver waiting for hardware does.
// Without memory for the thread it completes the request at once, unable to start it.
NTSTATUS CompleteLater(tSimDevice* stack, PIRP irp, NTSTATUS status) {
  IoMarkIrpPending(irp);
  try {
    std::lock_guard<std::mutex> hold(stack->lock);
    stack->completers.emplace_back([irp, status] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // As from the interrupt's deferred procedure call: completion routines run at DISPATCH_LEVEL.
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      Complete(irp, status);
      KeLowerIrql(old);
    });
  } catch (const std::exception&) {
    Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  return STATUS_PENDING;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  tSimDevice* stack = StackOf(device);
  const UNICODE_STRING& name = IoGetCurrentIrpStackLocation(irp)->FileObject->FileName;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.Buffer);
  if (name.Length == 0) return Complete(irp, STATUS_SUCCESS);
  // Kernel streaming refuses a pin name without a whole connect record and data format.
  if (name.Length < kFormatOffset + sizeof(KSDATAFORMAT) || std::memcmp(bytes, KSSTRING_Pin, KSSTRING_Pin_Bytes) != 0) {
    return Complete(irp, STATUS_INVALID_PARAMETER);
  }
  KSPIN_CONNECT connect;
  KSDATAFORMAT format;
  std::memcpy(&connect, bytes + kConnectOffset, sizeof connect);
  std::memcpy(&format, bytes + kFormatOffset, sizeof format);
  if (connect.PinId >= kMaxPins || format.FormatSize < sizeof(KSDATAFORMAT) ||
      format.FormatSize > name.Length - kFormatOffset) {
    return Complete(irp, STATUS_INVALID_PARAMETER);
  }
  tSimLowerOptions options;
  bool recorded = true;  // without memory to record it the pin is refused
  {
    std::lock_guard<std::mutex> hold(stack->lock);
    recorded = ReturnOnOutOfMemory(false, [&] {
      stack->record.pinFormat.assign(bytes + kFormatOffset, bytes + kFormatOffset + format.FormatSize);
      return true;
    });
    if (recorded) {
      stack->record.pinId = connect.PinId;
      stack->record.nPinCreates++;
    }
    options = stack->options;
  }
  if (!recorded) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
  if (options.bPendCreate) return CompleteLater(stack, irp, options.createStatus);
  return Complete(irp, options.createStatus);
}

// Records the data of every header, as far as its DataUsed and its buffer go, through the locked
// views of the buffers.
NTSTATUS DispatchWriteStream(tSimDevice* stack, PIRP irp) {
  NTSTATUS status = KsProbeStreamIrp(irp, KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK, 0);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  const auto* headers = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  unsigned delayMs;
  bool recorded = true;  // without memory to record it the request fails
  {
    std::lock_guard<std::mutex> hold(stack->lock);
    PMDL mdl = irp->MdlAddress;
    for (ULONG offset = 0; recorded && offset < length;) {
      const auto* header = reinterpret_cast<const KSSTREAM_HEADER*>(headers + offset);
      if (header->FrameExtent != 0) {
        ULONG used = header->DataUsed < header->FrameExtent ? header->DataUsed : header->FrameExtent;
        const auto* data = static_cast<const uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
        recorded = ReturnOnOutOfMemory(false, [&] {
          stack->record.written.insert(stack->record.written.end(), data, data + used);
          return true;
        });
        mdl = mdl->Next;
      }
      offset += header->Size;
    }
    stack->record.nWriteRequests++;
    delayMs = stack->options.writeDelayMs;
  }
  if (!recorded) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
  if (delayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  return Complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS DispatchAny(PDEVICE_OBJECT device, PIRP irp) {
  tSimDevice* stack = StackOf(device);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  {
    std::lock_guard<std::mutex> hold(stack->lock);
    stack->record.anRequests[location->MajorFunction]++;
  }
  switch (location->MajorFunction) {
    case IRP_MJ_CREATE:
      return DispatchCreate(device, irp);
    case IRP_MJ_DEVICE_CONTROL:
      if (location->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_WRITE_STREAM) {
        return DispatchWriteStream(stack, irp);
      }
      if (location->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_PROPERTY) {
        std::lock_guard<std::mutex> hold(stack->lock);
        stack->record.nPropertyRequests++;
        return Complete(irp, STATUS_NOT_FOUND);  // this driver answers no property the tests ask
      }
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    case IRP_MJ_PNP: {
      tSimLowerOptions options;
      {
        std::lock_guard<std::mutex> hold(stack->lock);
        options = stack->options;
      }
      if (location->MinorFunction == IRP_MN_START_DEVICE) {
        if (options.bPendStart) return CompleteLater(stack, irp, options.startStatus);
        return Complete(irp, options.startStatus);
      }
      if (location->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        Complete(irp, STATUS_SUCCESS);
        IoDetachDevice(stack->pPhysical);
        IoDeleteDevice(device);
        return STATUS_SUCCESS;
      }
      return Complete(irp, STATUS_SUCCESS);
    }
    default:
      return Complete(irp, STATUS_SUCCESS);
  }
}

}  // namespace

namespace {

struct tUsbAudioDriver {
  DRIVER_OBJECT object{};
  tUsbAudioDriver() {
    for (auto& entry : object.MajorFunction) entry = DispatchAny;
  }
};

}  // namespace

PDRIVER_OBJECT SimUsbAudioDriver() {
  static CLasting<tUsbAudioDriver> driver;
  return &(*driver).object;
}
