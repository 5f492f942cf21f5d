// Driver entry, filter devices and plug and play, seen from the stack and the control device.
#include "testing/headset_fixture.h"

namespace {

// What became of a request of 1024 six-channel frames of a pin.
enum eWrite { kPassedAsItWas, kProcessed, kDownmixed };

class PnpTest : public HeadsetTest {
 protected:
  // The device below receives a third of the bytes (stereo) from the engine, which holds back its
  // first block, or from the plain fold, which holds back nothing; or all of them.
  eWrite WriteOf(tSimDevice* device, HANDLE pin) {
    SimLowerClearWritten(device);
    std::vector<int16_t> samples(6 * 1024, 1000);
    EXPECT_EQ(Write(pin, samples), STATUS_SUCCESS);
    const std::vector<uint8_t> below = SimLowerRecord(device).written;
    if (below.size() != 4096) return kPassedAsItWas;
    return below[0] == 0 && below[1] == 0 ? kProcessed : kDownmixed;
  }
  bool Processed(tSimDevice* device, HANDLE pin) { return WriteOf(device, pin) == kProcessed; }
  tSimDevice* AddHeadset(const tSimLowerOptions& options) {
    tSimDevice* d = SimPnpAddDevice({kHeadsetId});
    devices.push_back(d);
    SimLowerSetOptions(d, options);
    return d;
  }
  bool ControlDeviceExists() {
    HANDLE h = OpenControlDevice();
    if (h == INVALID_HANDLE_VALUE) return false;
    Close(h);
    return true;
  }
};

TEST_F(PnpTest, HeadsetIsFilteredAndProcessed) {
  tSimDevice* d = AddStartedHeadset();
  EXPECT_TRUE(SimDeviceFiltered(d));
  EXPECT_TRUE(SimFilterDriverLoaded());
  HANDLE pin;
  ASSERT_EQ(OpenPin(d, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  EXPECT_TRUE(Processed(d, pin));
  EXPECT_TRUE(ControlDeviceExists());
}

// The identifier must be in the first hardware id, case and all; other stacks still get their pin
// rewritten to stereo, and their data only folded to it.
TEST_F(PnpTest, HardwareIdDecidesProcessing) {
  struct {
    const char16_t* id;
    eWrite write;
  } cases[] = {
      {u"USB\\Vid_1b7e&Pid_2707&Rev_0100&MI_00", kProcessed},
      {u"USB\\Vid_1b7e&Pid_2707", kProcessed},
      {u"USB\\VID_1B7E&PID_2707&REV_0100", kDownmixed},
      {u"USB\\Vid_1b7e&Pid_2708", kDownmixed},
  };
  for (const auto& c : cases) {
    tSimDevice* d = AddStartedHeadset(c.id);
    HANDLE pin;
    ASSERT_EQ(OpenPin(d, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
    EXPECT_EQ(WaveOfFormatRecord(SimLowerRecord(d).pinFormat.data()).Format.nChannels, 2);
    EXPECT_EQ(WriteOf(d, pin), c.write) << Utf8FromWide(c.id);
    Close(pin);
    Remove(d);
  }
}

// A hardware id that fills more than the filter's buffer is not the headset.
TEST_F(PnpTest, OverlongHardwareIdIsNotMatched) {
  tSimDevice* d = AddStartedHeadset(WideString(u"USB\\Vid_1b7e&Pid_2707") + WideString(300, u'x'));
  HANDLE pin;
  ASSERT_EQ(OpenPin(d, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  EXPECT_EQ(WriteOf(d, pin), kDownmixed);
}

// A second device that is not the headset must not switch the headset's processing off.
TEST_F(PnpTest, MatchIsKeptPerDevice) {
  tSimDevice* headset = AddStartedHeadset();
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  AddStartedHeadset(u"USB\\Vid_0000&Pid_0001");
  EXPECT_TRUE(Processed(headset, pin));
}

TEST_F(PnpTest, StopAndRestartKeepTheProcessor) {
  tSimDevice* d = AddStartedHeadset();
  HANDLE pin;
  ASSERT_EQ(OpenPin(d, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(WriteOf(d, pin), kProcessed);  // started again: the pin's first request
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_NE(WriteOf(d, pin), kPassedAsItWas);  // stopped: still the stereo the pin was opened with
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_NE(WriteOf(d, pin), kPassedAsItWas);  // the same processor, its engine still set up for the pin
}

TEST_F(PnpTest, LowerStartFailureCreatesNothing) {
  tSimLowerOptions options;
  options.startStatus = STATUS_INSUFFICIENT_RESOURCES;
  tSimDevice* d = AddHeadset(options);
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_START_DEVICE), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(ControlDeviceExists());
}

TEST_F(PnpTest, PendingStartIsWaitedFor) {
  tSimLowerOptions options;
  options.bPendStart = true;
  tSimDevice* d = AddHeadset(options);
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_TRUE(ControlDeviceExists());
}

// Without a stream processor the pin passes untouched and the control device refuses requests.
TEST_F(PnpTest, FactoryFailureLeavesThePathsUntouched) {
  tSimDevice* d = SimPnpAddDevice({kHeadsetId});
  devices.push_back(d);
  SimPoolFailAllocations(kDriverPoolTag, 0, 1);
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  HANDLE pin;
  ASSERT_EQ(OpenPin(d, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  EXPECT_EQ(WaveOfFormatRecord(SimLowerRecord(d).pinFormat.data()).Format.nChannels, 6);
  EXPECT_EQ(WriteOf(d, pin), kPassedAsItWas);
  DWORD value;
  EXPECT_EQ(GetParam(PKEY_Headphone_Surround, &value), STATUS_INVALID_PARAMETER);
}

TEST_F(PnpTest, DriverWithoutRegistryPathCopyDoesNotLoad) {
  SimPoolFailAllocations(kDriverPoolTag, 0, 1);
  tSimDevice* d = SimPnpAddDevice({kHeadsetId});
  devices.push_back(d);
  EXPECT_FALSE(SimDeviceFiltered(d));
  EXPECT_FALSE(SimFilterDriverLoaded());
}

TEST_F(PnpTest, TwoHeadsetsShareOneControlDevice) {
  tSimDevice* first = AddStartedHeadset();
  tSimDevice* second = AddStartedHeadset();
  EXPECT_EQ(SetParam(PKEY_Headphone_Surround, 1), STATUS_SUCCESS);
  // The control device was bound to the first headset: it moves to the second.
  Remove(first);
  EXPECT_EQ(SetParam(PKEY_Headphone_Surround, 1), STATUS_SUCCESS);
  Remove(second);
  EXPECT_FALSE(ControlDeviceExists());
  EXPECT_FALSE(SimFilterDriverLoaded());
}

// Each instance counts once: a repeated start does not count again, and a device that never
// started does not uncount another.
TEST_F(PnpTest, InstancesCountOnce) {
  tSimDevice* started = AddStartedHeadset();
  EXPECT_EQ(SimPnpRequest(started, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  tSimDevice* idle = SimPnpAddDevice({kHeadsetId});
  devices.push_back(idle);
  Remove(idle);
  EXPECT_TRUE(ControlDeviceExists());
  Remove(started);
  EXPECT_FALSE(ControlDeviceExists());
}

TEST_F(PnpTest, SurpriseRemovalThenRemoval) {
  tSimDevice* d = AddStartedHeadset();
  HANDLE pin;
  ASSERT_EQ(OpenPin(d, 0, PinFormat(2), KernelMode, &pin), STATUS_SUCCESS);
  EXPECT_EQ(SimPnpRequest(d, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  Remove(d);
  // The pin's handle outlives the device: its requests are refused, and the driver stays loaded
  // until it closes.
  std::vector<int16_t> samples(2 * 480, 1);
  EXPECT_EQ(Write(pin, samples), STATUS_DELETE_PENDING);
  EXPECT_TRUE(SimFilterDriverLoaded());
  Close(pin);
  EXPECT_FALSE(SimFilterDriverLoaded());
}

// A handle to the control device kept open past its deletion is refused, not served.
TEST_F(PnpTest, ControlHandleOutlivesTheDevice) {
  tSimDevice* d = AddStartedHeadset();
  HANDLE control = OpenControlDevice();
  ASSERT_NE(control, INVALID_HANDLE_VALUE);
  Remove(d);
  tEffectParam param{PKEY_Headphone_Surround.fmtid, PKEY_Headphone_Surround.pid, 1};
  EXPECT_EQ(Control(control, IOCTL_PARAM_SET, &param, sizeof param, nullptr, 0), STATUS_DELETE_PENDING);
}

TEST_F(PnpTest, OtherRequestsPassThrough) {
  tSimDevice* d = AddStartedHeadset();
  for (UCHAR major : {UCHAR(IRP_MJ_POWER), UCHAR(IRP_MJ_SYSTEM_CONTROL), UCHAR(IRP_MJ_READ)}) {
    EXPECT_EQ(SimSendRequest(d, major, 0), STATUS_SUCCESS);
    EXPECT_EQ(SimLowerRecord(d).anRequests[major], 1u);
  }
  for (UCHAR minor : {UCHAR(IRP_MN_QUERY_CAPABILITIES), UCHAR(IRP_MN_DEVICE_USAGE_NOTIFICATION),
                      UCHAR(IRP_MN_QUERY_REMOVE_DEVICE), UCHAR(IRP_MN_CANCEL_REMOVE_DEVICE)}) {
    EXPECT_EQ(SimPnpRequest(d, minor), STATUS_SUCCESS);
  }
  EXPECT_EQ(SimLowerRecord(d).anRequests[IRP_MJ_PNP], 5u);  // with the start
}

}  // namespace
