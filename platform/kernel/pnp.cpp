// The simulated plug-and-play manager: headset stacks, the filter module loaded through
// DriverEntry and unloaded after its last device, and plug-and-play requests.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/com/library.h"
#include "platform/kernel/sim_stack.h"

namespace {

// The service name is appended to this prefix to form the registry path that DriverEntry receives.
const WideString kServicesKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

// A single process-wide record of the filter module: path and service are set by
// SimSetFilterDriver, handle comes from dlopen, and driver is non-null exactly while the module is
// loaded.
struct tFilterModule {
  std::mutex lock;  // loading and unloading; held while DriverEntry or DriverUnload runs
  std::string path;
  WideString service = u"orvix";
  void* handle = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  // The driver extension lives here rather than in the driver object, so DriverExtension points at
  // it; each load resets it.
  DRIVER_EXTENSION extension{};
};

tFilterModule& Module() {
  static CLasting<tFilterModule> module;
  return *module;
}

// Every stack ever built. A stack outlives its removal (a test may still read its record or send
// it a request, which is refused), so none is freed; this list keeps them reachable.
std::vector<tSimDevice*>& Stacks() {
  static CLasting<std::vector<tSimDevice*>> stacks;
  return *stacks;
}

// The default for every major function of the bus driver and of a fresh filter driver object: the
// request completes at once with zero information.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// The bus driver owns the physical devices, so a request that reaches the bottom of a stack fails
// as an invalid device request.
struct tBusDriver {
  DRIVER_OBJECT object{};
  tBusDriver() {
    for (auto& entry : object.MajorFunction) entry = InvalidDeviceRequest;
  }
};

PDRIVER_OBJECT BusDriver() {
  static CLasting<tBusDriver> driver;
  return &(*driver).object;
}

// The loaded filter driver; null with the reason in *pStatus when it cannot be loaded.
PDRIVER_OBJECT LoadFilter(NTSTATUS* pStatus) {
  tFilterModule& m = Module();
  // Held across DriverEntry, so two stacks added at once load the module only once; the second
  // caller waits and then finds m.driver set.
  std::lock_guard<std::mutex> hold(m.lock);
  *pStatus = STATUS_SUCCESS;
  if (m.driver != nullptr) return m.driver;
  *pStatus = STATUS_DRIVER_UNABLE_TO_LOAD;
  if (m.path.empty()) return nullptr;
  // Clears any earlier message, so the one read after a failed dlopen belongs to this call.
  dlerror();
  m.handle = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    const char* pszMessage = dlerror();
    // Only an out-of-memory failure becomes STATUS_INSUFFICIENT_RESOURCES; every other load
    // failure keeps STATUS_DRIVER_UNABLE_TO_LOAD.
    if (ModuleLoadError(m.path, pszMessage) == ERROR_NOT_ENOUGH_MEMORY) *pStatus = STATUS_INSUFFICIENT_RESOURCES;
    std::fprintf(stderr, "simulated kernel: cannot load %s: %s\n", m.path.c_str(),
                 pszMessage != nullptr ? pszMessage : "out of memory");
    return nullptr;
  }
  auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(m.handle, "DriverEntry"));
  if (entry == nullptr) {
    dlclose(m.handle);
    m.handle = nullptr;
    return nullptr;
  }
  // Without memory for the driver object or its registry path the driver does not load.
  auto* driver = new (std::nothrow) DRIVER_OBJECT{};
  WideString path;
  // Short-circuits: when the driver object could not be made, the path is never built.
  const bool made = driver != nullptr && ReturnOnOutOfMemory(false, [&] {
    path = kServicesKey + m.service;
    return true;
  });
  if (!made) {
    delete driver;
    dlclose(m.handle);
    m.handle = nullptr;
    *pStatus = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  // Set before DriverEntry, so any major function the driver leaves alone fails its requests.
  for (auto& e : driver->MajorFunction) e = InvalidDeviceRequest;
  m.extension = DRIVER_EXTENSION{driver, nullptr};
  driver->DriverExtension = &m.extension;
  // Both lengths are in bytes, two per UTF-16 unit, with no terminator; a five-character path
  // gives 10. The path stays alive because DriverEntry runs before this function returns.
  UNICODE_STRING registryPath{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  *pStatus = SimEnterDriver("DriverEntry", [&] { return entry(driver, &registryPath); });
  // On failure m.driver stays null, so the next added stack tries the load again.
  if (!NT_SUCCESS(*pStatus)) {
    delete driver;
    dlclose(m.handle);
    m.handle = nullptr;
    return nullptr;
  }
  m.driver = driver;
  return driver;
}

void JoinCompleters(tSimDevice* stack) {
  std::vector<std::thread> threads;
  {
    // The threads are taken out under the lock and joined after it is released, so the lock is not
    // held while waiting.
    std::lock_guard<std::mutex> hold(stack->lock);
    threads.swap(stack->completers);
  }
  for (auto& t : threads) t.join();
}

// A request the plug-and-play manager cannot build for want of memory fails with
// STATUS_INSUFFICIENT_RESOURCES; a removal waits for memory instead.
NTSTATUS SendToStack(tSimDevice* stack, UCHAR major, UCHAR minor) {
  // A removed stack refuses every request.
  if (stack->bRemoved) return STATUS_NO_SUCH_DEVICE;
  PDEVICE_OBJECT top = SimTopOfStack(stack->pPhysical);
  // Only a removal uses the must-succeed allocation; every other request fails when there is no
  // memory.
  PIRP irp = major == IRP_MJ_PNP && minor == IRP_MN_REMOVE_DEVICE
                 ? SimAllocateIrpMustSucceed(top->StackSize, major, minor, nullptr, KernelMode)
                 : SimAllocateIrp(top->StackSize, major, minor, nullptr, KernelMode);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = SimCallAndWait(top, irp);
  SimFreeIrp(irp);
  // Joined after the request completes, so no completion thread of this stack is still running
  // when the call returns.
  JoinCompleters(stack);
  return status;
}

}  // namespace

void SimSetFilterDriver(const char* pszModulePath, const WCHAR* pszServiceName) {
  // Takes effect at the next load; a driver that is already loaded keeps the registry path it was
  // given.
  std::lock_guard<std::mutex> hold(Module().lock);
  Module().path = pszModulePath;
  Module().service = pszServiceName;
}

bool SimFilterDriverLoaded() {
  std::lock_guard<std::mutex> hold(Module().lock);
  return Module().driver != nullptr;
}

void SimUnloadIdleDrivers() {
  tFilterModule& m = Module();
  std::lock_guard<std::mutex> hold(m.lock);
  // The driver is unloaded only when it is loaded and its device list is empty; the list is read
  // under SimLock.
  if (m.driver == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(SimLock());
    if (m.driver->DeviceObject != nullptr) return;
  }
  // DriverUnload runs with the module lock held, so no load can start until the object is deleted
  // and the module closed.
  if (m.driver->DriverUnload != nullptr) SimEnterDriver("DriverUnload", [&] { m.driver->DriverUnload(m.driver); });
  delete m.driver;
  m.driver = nullptr;
  dlclose(m.handle);
  m.handle = nullptr;
}

namespace {

// The physical device with its hardware ids and the USB audio driver's device above it; null, with
// nothing left behind, when memory runs out.
tSimDevice* BuildStack(const std::vector<WideString>& hardwareIds) {
  auto* stack = new (std::nothrow) tSimDevice;
  if (stack == nullptr) return nullptr;
  PDEVICE_OBJECT physical = nullptr;
  PDEVICE_OBJECT usbAudio = nullptr;
  // The USB audio device's extension holds one pointer, which is set to the stack record below.
  bool built = NT_SUCCESS(IoCreateDevice(BusDriver(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &physical)) &&
               NT_SUCCESS(IoCreateDevice(SimUsbAudioDriver(), sizeof(tSimDevice*), nullptr, FILE_DEVICE_KS, 0, FALSE,
                                         &usbAudio));
  built = built && ReturnOnOutOfMemory(false, [&] {
    WideString ids;
    // A list of strings, each followed by a NUL, with one more NUL at the end: the ids "A" and "B"
    // give "A\0B\0\0", and no ids give "\0".
    for (const WideString& id : hardwareIds) ids += id + u'\0';
    ids += u'\0';
    physical->pSimNode->hardwareIds.swap(ids);
    // Recorded inside the out-of-memory guard, so a failure leaves no entry that points at a stack
    // about to be deleted.
    Stacks().push_back(stack);
    return true;
  });
  if (!built) {
    // Each device that was created is deleted again; the other was never made and is still null.
    if (usbAudio != nullptr) IoDeleteDevice(usbAudio);
    if (physical != nullptr) IoDeleteDevice(physical);
    delete stack;
    return nullptr;
  }
  physical->Flags &= ~DO_DEVICE_INITIALIZING;
  *static_cast<tSimDevice**>(usbAudio->DeviceExtension) = stack;
  usbAudio->Flags = (usbAudio->Flags & ~DO_DEVICE_INITIALIZING) | DO_DIRECT_IO | DO_POWER_PAGABLE;
  // Attaches the USB audio device above the physical device, giving the stack its top before any
  // filter is added.
  IoAttachDeviceToDeviceStack(usbAudio, physical);
  stack->pPhysical = physical;
  stack->pUsbAudio = usbAudio;
  return stack;
}

}  // namespace

tSimDevice* SimPnpAddDevice(const std::vector<WideString>& hardwareIds) {
  tSimDevice* stack = BuildStack(hardwareIds);
  if (stack == nullptr) return nullptr;
  PDRIVER_OBJECT filter = LoadFilter(&stack->filterStatus);
  // A stack whose filter could not load is still returned, unfiltered, with the reason in
  // filterStatus.
  if (filter == nullptr) return stack;
  // The top is taken before AddDevice and compared afterwards, to see whether the filter attached
  // a device.
  PDEVICE_OBJECT before = SimTopOfStack(stack->pPhysical);
  PDRIVER_ADD_DEVICE addDevice = filter->DriverExtension->AddDevice;
  if (addDevice != nullptr) {
    stack->filterStatus = SimEnterDriver("AddDevice", [&] { return addDevice(filter, stack->pPhysical); });
  }
  stack->bFiltered = SimTopOfStack(stack->pPhysical) != before;
  // A successful AddDevice that attached nothing is reported as STATUS_UNSUCCESSFUL; a failure
  // status is kept as returned.
  if (!stack->bFiltered && NT_SUCCESS(stack->filterStatus)) stack->filterStatus = STATUS_UNSUCCESSFUL;
  // Unloads the driver again if AddDevice left it with no device.
  SimUnloadIdleDrivers();
  return stack;
}

bool SimDeviceFiltered(tSimDevice* pDevice) { return pDevice->bFiltered; }

NTSTATUS SimFilterStatus(tSimDevice* pDevice) { return pDevice->filterStatus; }

NTSTATUS SimPnpRequest(tSimDevice* pDevice, UCHAR minorFunction) {
  // After each request an idle filter driver is unloaded, so a driver whose devices went away is
  // unloaded as it would be in the kernel.
  NTSTATUS status = SendToStack(pDevice, IRP_MJ_PNP, minorFunction);
  SimUnloadIdleDrivers();
  return status;
}

NTSTATUS SimSendRequest(tSimDevice* pDevice, UCHAR majorFunction, UCHAR minorFunction) {
  NTSTATUS status = SendToStack(pDevice, majorFunction, minorFunction);
  SimUnloadIdleDrivers();
  return status;
}

NTSTATUS SimPnpRemoveDevice(tSimDevice* pDevice) {
  NTSTATUS status = SendToStack(pDevice, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE);
  pDevice->bRemoved = true;
  IoDeleteDevice(pDevice->pPhysical);
  SimUnloadIdleDrivers();
  return status;
}

void SimLowerSetOptions(tSimDevice* pDevice, const tSimLowerOptions& options) {
  // The record and the options share the lock that guards the stack's completer threads.
  std::lock_guard<std::mutex> hold(pDevice->lock);
  pDevice->options = options;
}

tSimLowerRecord SimLowerRecord(tSimDevice* pDevice) {
  std::lock_guard<std::mutex> hold(pDevice->lock);
  return pDevice->record;
}

void SimLowerClearWritten(tSimDevice* pDevice) {
  std::lock_guard<std::mutex> hold(pDevice->lock);
  pDevice->record.written.clear();
}

NTSTATUS SimOpenDeviceFile(tSimDevice* pDevice, const void* pName, ULONG cbName, KPROCESSOR_MODE mode,
                           HANDLE* pHandle) {
  if (pDevice->bRemoved) return STATUS_NO_SUCH_DEVICE;
  // The file is opened on the current top of the stack, so a filter, when one is attached, sees
  // the create first.
  NTSTATUS status = SimOpenFileOn(SimTopOfStack(pDevice->pPhysical), pName, cbName, mode, FILE_ALL_ACCESS, pHandle);
  SimUnloadIdleDrivers();
  return status;
}
