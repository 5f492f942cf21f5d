// A named device of a test's own: one dispatch routine for every request, a symbolic link to it,
// and a user-mode handle on it.
#pragma once

#include <gtest/gtest.h>

#include <wdm.h>
#include "platform/kernel/user_io.h"

class CTestDevice {
 public:
  CTestDevice(const WCHAR* pszName, PDRIVER_DISPATCH pfnDispatch)
      : deviceName(WideString(u"\\Device\\") + pszName), linkName(WideString(u"\\DosDevices\\") + pszName) {
    for (auto& entry : driver.MajorFunction) entry = pfnDispatch;
    RtlInitUnicodeString(&name, deviceName.c_str());
    RtlInitUnicodeString(&link, linkName.c_str());
    EXPECT_EQ(IoCreateDevice(&driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    handle = CreateFileW((WideString(u"\\\\.\\") + pszName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  }
  ~CTestDevice() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(device);
  }
  CTestDevice(const CTestDevice&) = delete;
  CTestDevice& operator=(const CTestDevice&) = delete;

  HANDLE handle = INVALID_HANDLE_VALUE;  // a test that closes it early sets it invalid

 private:
  DRIVER_OBJECT driver{};
  WideString deviceName, linkName;
  UNICODE_STRING name{}, link{};
  PDEVICE_OBJECT device = nullptr;
};
