// Devices, stacks, IRP dispatch and completion, names and symbolic links, device properties.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>

#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/kernel/sim_internal.h"

namespace {

// Object names compare without regard to case (ASCII letters fold), and are looked up without
// making a copy, so that deleting a name needs no memory.
struct tNames {
  // A link maps to a device name, not a device, so it is resolved at each lookup and can name a
  // device that does not exist yet or no longer exists.
  std::map<WideString, PDEVICE_OBJECT, tWideNoCaseLess> devices;  // by name
  std::map<WideString, WideString, tWideNoCaseLess> links;        // link name -> device name
  // Version 1.0x20 is reported unless SimSetWdmVersion changes it; both fields are read and
  // written under SimLock.
  UCHAR wdmMajor = 1;
  UCHAR wdmMinor = 0x20;
};

// Created on first use; callers hold SimLock while they touch the tables.
tNames& Names() {
  static CLasting<tNames> names;
  return *names;
}

// Length counts bytes, so a Length of 10 gives a view of 5 characters; a null string or buffer
// gives an empty view.
std::u16string_view ViewOf(PCUNICODE_STRING s) {
  if (s == nullptr || s->Buffer == nullptr) return {};
  return std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR));
}

// The walk through pointers to the links removes the device from the head of the driver's list or
// from its middle with the same code; only the unlinking holds SimLock, and the memory is released
// with the same 16-byte alignment IoCreateDevice used.
void FreeDevice(PDEVICE_OBJECT device) {
  PDRIVER_OBJECT driver = device->DriverObject;
  {
    std::lock_guard<std::mutex> hold(SimLock());
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link != nullptr; link = &(*link)->NextDevice) {
      if (*link == device) {
        *link = device->NextDevice;
        break;
      }
    }
  }
  delete device->pSimNode;
  device->~DEVICE_OBJECT();
  ::operator delete(device, std::align_val_t(16));
}

}  // namespace

// Never returns: the message goes to stderr and the process aborts.
void SimBugCheck(const char* what) {
  std::fprintf(stderr, "simulated kernel: %s\n", what);
  std::abort();
}

void SimExceptionLeftDriver(const char* pszRoutine, const char* pszWhat) {
  char text[256];
  std::snprintf(text, sizeof text, "KMODE_EXCEPTION_NOT_HANDLED: %s left %s", pszWhat, pszRoutine);
  SimBugCheck(text);
}

std::mutex& SimLock() {
  static CLasting<std::mutex> lock;
  return *lock;
}

void SimSetWdmVersion(UCHAR major, UCHAR minor) {
  std::lock_guard<std::mutex> hold(SimLock());
  Names().wdmMajor = major;
  Names().wdmMinor = minor;
}

// The major version decides first, and the minor only on equal majors: with 1.0x20 set, asking for
// 1.0x10 or 0.0x30 succeeds and asking for 1.0x30 fails.
BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor) {
  std::lock_guard<std::mutex> hold(SimLock());
  const tNames& n = Names();
  return n.wdmMajor > major || (n.wdmMajor == major && n.wdmMinor >= minor);
}

// --- Devices ---

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* ppDevice) {
  (void)exclusive;
  *ppDevice = nullptr;
  // The object size is rounded up to a multiple of 16 so the extension that follows it is 16-byte
  // aligned; a size of 72 would become 80.
  size_t cbObject = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
  void* memory = ::operator new(cbObject + extensionSize, std::align_val_t(16), std::nothrow);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Zeroing the whole block means the driver's extension starts out zeroed.
  std::memset(memory, 0, cbObject + extensionSize);
  auto* device = new (memory) DEVICE_OBJECT{};
  // With no references, IoDeleteDevice frees the device at once; an open file or an attachment
  // above it delays that.
  device->ReferenceCount.store(0);
  device->DriverObject = driver;
  device->DeviceType = type;
  device->Characteristics = characteristics;
  device->Flags = DO_DEVICE_INITIALIZING;
  device->StackSize = 1;
  // An extensionSize of 0 leaves DeviceExtension null rather than pointing past the object.
  device->DeviceExtension = extensionSize ? static_cast<uint8_t*>(memory) + cbObject : nullptr;
  device->pSimNode = new (std::nothrow) tSimDeviceNode;
  // Each failure path after the allocation goes through this lambda, which undoes everything done
  // so far and passes the given status back.
  auto discard = [&](NTSTATUS status) {
    delete device->pSimNode;
    device->~DEVICE_OBJECT();
    ::operator delete(memory, std::align_val_t(16));
    return status;
  };
  if (device->pSimNode == nullptr) return discard(STATUS_INSUFFICIENT_RESOURCES);

  // The lock is held from the name check through linking the device, so two creators with the same
  // name cannot both pass the check.
  std::lock_guard<std::mutex> hold(SimLock());
  const std::u16string_view named = ViewOf(name);
  if (!named.empty()) {
    if (Names().devices.find(named) != Names().devices.end()) return discard(STATUS_OBJECT_NAME_COLLISION);
    const bool bNamed = ReturnOnOutOfMemory(false, [&] {
      device->pSimNode->name.assign(named);
      Names().devices.emplace(device->pSimNode->name, device);
      return true;
    });
    // A failure to copy or insert the name leaves the device unnamed and unlinked, and it is
    // discarded with STATUS_INSUFFICIENT_RESOURCES.
    if (!bNamed) return discard(STATUS_INSUFFICIENT_RESOURCES);
  }
  // A new device is pushed onto the head of the driver's device list.
  device->NextDevice = driver->DeviceObject;
  driver->DeviceObject = device;
  *ppDevice = device;
  return STATUS_SUCCESS;
}

// Deleting a device twice bug-checks. The name goes at once, so a new device may take it while
// this one waits for its last reference; the memory itself goes here only when no references
// remain, and otherwise in SimDereferenceDevice.
void IoDeleteDevice(PDEVICE_OBJECT device) {
  {
    std::lock_guard<std::mutex> hold(SimLock());
    tSimDeviceNode* node = device->pSimNode;
    if (node->bDeletePending) SimBugCheck("a device deleted twice");
    node->bDeletePending = true;
    if (!node->name.empty()) Names().devices.erase(node->name);  // a lookup: nothing allocated
    // FreeDevice is called after this block ends because it takes SimLock itself, and std::mutex
    // cannot be locked twice by one thread.
    if (device->ReferenceCount.load() > 0) return;  // the last dereference frees it
  }
  FreeDevice(device);
}

void SimReferenceDevice(PDEVICE_OBJECT device) { device->ReferenceCount.fetch_add(1); }

// The decrement and the deletion check happen under the same lock IoDeleteDevice holds, so exactly
// one of the two calls sees the count at zero with deletion pending and frees the device.
void SimDereferenceDevice(PDEVICE_OBJECT device) {
  bool free;
  {
    std::lock_guard<std::mutex> hold(SimLock());
    LONG left = device->ReferenceCount.fetch_sub(1) - 1;
    free = left == 0 && device->pSimNode->bDeletePending;
  }
  if (free) FreeDevice(device);
}

// The caller receives a reference that it drops with SimDereferenceDevice; the result is null when
// the link is missing or its device has been deleted.
PDEVICE_OBJECT SimFindLinkedDevice(std::u16string_view linkName) {
  std::lock_guard<std::mutex> hold(SimLock());
  auto link = Names().links.find(linkName);
  if (link == Names().links.end()) return nullptr;
  auto it = Names().devices.find(link->second);
  if (it == Names().devices.end()) return nullptr;
  it->second->ReferenceCount.fetch_add(1);
  return it->second;
}

// The source goes on the current top of the stack, not necessarily on the target passed in, and
// that top device is returned; a stack whose top is being deleted accepts nothing. A top with
// StackSize 1 gives the source 2.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  std::lock_guard<std::mutex> hold(SimLock());
  while (target->AttachedDevice != nullptr) target = target->AttachedDevice;
  if (target->pSimNode->bDeletePending) return nullptr;
  target->AttachedDevice = source;
  target->ReferenceCount.fetch_add(1);  // the attachment keeps the device below until detached
  source->StackSize = static_cast<CCHAR>(target->StackSize + 1);
  return target;
}

// This undoes an attachment: the upper pointer is cleared and the reference taken at attach time
// is dropped, which may free a device whose deletion is pending.
void IoDetachDevice(PDEVICE_OBJECT target) {
  {
    std::lock_guard<std::mutex> hold(SimLock());
    target->AttachedDevice = nullptr;
  }
  SimDereferenceDevice(target);
}

PDEVICE_OBJECT SimTopOfStack(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> hold(SimLock());
  while (device->AttachedDevice != nullptr) device = device->AttachedDevice;
  return device;
}

// The caller releases the returned top device with ObDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT top = SimTopOfStack(device);
  SimReferenceDevice(top);
  return top;
}

void ObDereferenceObject(PVOID object) { SimDereferenceDevice(static_cast<PDEVICE_OBJECT>(object)); }

// --- Names ---

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName) {
  std::lock_guard<std::mutex> hold(SimLock());
  const std::u16string_view link = ViewOf(linkName);
  // An empty link name is reported as a collision, the same as a name already in use.
  if (link.empty() || Names().links.find(link) != Names().links.end()) return STATUS_OBJECT_NAME_COLLISION;
  return ReturnOnOutOfMemory(STATUS_INSUFFICIENT_RESOURCES, [&] {
    // The device name is stored as text without checking that such a device exists.
    Names().links.emplace(WideString(link), WideString(ViewOf(deviceName)));
    return STATUS_SUCCESS;
  });
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName) {
  std::lock_guard<std::mutex> hold(SimLock());
  auto it = Names().links.find(ViewOf(linkName));
  if (it == Names().links.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  Names().links.erase(it);
  return STATUS_SUCCESS;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID buffer, PULONG resultLength) {
  std::lock_guard<std::mutex> hold(SimLock());
  const WideString& ids = device->pSimNode->hardwareIds;
  if (ids.empty()) return STATUS_INVALID_DEVICE_REQUEST;  // not a physical device
  if (property != DevicePropertyHardwareID) return STATUS_INVALID_PARAMETER;
  // The IDs are copied exactly as stored, with no terminator added; 12 characters need 24 bytes.
  // resultLength is set before the size check, so a caller given STATUS_BUFFER_TOO_SMALL learns
  // the size it needs.
  ULONG cb = static_cast<ULONG>(ids.size() * sizeof(WCHAR));
  *resultLength = cb;
  if (bufferLength < cb) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, ids.data(), cb);
  return STATUS_SUCCESS;
}

// --- Requests ---

void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // Everything up to CompletionRoutine is copied (major and minor function, flags, parameters,
  // device and file), but Control, the routine and its context are cleared so the lower location
  // inherits neither the pending bit nor this driver's completion routine.
  std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
  // The routine is stored in the next location because IoCompleteRequest calls it as it climbs out
  // of the lower driver's location; Control is reset first so stale bits do not combine with the
  // new ones.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

// A dispatch routine that does not return STATUS_PENDING has completed the request (or handed it
// to a driver that did) and returns the status it was completed with: the sender believes the
// returned one, and the request's status block says the other.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  SimRequireIrql(DISPATCH_LEVEL, "IoCallDriver");
  // CurrentLocation starts at StackCount + 1: with a stack of 2, the first call moves it to 2, the
  // second to 1, and a third reaches 0 and bug-checks.
  irp->CurrentLocation--;
  if (irp->CurrentLocation <= 0) SimBugCheck("no more stack locations");
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
  location->DeviceObject = device;
  tSimIrpState* state = irp->pSimState;
  // The completion count taken before dispatch shows afterwards whether the request was completed
  // during this call.
  const uint32_t completions = state->nCompletions.load();
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[location->MajorFunction];
  NTSTATUS status = SimEnterDriver("a dispatch routine", [&] { return dispatch(device, irp); });
  // A request completed during the call and not returned as pending must return its completion
  // status; completing with STATUS_SUCCESS and returning an error bug-checks.
  if (status != STATUS_PENDING && state->nCompletions.load() != completions && status != state->lastCompletion.load()) {
    char text[128];
    std::snprintf(text, sizeof text, "a driver returned 0x%08X for a request it completed with 0x%08X",
                  static_cast<unsigned>(status), static_cast<unsigned>(state->lastCompletion.load()));
    SimBugCheck(text);
  }
  return status;
}

// Power requests take the ordinary dispatch path, and starting the next power request does
// nothing.
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); }
void PoStartNextPowerIrp(PIRP) {}

void IoCompleteRequest(PIRP irp, CCHAR) {
  SimRequireIrql(DISPATCH_LEVEL, "IoCompleteRequest");
  if (irp->IoStatus.Status == STATUS_PENDING) SimBugCheck("a request completed with STATUS_PENDING");
  // The status and count recorded here are what IoCallDriver compares against the dispatch
  // routine's return value.
  irp->pSimState->lastCompletion.store(irp->IoStatus.Status);
  irp->pSimState->nCompletions++;
  // Each pass takes the routine from the current location, moves one location up and calls the
  // routine with the device of that upper location (null above the top), because the routine
  // belongs to the driver that set it there.
  for (;;) {
    PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
    bool pending = (location->Control & SL_PENDING_RETURNED) != 0;
    irp->PendingReturned = pending;
    PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
    PVOID context = location->Context;
    UCHAR control = location->Control;
    // The routine is cleared before it runs, so completing the request again after
    // STATUS_MORE_PROCESSING_REQUIRED does not call it a second time.
    location->CompletionRoutine = nullptr;
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    bool top = irp->CurrentLocation > irp->StackCount;
    PDEVICE_OBJECT above = top ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
    NTSTATUS status = irp->IoStatus.Status;
    bool invoke = routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                         (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                         (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // STATUS_MORE_PROCESSING_REQUIRED hands the request back to the routine's owner: the climb
      // stops, the originator is not woken, and the owner must complete the request again.
      if (SimEnterDriver("a completion routine", [&] { return routine(above, irp, context); }) ==
          STATUS_MORE_PROCESSING_REQUIRED) {
        return;
      }
    } else if (pending && !top) {
      // With no routine to run, a lower location's pending mark is carried to the location just
      // moved into, so it reaches the top.
      IoMarkIrpPending(irp);
    }
    if (top) break;
  }
  // The originator frees the request once it sees it finished; nothing touches it after that.
  tSimIrpState* state = irp->pSimState;
  // The pending bit is copied out for SimCallAndWait before bFinished is set; once bFinished is
  // set the originator may free the request, so the event is the last thing touched.
  state->bPendingReturned = irp->PendingReturned;
  SimReleaseStreamData(irp);
  state->bFinished.store(true);
  KeSetEvent(&state->done, 0, FALSE);
}

PIRP SimAllocateIrp(CCHAR stackSize, UCHAR major, UCHAR minor, PFILE_OBJECT file, KPROCESSOR_MODE mode) {
  // The stack locations sit in the same block right after the IRP. With stackSize 3, the current
  // pointer starts one past the last location and the first location a driver sees is locations +
  // 2.
  size_t cb = sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION);
  void* memory = ::operator new(cb, std::nothrow);
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, cb);
  auto* irp = static_cast<PIRP>(memory);
  irp->pSimState = new (std::nothrow) tSimIrpState;
  if (irp->pSimState == nullptr) {
    ::operator delete(memory);
    return nullptr;
  }
  auto* locations = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
  irp->StackCount = stackSize;
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = locations + stackSize;
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->RequestorMode = mode;
  // A request nobody fills in reports STATUS_NOT_SUPPORTED.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  KeInitializeEvent(&irp->pSimState->done, NotificationEvent, FALSE);
  PIO_STACK_LOCATION first = IoGetNextIrpStackLocation(irp);
  first->MajorFunction = major;
  first->MinorFunction = minor;
  first->FileObject = file;
  return irp;
}

// Retries every millisecond until the allocation succeeds, so it never returns null.
PIRP SimAllocateIrpMustSucceed(CCHAR stackSize, UCHAR major, UCHAR minor, PFILE_OBJECT file, KPROCESSOR_MODE mode) {
  for (;;) {
    PIRP irp = SimAllocateIrp(stackSize, major, minor, file, mode);
    if (irp != nullptr) return irp;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The value returned is the request's final IoStatus.Status, not the dispatch return value. A
// pending return waits for completion; any other return must find the request already finished.
// The pending mark and the pending return must agree, and the thread's state must match what it
// was before the call.
NTSTATUS SimCallAndWait(PDEVICE_OBJECT device, PIRP irp) {
  const tSimThreadState sent = SimThreadState();
  NTSTATUS status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&irp->pSimState->done, Executive, KernelMode, FALSE, nullptr);
  } else if (!irp->pSimState->bFinished.load()) {
    SimBugCheck("a driver returned without completing or pending the request");
  }
  // The sender waits for a request returned pending; the I/O manager wakes it only for one marked
  // pending, and treats one marked pending as finishing later.
  if (status == STATUS_PENDING && !irp->pSimState->bPendingReturned) {
    SimBugCheck("a request returned STATUS_PENDING without being marked pending: its sender would wait for ever");
  }
  if (status != STATUS_PENDING && irp->pSimState->bPendingReturned) {
    SimBugCheck("a request marked pending returned a status of its own instead of STATUS_PENDING");
  }
  SimCheckReturnedState(sent, "a request");
  return irp->IoStatus.Status;
}

// Only for a request that has finished: the I/O manager no longer touches it after completion.
void SimFreeIrp(PIRP irp) {
  delete irp->pSimState;
  ::operator delete(static_cast<void*>(irp));
}
