// The user-mode caller's memory, the probes of it, and the kernel-streaming stream-header probe.
//
// A user-mode caller's memory is not the kernel's to keep: after a probe another thread of the
// caller may free or reuse it at any moment. So while a user-mode stream request is in the kernel,
// the data buffers its headers name read as 0xDD bytes here. The data is reached only through the
// memory descriptor lists that KsProbeStreamIrp builds when asked to lock the buffers
// (KSPROBE_PROBEANDLOCK with KSPROBE_ALLOCATEMDL): their system view holds it, and it is what the
// caller finds in its buffers once the request completes, as the locked pages are the same memory.
// (Here each header's buffer has a view of its own, even where two buffers overlap.)
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include <ks.h>
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/kernel/sim_internal.h"

namespace {

constexpr uint8_t kVanished = 0xDD;
constexpr size_t kPageSize = 4096;

struct tUserRange {
  uintptr_t cb;
  bool bWritable;
};

std::multimap<uintptr_t, tUserRange>& UserMemory() {
  static CLasting<std::multimap<uintptr_t, tUserRange>> ranges;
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

// The headers of a request, stepped by each one's Size; false at the first that does not fit.
template <typename F>
bool ForEachHeader(uint8_t* headers, ULONG length, ULONG headerSize, F&& f) {
  for (ULONG offset = 0; offset < length;) {
    auto* header = reinterpret_cast<KSSTREAM_HEADER*>(headers + offset);
    if (length - offset < sizeof(KSSTREAM_HEADER) || header->Size < sizeof(KSSTREAM_HEADER) ||
        header->Size > length - offset || header->Size % 8 != 0 || (headerSize != 0 && header->Size != headerSize)) {
      return false;
    }
    f(*header);
    offset += header->Size;
  }
  return true;
}

// Makes the headers the request's system buffer: a user-mode caller's probed and captured, a
// kernel-mode caller's where they are. Either way every header must fit.
NTSTATUS TakeHeaders(PIRP irp, ULONG length, ULONG probeFlags, ULONG headerSize) {
  if (irp->UserBuffer == nullptr || length < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_BUFFER_SIZE;
  uint8_t* headers = static_cast<uint8_t*>(irp->UserBuffer);
  if (irp->RequestorMode == UserMode) {
    try {
      Probe(irp->UserBuffer, length, alignof(ULONG), (probeFlags & KSPROBE_MODIFY) != 0);
    } catch (const NtStatusException& e) {
      return e.Status;
    }
    headers = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, length, MakePoolTag("KsHd")));
    if (headers == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(headers, irp->UserBuffer, length);
  }
  if (!ForEachHeader(headers, length, headerSize, [](KSSTREAM_HEADER&) {})) {
    if (headers != irp->UserBuffer) ExFreePoolWithTag(headers, MakePoolTag("KsHd"));
    return STATUS_INVALID_BUFFER_SIZE;
  }
  irp->AssociatedIrp.SystemBuffer = headers;
  if (headers != irp->UserBuffer) irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
  return STATUS_SUCCESS;
}

}  // namespace

bool SimMapUserMemory(const void* p, size_t cb, bool bWritable) {
  std::lock_guard<std::mutex> hold(SimLock());
  return ReturnOnOutOfMemory(false, [&] {
    UserMemory().emplace(reinterpret_cast<uintptr_t>(p), tUserRange{cb, bWritable});
    return true;
  });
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

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  SimRequireIrql(DISPATCH_LEVEL, "MmGetSystemAddressForMdlSafe");
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) SimBugCheck("MmGetSystemAddressForMdlSafe on pages that are not locked");
  return mdl->MappedSystemVa;
}

namespace {

// A user-mode sender's data buffers leave its reach (their bytes kept for the locked views), all
// of them copied before any is overwritten, since buffers may overlap. False, with nothing taken,
// when there is no memory to keep them in.
bool TakeUserData(tSimIrpState* state, uint8_t* headers, ULONG length) {
  auto isUserData = [](const KSSTREAM_HEADER& h) {
    return h.FrameExtent != 0 && h.Data != nullptr && IsUserRange(h.Data, h.FrameExtent, false);
  };
  size_t count = 0;
  ForEachHeader(headers, length, 0, [&](KSSTREAM_HEADER& h) { count += isUserData(h) ? 1 : 0; });
  if (!ReturnOnOutOfMemory(false, [&] {
        state->streamData.reserve(count);
        return true;
      })) {
    return false;
  }
  bool bTaken = true;
  ForEachHeader(headers, length, 0, [&](KSSTREAM_HEADER& h) {
    if (!bTaken || !isUserData(h)) return;
    tSimStreamData data;
    data.pUser = static_cast<uint8_t*>(h.Data);
    data.cb = h.FrameExtent;
    // The view keeps the buffer's offset within its page, as a mapping of the same pages does.
    const size_t offset = reinterpret_cast<uintptr_t>(h.Data) % kPageSize;
    data.pPages = static_cast<uint8_t*>(std::aligned_alloc(kPageSize, (offset + data.cb + kPageSize - 1) / kPageSize * kPageSize));
    if (data.pPages == nullptr) {
      bTaken = false;
      return;
    }
    data.pView = data.pPages + offset;
    std::memcpy(data.pView, data.pUser, data.cb);
    state->streamData.push_back(data);  // reserved: does not allocate
  });
  if (!bTaken) {
    for (const tSimStreamData& data : state->streamData) std::free(data.pPages);
    state->streamData.clear();
    return false;
  }
  for (const tSimStreamData& data : state->streamData) std::memset(data.pUser, kVanished, data.cb);
  return true;
}

void FreeMdls(PIRP irp) {
  for (PMDL mdl = irp->MdlAddress; mdl != nullptr;) {
    PMDL next = mdl->Next;
    delete mdl;
    mdl = next;
  }
  irp->MdlAddress = nullptr;
}

uint8_t* ViewOf(tSimIrpState* state, const KSSTREAM_HEADER& h) {
  for (const tSimStreamData& data : state->streamData) {
    if (data.pUser == h.Data && data.cb == h.FrameExtent) return data.pView;
  }
  return nullptr;
}

}  // namespace

void SimReleaseStreamData(PIRP irp) {
  tSimIrpState* state = irp->pSimState;
  for (const tSimStreamData& data : state->streamData) {
    std::memcpy(data.pUser, data.pView, data.cb);
    std::free(data.pPages);
  }
  state->streamData.clear();
  FreeMdls(irp);
}

NTSTATUS KsProbeStreamIrp(PIRP irp, ULONG probeFlags, ULONG headerSize) {
  SimRequireIrql(PASSIVE_LEVEL, "KsProbeStreamIrp");
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  tSimIrpState* state = irp->pSimState;
  const bool user = irp->RequestorMode == UserMode;
  if (irp->AssociatedIrp.SystemBuffer == nullptr) {
    NTSTATUS status = TakeHeaders(irp, length, probeFlags, headerSize);
    if (!NT_SUCCESS(status)) return status;
  }
  auto* headers = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  const bool lock = (probeFlags & KSPROBE_PROBEANDLOCK) != 0;
  if (lock) {
    // Every buffer to lock must be the sender's before anything is taken.
    const bool dataWrite = (probeFlags & KSPROBE_MODIFY) != 0 || (probeFlags & KSPROBE_STREAMWRITE) == 0;
    NTSTATUS status = STATUS_SUCCESS;
    ForEachHeader(headers, length, 0, [&](KSSTREAM_HEADER& h) {
      if (!NT_SUCCESS(status) || h.FrameExtent == 0) return;
      if (h.Data == nullptr) {
        status = STATUS_ACCESS_VIOLATION;
      } else if (user) {
        try {
          Probe(h.Data, h.FrameExtent, 1, dataWrite);
        } catch (const NtStatusException& e) {
          status = e.Status;
        }
      }
    });
    if (!NT_SUCCESS(status)) return status;
  }
  if (user && !state->bStreamDataTaken && !TakeUserData(state, headers, length)) return STATUS_INSUFFICIENT_RESOURCES;
  state->bStreamDataTaken = true;
  if (lock && (probeFlags & KSPROBE_ALLOCATEMDL) && irp->MdlAddress == nullptr) {
    PMDL* tail = &irp->MdlAddress;
    bool bMade = true;
    ForEachHeader(headers, length, 0, [&](KSSTREAM_HEADER& h) {
      if (!bMade || h.FrameExtent == 0) return;
      auto* mdl = new (std::nothrow) MDL{};
      if (mdl == nullptr) {
        bMade = false;
        return;
      }
      mdl->StartVa = h.Data;
      mdl->ByteCount = h.FrameExtent;
      mdl->MappedSystemVa = user ? ViewOf(state, h) : h.Data;
      mdl->MdlFlags = MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA;
      *tail = mdl;
      tail = &mdl->Next;
    });
    // A chain is whole or absent.
    if (!bMade) {
      FreeMdls(irp);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  return STATUS_SUCCESS;
}
