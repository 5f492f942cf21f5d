// The user-mode caller's memory, the probes of it, and the kernel-streaming stream-header probe.
#include <cstring>
#include <map>

#include "kernel/ks.h"
#include "kernel/sim_internal.h"

namespace {

struct tUserRange {
  uintptr_t cb;
  bool bWritable;
};

std::multimap<uintptr_t, tUserRange>& UserMemory() {
  static auto* ranges = new std::multimap<uintptr_t, tUserRange>;
  return *ranges;
}

bool IsUserRange(const volatile void* address, SIZE_T length, bool bWrite) {
  auto start = reinterpret_cast<uintptr_t>(address);
  if (start + length < start) return false;
  std::lock_guard<std::mutex> hold(SimLock());
  for (const auto& [base, range] : UserMemory()) {
    if (start >= base && start + length <= base + range.cb && (range.bWritable || !bWrite)) return true;
  }
  return false;
}

void Probe(const volatile void* address, SIZE_T length, ULONG alignment, bool bWrite) {
  SimRequireIrql(APC_LEVEL, bWrite ? "ProbeForWrite" : "ProbeForRead");
  if (length == 0) return;
  if (alignment > 1 && reinterpret_cast<uintptr_t>(address) % alignment != 0) {
    ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
  }
  if (!IsUserRange(address, length, bWrite)) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

}  // namespace

void SimMapUserMemory(const void* p, size_t cb, bool bWritable) {
  std::lock_guard<std::mutex> hold(SimLock());
  UserMemory().emplace(reinterpret_cast<uintptr_t>(p), tUserRange{cb, bWritable});
}

void SimUnmapUserMemory(const void* p) {
  std::lock_guard<std::mutex> hold(SimLock());
  auto it = UserMemory().find(reinterpret_cast<uintptr_t>(p));
  if (it != UserMemory().end()) UserMemory().erase(it);
}

void ExRaiseStatus(NTSTATUS status) { throw NtStatusException{status}; }

void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment) {
  Probe(address, length, alignment, false);
}

void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment) { Probe(address, length, alignment, true); }

NTSTATUS KsProbeStreamIrp(PIRP irp, ULONG probeFlags, ULONG headerSize) {
  SimRequireIrql(PASSIVE_LEVEL, "KsProbeStreamIrp");
  if (irp->AssociatedIrp.SystemBuffer != nullptr) return STATUS_SUCCESS;  // probed on the way down already
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (irp->RequestorMode == KernelMode) {
    irp->AssociatedIrp.SystemBuffer = irp->UserBuffer;
    return irp->UserBuffer != nullptr && length != 0 ? STATUS_SUCCESS : STATUS_INVALID_BUFFER_SIZE;
  }
  if (irp->UserBuffer == nullptr || length < sizeof(KSSTREAM_HEADER) || (headerSize != 0 && length % headerSize != 0)) {
    return STATUS_INVALID_BUFFER_SIZE;
  }
  const bool modify = (probeFlags & KSPROBE_MODIFY) != 0;
  const bool dataWrite = modify || (probeFlags & KSPROBE_STREAMWRITE) == 0;
  try {
    Probe(irp->UserBuffer, length, alignof(ULONG), modify);
  } catch (const NtStatusException& e) {
    return e.Status;
  }
  auto* capture = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, length, MakePoolTag("KsHd")));
  if (capture == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(capture, irp->UserBuffer, length);
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG offset = 0; offset < length && NT_SUCCESS(status);) {
    auto* header = reinterpret_cast<KSSTREAM_HEADER*>(capture + offset);
    if (length - offset < sizeof(KSSTREAM_HEADER) || header->Size < sizeof(KSSTREAM_HEADER) ||
        header->Size > length - offset || header->Size % 8 != 0 || (headerSize != 0 && header->Size != headerSize)) {
      status = STATUS_INVALID_BUFFER_SIZE;
      break;
    }
    if (probeFlags & KSPROBE_PROBEANDLOCK) {
      if (header->FrameExtent != 0 && header->Data == nullptr) status = STATUS_ACCESS_VIOLATION;
      try {
        Probe(header->Data, header->FrameExtent, 1, dataWrite);
      } catch (const NtStatusException& e) {
        status = e.Status;
      }
    }
    offset += header->Size;
  }
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(capture, MakePoolTag("KsHd"));
    return status;
  }
  irp->AssociatedIrp.SystemBuffer = capture;
  irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
  return STATUS_SUCCESS;
}
