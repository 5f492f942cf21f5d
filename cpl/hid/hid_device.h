// One opened HID device: found by USB vendor and product id among the present HID interfaces,
// opened, and spoken to with whole input and output reports.
#pragma once

#include "platform/base/file_api.h"

class CHidDevice {
 public:
  // The first present HID interface with both ids, closed; null when none or on failure.
  static CHidDevice* Find(WORD wVendor, WORD wProduct);
  virtual ~CHidDevice();
  CHidDevice(const CHidDevice&) = delete;
  CHidDevice& operator=(const CHidDevice&) = delete;

  BOOL Open();
  BOOL ReadCaps();
  BOOL ReadProductString();
  // Sends cb bytes in a zeroed buffer of the device's output length (bFullLength) or of cb bytes.
  BOOL SetOutputReport(const BYTE* pData, ULONG cb, BOOL bFullLength);
  // pBuf[0] names the report id; up to cb bytes of the report come back in pBuf.
  BOOL GetInputReport(BYTE* pBuf, ULONG cb, BOOL bFullLength);
  void Close();

  WORD GetVendorId() const { return wVendorId; }
  WORD GetProductId() const { return wProductId; }
  WORD GetVersion() const { return wVersion; }

 private:
  CHidDevice(WORD wVendor, WORD wProduct) : wVendorId(wVendor), wProductId(wProduct) {}

  WORD wVendorId;
  WORD wProductId;
  WORD wVersion = 0;
  WCHAR* pszProduct = nullptr;
  WCHAR* pszDevicePath = nullptr;
  HANDLE hDevice = INVALID_HANDLE_VALUE;
  BYTE* pInputReport = nullptr;
  DWORD cbInputReport = 0;
  BYTE* pOutputReport = nullptr;
  DWORD cbOutputReport = 0;
};
