/*
 * Locates and talks to one USB HID by vendor and product id. Find walks the present HID device
 * interfaces through SetupAPI, reads each path's ids and returns a new object owning a copy of the
 * first matching path. Open reopens that path for reading, checks the ids again, takes the version
 * and product name and sizes the two report buffers from the device caps. SetOutputReport and
 * GetInputReport move data only through those buffers, so both return FALSE before a successful
 * Open; Close and the destructor release the handle and buffers.
 */
#include "cpl/hid/hid_device.h"

#include <cstring>
#include <new>

#include <hidsdi.h>
#include <setupapi.h>
#include "platform/base/wide_string.h"

namespace {

constexpr DWORD kProductStringBytes = 256;

// Returns a new[] copy including the terminator, or null when allocation fails; the caller frees
// it with delete[].
WCHAR* CopyString(const WCHAR* text) {
  const size_t n = WideLength(text) + 1;
  auto* copy = new (std::nothrow) WCHAR[n];
  if (copy != nullptr) std::memcpy(copy, text, n * sizeof(WCHAR));
  return copy;
}

// The ids of the device behind a path; false when it cannot be opened or asked.
bool ReadIds(const WCHAR* path, HIDD_ATTRIBUTES* pAttributes) {
  // No access rights are requested: HidD_GetAttributes needs only a handle.
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Size must be set before the call.
  pAttributes->Size = sizeof *pAttributes;
  pAttributes->VendorID = 0;
  pAttributes->ProductID = 0;
  bool ok = HidD_GetAttributes(h, pAttributes);
  CloseHandle(h);
  return ok;
}

}  // namespace

CHidDevice* CHidDevice::Find(WORD wVendor, WORD wProduct) {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  CHidDevice* found = nullptr;
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  // Stops at the first match, at the end of the list, or when a buffer cannot be allocated.
  for (DWORD i = 0; found == nullptr && SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &interfaceData); ++i) {
    DWORD cbDetail = 0;
    // This sizing call only reports the needed byte count.
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &cbDetail, nullptr);
    if (cbDetail < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) cbDetail = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // The path is read into storage aligned for the record's fixed part.
    auto* storage = new (std::nothrow) DWORD[(cbDetail + sizeof(DWORD) - 1) / sizeof(DWORD)];
    if (storage == nullptr) break;
    // Rounded up to whole DWORDs: 101 bytes become 26 DWORDs, 104 bytes.
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage);
    // cbSize is the fixed part's size, not the buffer's; the buffer's length goes in as cbDetail.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    HIDD_ATTRIBUTES attributes{};
    if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, cbDetail, nullptr, nullptr) &&
        ReadIds(detail->DevicePath, &attributes) && attributes.VendorID == wVendor && attributes.ProductID == wProduct) {
      auto* device = new (std::nothrow) CHidDevice(wVendor, wProduct);
      if (device != nullptr) {
        device->pszDevicePath = CopyString(detail->DevicePath);
        if (device->pszDevicePath != nullptr) {
          found = device;
        } else {
          delete device;  // the search goes on
        }
      }
    }
    delete[] storage;
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

CHidDevice::~CHidDevice() {
  Close();
  delete[] pInputReport;
  delete[] pOutputReport;
  delete[] pszProduct;
  delete[] pszDevicePath;
}

BOOL CHidDevice::Open() {
  if (pszDevicePath == nullptr) return FALSE;
  // Read access with overlapped I/O; the ids are checked again because the path may now belong to
  // another device.
  hDevice = CreateFileW(pszDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
  if (hDevice == INVALID_HANDLE_VALUE) return FALSE;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!HidD_GetAttributes(hDevice, &attributes) || attributes.VendorID != wVendorId ||
      attributes.ProductID != wProductId) {
    Close();
    return FALSE;
  }
  wVersion = attributes.VersionNumber;
  // A missing product name does not fail Open, while unusable report sizes do.
  ReadProductString();
  if (!ReadCaps()) {
    Close();
    return FALSE;
  }
  return TRUE;
}

BOOL CHidDevice::ReadProductString() {
  WCHAR text[kProductStringBytes / sizeof(WCHAR)] = {};
  // The length is given in bytes, 256, not in characters.
  if (!HidD_GetProductString(hDevice, text, sizeof text)) return FALSE;
  // A name that fills the buffer comes back without its terminator.
  text[kProductStringBytes / sizeof(WCHAR) - 1] = 0;
  if (text[0] == 0) return FALSE;
  WCHAR* copy = CopyString(text);
  if (copy == nullptr) return FALSE;
  // The old name is replaced only once the copy exists.
  delete[] pszProduct;
  pszProduct = copy;
  return TRUE;
}

// The preparsed data is freed before the caps are judged; both buffers are zero-filled and must
// both exist, or both are dropped and the lengths zeroed.
BOOL CHidDevice::ReadCaps() {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(hDevice, &preparsed)) return FALSE;
  HIDP_CAPS caps{};
  NTSTATUS status = HidP_GetCaps(preparsed, &caps);
  HidD_FreePreparsedData(preparsed);
  if (status != HIDP_STATUS_SUCCESS || caps.InputReportByteLength == 0 || caps.OutputReportByteLength == 0) {
    return FALSE;
  }
  delete[] pInputReport;
  delete[] pOutputReport;
  pInputReport = new (std::nothrow) BYTE[caps.InputReportByteLength]();
  pOutputReport = new (std::nothrow) BYTE[caps.OutputReportByteLength]();
  if (pInputReport == nullptr || pOutputReport == nullptr) {
    delete[] pInputReport;
    delete[] pOutputReport;
    pInputReport = nullptr;
    pOutputReport = nullptr;
    cbInputReport = 0;
    cbOutputReport = 0;
    return FALSE;
  }
  cbInputReport = caps.InputReportByteLength;
  cbOutputReport = caps.OutputReportByteLength;
  return TRUE;
}

// Longer data is refused, shorter is zero-padded. Example: a 65-byte report with cb 3 sends 65
// bytes with bFullLength, otherwise 3.
BOOL CHidDevice::SetOutputReport(const BYTE* pData, ULONG cb, BOOL bFullLength) {
  if (pOutputReport == nullptr || cb > cbOutputReport) return FALSE;
  std::memset(pOutputReport, 0, cbOutputReport);
  std::memcpy(pOutputReport, pData, cb);
  return HidD_SetOutputReport(hDevice, pOutputReport, bFullLength ? cbOutputReport : cb) ? TRUE : FALSE;
}

// pBuf[0] carries the report id in. At most min(cb, report length) bytes come back: a 65-byte
// report read with cb 8 and bFullLength asks for 65 and copies 8.
BOOL CHidDevice::GetInputReport(BYTE* pBuf, ULONG cb, BOOL bFullLength) {
  if (pInputReport == nullptr || cb == 0) return FALSE;
  std::memset(pInputReport, 0, cbInputReport);
  pInputReport[0] = pBuf[0];
  const ULONG n = cb < cbInputReport ? cb : cbInputReport;
  const ULONG requested = bFullLength ? cbInputReport : n;
  if (!HidD_GetInputReport(hDevice, pInputReport, requested)) return FALSE;
  std::memcpy(pBuf, pInputReport, n < requested ? n : requested);
  return TRUE;
}

// The handle is reset after closing, so a second call does nothing.
void CHidDevice::Close() {
  if (hDevice != INVALID_HANDLE_VALUE) {
    CloseHandle(hDevice);
    hDevice = INVALID_HANDLE_VALUE;
  }
}
