// What a driver owes the I/O manager for each request, and what a user-mode sender's stream
// buffers are while a request is in the kernel; the simulated kernel stops the process where
// Windows would hang, crash or corrupt, as Driver Verifier makes visible.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include <ks.h>
#include "platform/kernel/sim.h"
#include "platform/kernel/tests/test_device.h"

namespace {

constexpr DWORD kIoctlTest = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

// How the test driver answers control requests.
std::function<NTSTATUS(PIRP)> g_answer;

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) return g_answer(irp);
  return Complete(irp, STATUS_SUCCESS);
}

class RequestRules : public testing::Test {
 protected:
  BOOL Send(DWORD code = kIoctlTest, void* out = nullptr, DWORD cbOut = 0) {
    DWORD returned = 0;
    return DeviceIoControl(rules.handle, code, nullptr, 0, out, cbOut, &returned, nullptr);
  }

  CTestDevice rules{u"RulesTest", Dispatch};
};

// Completing on another thread after returning STATUS_PENDING, marked, is the way to pend.
TEST_F(RequestRules, APendedRequestIsMarkedPending) {
  std::thread completer;
  g_answer = [&](PIRP irp) {
    IoMarkIrpPending(irp);
    completer = std::thread([irp] { Complete(irp, STATUS_CANCELLED); });
    return STATUS_PENDING;
  };
  EXPECT_FALSE(Send());
  EXPECT_EQ(RtlGetLastNtStatus(), STATUS_CANCELLED);
  completer.join();
}

TEST_F(RequestRules, BrokenRulesStopTheMachine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const char* what;
    std::function<NTSTATUS(PIRP)> answer;
    const char* message;
  } cases[] = {
      {"pending, not marked",
       [](PIRP irp) {
         std::thread([irp] { Complete(irp, STATUS_SUCCESS); }).detach();
         return STATUS_PENDING;
       },
       "returned STATUS_PENDING without being marked pending"},
      {"marked, not pending",
       [](PIRP irp) {
         IoMarkIrpPending(irp);
         return Complete(irp, STATUS_SUCCESS);
       },
       "marked pending returned a status of its own"},
      {"another status than completed",
       [](PIRP irp) {
         Complete(irp, STATUS_UNSUCCESSFUL);
         return STATUS_SUCCESS;
       },
       "a driver returned 0x00000000 for a request it completed with 0xC0000001"},
      {"an exception left the dispatch routine", [](PIRP) -> NTSTATUS { throw std::bad_alloc(); },
       "KMODE_EXCEPTION_NOT_HANDLED: std::bad_alloc left a dispatch routine"},
  };
  for (const auto& c : cases) {
    g_answer = c.answer;
    EXPECT_DEATH(Send(), c.message) << c.what;
  }
}

// A user-mode sender's stream buffers read as 0xDD in the kernel; the locked views hold the data,
// and what goes into them is the sender's after the request.
TEST_F(RequestRules, StreamDataIsReachedThroughItsLockedView) {
  std::vector<uint8_t> data(100, 7);
  std::vector<uint8_t> seenDirectly, seenInView;
  g_answer = [&](PIRP irp) {
    NTSTATUS status = KsProbeStreamIrp(irp, KSPROBE_STREAMWRITE | KSPROBE_ALLOCATEMDL | KSPROBE_PROBEANDLOCK |
                                                KSPROBE_MODIFY, 0);
    if (!NT_SUCCESS(status)) return Complete(irp, status);
    auto* header = static_cast<KSSTREAM_HEADER*>(irp->AssociatedIrp.SystemBuffer);
    auto* direct = static_cast<uint8_t*>(header->Data);
    seenDirectly.assign(direct, direct + header->FrameExtent);
    auto* view = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(view) % 4096, reinterpret_cast<uintptr_t>(direct) % 4096);
    seenInView.assign(view, view + header->FrameExtent);
    view[0] = 42;
    return Complete(irp, STATUS_SUCCESS);
  };
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.Data = data.data();
  header.FrameExtent = header.DataUsed = static_cast<ULONG>(data.size());
  SimMapUserMemory(data.data(), data.size(), true);
  EXPECT_TRUE(Send(IOCTL_KS_WRITE_STREAM, &header, sizeof header));
  SimUnmapUserMemory(data.data());
  EXPECT_EQ(seenDirectly, std::vector<uint8_t>(100, 0xDD));
  EXPECT_EQ(seenInView, std::vector<uint8_t>(100, 7));
  EXPECT_EQ(data[0], 42);
  EXPECT_EQ(data[1], 7);
}

// Headers step by their own Size (extensions after the header), and each must fit.
TEST_F(RequestRules, StreamHeadersStepByTheirSize) {
  std::vector<ULONG> sizes;
  g_answer = [&](PIRP irp) {
    NTSTATUS status = KsProbeStreamIrp(irp, KSPROBE_STREAMWRITE, 0);
    if (NT_SUCCESS(status)) {
      auto* bytes = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
      const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
      for (ULONG at = 0; at < length; at += reinterpret_cast<KSSTREAM_HEADER*>(bytes + at)->Size) {
        sizes.push_back(reinterpret_cast<KSSTREAM_HEADER*>(bytes + at)->Size);
      }
    }
    return Complete(irp, status);
  };
  auto send = [&](std::vector<ULONG> headerSizes, ULONG cut = 0) {
    std::vector<uint8_t> buffer;
    for (ULONG size : headerSizes) {
      std::vector<uint8_t> header(size < sizeof(KSSTREAM_HEADER) ? sizeof(KSSTREAM_HEADER) : size);
      std::memcpy(header.data(), &size, sizeof size);
      buffer.insert(buffer.end(), header.begin(), header.end());
    }
    sizes.clear();
    return Send(IOCTL_KS_WRITE_STREAM, buffer.data(), static_cast<DWORD>(buffer.size() - cut)) ? STATUS_SUCCESS
                                                                                                 : RtlGetLastNtStatus();
  };
  EXPECT_EQ(send({56, 72, 56}), STATUS_SUCCESS);
  EXPECT_EQ(sizes, (std::vector<ULONG>{56, 72, 56}));
  EXPECT_EQ(send({48}), STATUS_INVALID_BUFFER_SIZE);       // smaller than a header
  EXPECT_EQ(send({60}), STATUS_INVALID_BUFFER_SIZE);       // not a multiple of 8
  EXPECT_EQ(send({56, 72}, 8), STATUS_INVALID_BUFFER_SIZE);  // the second runs past the buffer
}

}  // namespace
