// Requests the simulated USB audio driver pends and completes on a thread of its own, while the
// sender waits: start, pin creation and writes on a stack without a filter.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/sim.h"
#include "kernel/user_io.h"

namespace {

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

}  // namespace
