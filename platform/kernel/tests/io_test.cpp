// User-mode control requests through the I/O manager to a driver of the test's own.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/tests/test_device.h"

namespace {

constexpr DWORD kIoctlEcho = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Control requests answer 0xAB bytes, as many as the request's input word asks, and report that count.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    ULONG report = 0;
    std::memcpy(&report, irp->AssociatedIrp.SystemBuffer, sizeof report);
    const ULONG room = location->Parameters.DeviceIoControl.OutputBufferLength;
    std::memset(irp->AssociatedIrp.SystemBuffer, 0xAB, report < room ? report : room);
    irp->IoStatus.Information = report;
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

class ControlRequests : public testing::Test {
 protected:
  CTestDevice echo{u"EchoTest", Dispatch};
  const HANDLE handle = echo.handle;
};

TEST_F(ControlRequests, CopyBackWhatTheDriverReports) {
  ULONG report = 3;
  uint8_t out[4] = {1, 2, 3, 4};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(handle, kIoctlEcho, &report, sizeof report, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[2], 0xAB);
  EXPECT_EQ(out[3], 4);  // beyond the reported count: the caller's byte stays
}

// A driver that reports more than the caller's buffer holds would have the copy overrun it.
TEST_F(ControlRequests, AReportLongerThanTheOutputBufferStopsTheMachine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ULONG report = 5;
  uint8_t out[4] = {};
  DWORD returned = 0;
  EXPECT_DEATH(DeviceIoControl(handle, kIoctlEcho, &report, sizeof report, out, sizeof out, &returned, nullptr),
               "more bytes than the output buffer holds");
}

}  // namespace
