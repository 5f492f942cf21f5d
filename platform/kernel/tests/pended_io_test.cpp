// Requests across threads: those the simulated USB audio driver pends and completes on a thread of
// its own, and a handle closed while a request on it is in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/sim.h"
#include "platform/kernel/tests/test_device.h"
#include "platform/kernel/user_io.h"

namespace {

// Start, pin creation and a write on a stack without a filter, the first two pended.
TEST(PendedRequests, CompleteOnAnotherThreadWithTheirStatus) {
  tSimDevice* stack = SimPnpAddDevice({u"USB\\Vid_0000&Pid_0001"});
  ASSERT_NE(stack, nullptr);
  EXPECT_FALSE(SimDeviceFiltered(stack));
  tSimLowerOptions options;
  options.bPendStart = true;
  options.bPendCreate = true;
  options.startStatus = STATUS_UNSUCCESSFUL;
  SimLowerSetOptions(stack, options);
  EXPECT_EQ(SimPnpRequest(stack, IRP_MN_START_DEVICE), STATUS_UNSUCCESSFUL);
  options.startStatus = STATUS_SUCCESS;
  SimLowerSetOptions(stack, options);
  EXPECT_EQ(SimPnpRequest(stack, IRP_MN_START_DEVICE), STATUS_SUCCESS);

  KSPIN_CONNECT connect{};
  connect.PinId = 1;
  KSDATAFORMAT format{};
  format.FormatSize = sizeof format;
  format.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  std::vector<uint8_t> name = SimPinCreateName(connect, &format);
  HANDLE pin = INVALID_HANDLE_VALUE;
  ASSERT_EQ(SimOpenDeviceFile(stack, name.data(), static_cast<ULONG>(name.size()), KernelMode, &pin), STATUS_SUCCESS);

  std::vector<uint8_t> data(960);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.Data = data.data();
  header.FrameExtent = header.DataUsed = static_cast<ULONG>(data.size());
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header, &returned, nullptr));
  EXPECT_TRUE(CloseHandle(pin));

  tSimLowerRecord record = SimLowerRecord(stack);
  EXPECT_EQ(record.nPinCreates, 1u);
  EXPECT_EQ(record.pinId, 1u);
  EXPECT_EQ(record.nWriteRequests, 1u);
  EXPECT_EQ(record.written, data);
  EXPECT_EQ(record.anRequests[IRP_MJ_PNP], 2u);
  EXPECT_EQ(SimPnpRemoveDevice(stack), STATUS_SUCCESS);
}

// A driver whose control requests wait until the test lets them go; it notes a close that
// arrives while one is in flight.
std::atomic<bool> g_bInFlight{false}, g_bRelease{false}, g_bClosedInFlight{false}, g_bClosed{false};

NTSTATUS HoldingDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    g_bInFlight = true;
    while (!g_bRelease) std::this_thread::yield();
    g_bInFlight = false;
  } else if (location->MajorFunction == IRP_MJ_CLOSE) {
    g_bClosedInFlight = g_bInFlight.load();
    g_bClosed = true;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// As on Windows, the file stays open for a request in flight; it is closed when that ends.
TEST(HandleClosedInFlight, TheRequestFinishesBeforeTheFileCloses) {
  CTestDevice holding(u"HoldTest", HoldingDispatch);
  const HANDLE handle = holding.handle;

  const DWORD code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
  std::atomic<bool> served{false};
  std::thread client([&] {
    DWORD value = 0, returned = 0;
    served = DeviceIoControl(handle, code, &value, sizeof value, nullptr, 0, &returned, nullptr) != FALSE;
  });
  while (!g_bInFlight) std::this_thread::yield();
  EXPECT_TRUE(CloseHandle(handle));
  holding.handle = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(g_bClosed);  // only cleanup so far
  DWORD value = 0, returned = 0;
  EXPECT_FALSE(DeviceIoControl(handle, code, &value, sizeof value, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  g_bRelease = true;
  client.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(g_bClosed);
  EXPECT_FALSE(g_bClosedInFlight);
}

}  // namespace
