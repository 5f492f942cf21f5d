// Removal while requests are in flight: removal waits for every holder of the remove lock, and
// requests that arrive after it are refused instead of reaching freed state.
#include <atomic>
#include <chrono>
#include <thread>

#include "driver/parameter_store.h"
#include "platform/registry/sim.h"
#include "testing/headset_fixture.h"

namespace {

class RemovalTest : public HeadsetTest {};

// Writers on two pins of the removed headset; with a second headset, its writer goes on unharmed.
TEST_F(RemovalTest, WritesInFlight) {
  for (int headsets : {1, 2}) {
    tSimDevice* removed = AddStartedHeadset();
    tSimDevice* other = headsets == 2 ? AddStartedHeadset() : nullptr;
    tSimLowerOptions options;
    options.writeDelayMs = 1;
    SimLowerSetOptions(removed, options);
    HANDLE pins[3] = {};
    ASSERT_EQ(OpenPin(removed, 0, PinFormat(6), KernelMode, &pins[0]), STATUS_SUCCESS);
    ASSERT_EQ(OpenPin(removed, 1, PinFormat(2), UserMode, &pins[1]), STATUS_SUCCESS);
    if (other != nullptr) {
      ASSERT_EQ(OpenPin(other, 0, PinFormat(2), KernelMode, &pins[2]), STATUS_SUCCESS);
    }
    std::atomic<int> succeeded{0}, refused{0}, other_failures{0};
    std::atomic<bool> stop{false};
    auto writer = [&](HANDLE pin, WORD channels) {
      std::vector<int16_t> samples(channels * 480u, 100);
      while (!stop) {
        NTSTATUS status = Write(pin, samples);
        if (status == STATUS_SUCCESS) {
          succeeded++;
        } else {
          (status == STATUS_DELETE_PENDING ? refused : other_failures)++;
          return;
        }
      }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer, pins[0], 6);
    threads.emplace_back(writer, pins[1], 2);
    if (other != nullptr) threads.emplace_back(writer, pins[2], 2);
    while (succeeded < 20) std::this_thread::yield();
    EXPECT_EQ(SimPnpRequest(removed, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Remove(removed), STATUS_SUCCESS);
    while (refused < 2) std::this_thread::yield();
    int before = succeeded;
    if (other != nullptr) {
      while (succeeded < before + 10) std::this_thread::yield();  // the other headset still streams
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(other_failures, 0);
    for (HANDLE pin : pins) {
      if (pin != nullptr) Close(pin);
    }
    if (other != nullptr) Remove(other);
    EXPECT_FALSE(SimFilterDriverLoaded());
  }
}

// Control requests keep coming while the headset that answers them is removed: the second
// headset takes over, and after the last one they are refused or cannot open.
TEST_F(RemovalTest, ControlRequestsInFlight) {
  tSimDevice* first = AddStartedHeadset();
  tSimDevice* second = AddStartedHeadset();
  std::atomic<bool> stop{false};
  std::atomic<int> served{0}, unexpected{0};
  std::thread client([&] {
    while (!stop) {
      HANDLE h = CreateFileW(u"\\\\.\\DosZarvo_Kexa_QW", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      tEffectParam param{PKEY_Headphone_BassEnhance.fmtid, PKEY_Headphone_BassEnhance.pid, 0x0401};
      DWORD value = 0, returned = 0;
      for (DWORD code : {DWORD(IOCTL_PARAM_SET), DWORD(IOCTL_PARAM_GET)}) {
        if (DeviceIoControl(h, code, &param, sizeof param, &value, sizeof value, &returned, nullptr)) {
          served++;
        } else if (RtlGetLastNtStatus() != STATUS_DELETE_PENDING) {
          unexpected++;
        }
      }
      CloseHandle(h);
    }
  });
  while (served < 20) std::this_thread::yield();
  Remove(first);
  int before = served;
  while (served < before + 20) std::this_thread::yield();
  Remove(second);
  stop = true;
  client.join();
  EXPECT_EQ(unexpected, 0);
}

// Pins created and closed, refused and set while the processed pin streams: its stream keeps its
// path and its format, request after request.
TEST_F(RemovalTest, PinsComeAndGoWhileOneStreams) {
  tSimDevice* headset = AddStartedHeadset();
  HANDLE streaming;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &streaming), STATUS_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0}, wrong{0};
  std::thread writer([&] {
    std::vector<int16_t> samples(6 * 1024, 1000);
    while (!stop) {
      ULONG used = 0;
      if (Write(streaming, samples, &used) != STATUS_SUCCESS || used != 4096) wrong++;
      requests++;
    }
  });
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> name = PinName(0, PinFormat(round % 2 ? 2 : 6));
    HANDLE pin;
    EXPECT_EQ(SimOpenDeviceFile(headset, name.data(), static_cast<ULONG>(name.size()), KernelMode, &pin),
              STATUS_DEVICE_BUSY);
    name = PinName(1, PinFormat(2));
    ASSERT_EQ(SimOpenDeviceFile(headset, name.data(), static_cast<ULONG>(name.size()), KernelMode, &pin),
              STATUS_SUCCESS);
    CloseHandle(pin);
    EXPECT_EQ(SetParam(PKEY_Headphone_Upmix, round % 2 ? 0x0101 : 0x0001), STATUS_SUCCESS);
  }
  while (requests < 50) std::this_thread::yield();
  stop = true;
  writer.join();
  EXPECT_EQ(wrong, 0);
}

// A control request waiting on a slow registry holds up only its own answer: the control device's
// mutex is not held meanwhile, so another headset starts and goes.
TEST_F(RemovalTest, ASlowControlRequestHoldsUpNothingElse) {
  AddStartedHeadset();
  WCHAR name[kParameterValueNameBytes / sizeof(WCHAR)];
  FormatParameterValueName(&PKEY_Headphone_Surround, name, sizeof name);
  SimRegistryHoldNextQuery(name);
  std::atomic<NTSTATUS> answered{STATUS_PENDING};
  std::thread client([&] {
    DWORD value = 0;
    answered = GetParam(PKEY_Headphone_Surround, &value);
  });
  SimRegistryWaitHeld();
  std::atomic<bool> done{false};
  std::thread pnp([&] {
    Remove(AddStartedHeadset());
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done);
  EXPECT_EQ(answered, STATUS_PENDING);
  SimRegistryReleaseHold();
  client.join();
  pnp.join();
  EXPECT_EQ(answered, STATUS_SUCCESS);
}

}  // namespace
