// The user-mode file calls onto kernel devices, and the I/O manager's part of create, control and close.
#include "platform/kernel/user_io.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/base/out_of_memory.h"
#include "platform/kernel/sim_internal.h"

namespace {

// Cleanup and close cannot fail: their requests wait for memory rather than fail.
void SendFileRequest(PFILE_OBJECT file, KPROCESSOR_MODE mode, UCHAR major) {
  PDEVICE_OBJECT device = file->DeviceObject;
  PIRP irp = SimAllocateIrpMustSucceed(device->StackSize, major, 0, file, mode);
  SimCallAndWait(device, irp);
  SimFreeIrp(irp);
}

// An open file, shared by its handle and the requests in flight on it: closing the handle sends
// the cleanup request; the close request, and the end of the file, follow when the last share goes.
// The file object lives inside it, where the device's drivers find it as long as it is open.
class COpenFile final : public CSimHandleObject {
 public:
  COpenFile(PDEVICE_OBJECT device, KPROCESSOR_MODE eMode, ACCESS_MASK accessGranted)
      : mode(eMode), granted(accessGranted) {
    object.DeviceObject = device;
    SimReferenceDevice(device);
  }
  ~COpenFile() override {
    PDEVICE_OBJECT device = object.DeviceObject;
    if (bOpened) SendFileRequest(file, mode, IRP_MJ_CLOSE);
    delete[] reinterpret_cast<uint8_t*>(object.FileName.Buffer);
    SimDereferenceDevice(device);
    SimUnloadIdleDrivers();
  }
  COpenFile(const COpenFile&) = delete;
  COpenFile& operator=(const COpenFile&) = delete;
  void OnCloseHandle() override { SendFileRequest(file, mode, IRP_MJ_CLEANUP); }

  // A copy of the name, terminated; false when there is no memory for it.
  bool SetName(const void* pName, ULONG cbName) {
    auto* name = new (std::nothrow) uint8_t[cbName + sizeof(WCHAR)]();
    if (name == nullptr) return false;
    std::memcpy(name, pName, cbName);
    object.FileName.Buffer = reinterpret_cast<PWSTR>(name);
    object.FileName.Length = static_cast<USHORT>(cbName);
    object.FileName.MaximumLength = static_cast<USHORT>(cbName);
    return true;
  }

  FILE_OBJECT object{};
  const PFILE_OBJECT file = &object;
  const KPROCESSOR_MODE mode;
  const ACCESS_MASK granted;
  bool bOpened = false;  // its drivers accepted the create: they get a close
};

thread_local NTSTATUS t_lastStatus = STATUS_SUCCESS;

DWORD Win32ErrorOf(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_BUFFER_OVERFLOW: return ERROR_MORE_DATA;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_DELETE_PENDING: return ERROR_DELETE_PENDING;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case STATUS_ACCESS_VIOLATION: return ERROR_NOACCESS;
    default: return ERROR_GEN_FAILURE;
  }
}

BOOL Fail(NTSTATUS status) {
  t_lastStatus = status;
  SetLastError(Win32ErrorOf(status));
  return FALSE;
}

}  // namespace

NTSTATUS RtlGetLastNtStatus() { return t_lastStatus; }

NTSTATUS SimOpenFileOn(PDEVICE_OBJECT device, const void* pName, ULONG cbName, KPROCESSOR_MODE mode,
                       ACCESS_MASK granted, HANDLE* pHandle) {
  *pHandle = INVALID_HANDLE_VALUE;
  if (cbName > 0xFFFE) return STATUS_INVALID_PARAMETER;  // a counted name holds at most this many bytes
  std::shared_ptr<COpenFile> open = ReturnOnOutOfMemory(std::shared_ptr<COpenFile>(), [&] {
    return std::make_shared<COpenFile>(device, mode, granted);
  });
  if (!open || (cbName != 0 && !open->SetName(pName, cbName))) return STATUS_INSUFFICIENT_RESOURCES;
  PIRP irp = SimAllocateIrp(device->StackSize, IRP_MJ_CREATE, 0, open->file, mode);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Create.DesiredAccess = granted;
  NTSTATUS status = SimCallAndWait(device, irp);
  SimFreeIrp(irp);
  if (!NT_SUCCESS(status)) return status;
  open->bOpened = true;
  *pHandle = ReturnOnOutOfMemory(INVALID_HANDLE_VALUE, [&] { return SimInsertHandle(open); });
  // A file that opened but gets no handle has been cleaned up, and closes as its last share goes.
  if (*pHandle == INVALID_HANDLE_VALUE) return STATUS_INSUFFICIENT_RESOURCES;
  return status;
}

namespace {

const WCHAR kDevicePrefix[] = u"\\\\.\\";

HANDLE OpenDevicePath(LPCWSTR fileName, DWORD desiredAccess, DWORD, DWORD creationDisposition, DWORD) {
  const std::u16string_view prefix = kDevicePrefix;
  const std::u16string_view path = fileName != nullptr ? fileName : u"";
  if (creationDisposition != OPEN_EXISTING || path.compare(0, prefix.size(), prefix) != 0) {
    Fail(STATUS_OBJECT_NAME_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  WideString link;
  if (!ReturnOnOutOfMemory(false, [&] {
        link = u"\\DosDevices\\" + WideString(path.substr(prefix.size()));
        return true;
      })) {
    Fail(STATUS_INSUFFICIENT_RESOURCES);
    return INVALID_HANDLE_VALUE;
  }
  PDEVICE_OBJECT device = SimFindLinkedDevice(link);
  if (device == nullptr) {
    Fail(STATUS_OBJECT_NAME_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool allowed = false;
  ACCESS_MASK granted = SimGrantedAccess(*device->pSimNode, desiredAccess, &allowed);
  HANDLE handle = INVALID_HANDLE_VALUE;
  NTSTATUS status = allowed ? SimOpenFileOn(SimTopOfStack(device), nullptr, 0, UserMode, granted, &handle)
                            : STATUS_ACCESS_DENIED;
  SimDereferenceDevice(device);
  SimUnloadIdleDrivers();
  if (!NT_SUCCESS(status)) {
    Fail(status);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

struct tRegisterDevicePaths {
  tRegisterDevicePaths() { SimRegisterPathOpener(kDevicePrefix, OpenDevicePath); }
} g_registerDevicePaths;

}  // namespace

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (overlapped != nullptr) return Fail(STATUS_NOT_SUPPORTED);
  // The share keeps the file open while the request is in flight, even if the handle is closed.
  std::shared_ptr<COpenFile> open = SimReferenceHandleAs<COpenFile>(handle);
  if (!open) return Fail(STATUS_INVALID_HANDLE);
  ULONG access = (code >> 14) & 3;
  if (((access & FILE_READ_ACCESS) && !(open->granted & FILE_READ_DATA)) ||
      ((access & FILE_WRITE_ACCESS) && !(open->granted & FILE_WRITE_DATA))) {
    return Fail(STATUS_ACCESS_DENIED);
  }
  const bool neither = METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER;
  if ((inSize != 0 && inBuffer == nullptr) || (outSize != 0 && outBuffer == nullptr)) {
    return Fail(STATUS_ACCESS_VIOLATION);
  }
  PDEVICE_OBJECT device = open->file->DeviceObject;
  PIRP irp = SimAllocateIrp(device->StackSize, IRP_MJ_DEVICE_CONTROL, 0, open->file, open->mode);
  if (irp == nullptr) return Fail(STATUS_INSUFFICIENT_RESOURCES);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  location->Parameters.DeviceIoControl.IoControlCode = code;
  location->Parameters.DeviceIoControl.InputBufferLength = inSize;
  location->Parameters.DeviceIoControl.OutputBufferLength = outSize;
  if (neither) {
    location->Parameters.DeviceIoControl.Type3InputBuffer = inBuffer;
  } else if (inSize != 0 || outSize != 0) {
    // Buffered (and, here, the direct methods too): one system buffer for both directions.
    ULONG cb = inSize > outSize ? inSize : outSize;
    void* system = ExAllocatePoolWithTag(NonPagedPool, cb, MakePoolTag("IoSb"));
    if (system == nullptr) {
      SimFreeIrp(irp);
      return Fail(STATUS_INSUFFICIENT_RESOURCES);
    }
    if (inSize != 0) std::memcpy(system, inBuffer, inSize);
    irp->AssociatedIrp.SystemBuffer = system;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (outSize != 0 ? IRP_INPUT_OPERATION : 0);
  }
  irp->UserBuffer = outBuffer;
  // The caller's buffers are its mapped memory for the length of the call.
  const bool user = open->mode == UserMode;
  const bool inMapped = user && inSize != 0 && SimMapUserMemory(inBuffer, inSize, false);
  const bool outMapped = user && outSize != 0 && SimMapUserMemory(outBuffer, outSize, true);
  auto unmap = [&] {
    if (inMapped) SimUnmapUserMemory(inBuffer);
    if (outMapped) SimUnmapUserMemory(outBuffer);
  };
  if (user && ((inSize != 0 && !inMapped) || (outSize != 0 && !outMapped))) {
    unmap();
    if (irp->Flags & IRP_DEALLOCATE_BUFFER) ExFreePool(irp->AssociatedIrp.SystemBuffer);
    SimFreeIrp(irp);
    return Fail(STATUS_INSUFFICIENT_RESOURCES);
  }
  NTSTATUS status = SimCallAndWait(device, irp);
  ULONG_PTR information = irp->IoStatus.Information;
  // The I/O manager copies back as many bytes as the driver says; more than the caller's buffer
  // is a driver fault that would overrun both buffers.
  if (!neither && (irp->Flags & IRP_INPUT_OPERATION) && status >= 0 && information != 0) {
    if (information > outSize) SimBugCheck("a driver returned more bytes than the output buffer holds");
    std::memcpy(outBuffer, irp->AssociatedIrp.SystemBuffer, information);
  }
  if (irp->Flags & IRP_DEALLOCATE_BUFFER) ExFreePool(irp->AssociatedIrp.SystemBuffer);
  unmap();
  SimFreeIrp(irp);
  if (bytesReturned != nullptr) *bytesReturned = static_cast<DWORD>(information);
  if (!NT_SUCCESS(status)) return Fail(status);
  t_lastStatus = status;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::vector<uint8_t> SimPinCreateName(const KSPIN_CONNECT& connect, const KSDATAFORMAT* pFormat) {
  std::vector<uint8_t> name(KSSTRING_Pin_Bytes + sizeof(WCHAR) + sizeof connect + pFormat->FormatSize);
  std::memcpy(name.data(), KSSTRING_Pin, KSSTRING_Pin_Bytes);
  const WCHAR separator = u'\\';
  std::memcpy(name.data() + KSSTRING_Pin_Bytes, &separator, sizeof separator);
  std::memcpy(name.data() + KSSTRING_Pin_Bytes + 2, &connect, sizeof connect);
  std::memcpy(name.data() + KSSTRING_Pin_Bytes + 2 + sizeof connect, pFormat, pFormat->FormatSize);
  return name;
}
