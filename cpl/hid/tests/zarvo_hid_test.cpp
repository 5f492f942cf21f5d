// The chip classes over simulated controllers: which class each model gets, the exact reports
// it exchanges, the capability word, and every platform call or allocation failing in turn.
#include <gtest/gtest.h>

#include <memory>

#include "cpl/hid/tests/fail_new.h"
#include "cpl/hid/zarvo_hid_device.h"
#include "platform/base/sim.h"
#include "platform/hid/sim.h"
#include "testing/sim_zarvo_chip.h"

namespace {

enum eClass { kNone, kBase, k2651, k2715 };

eClass ClassOf(CZarvoHidDevice* chip) {
  if (chip == nullptr) return kNone;
  if (dynamic_cast<CQM2715*>(chip) != nullptr) return k2715;
  if (dynamic_cast<CQM2651*>(chip) != nullptr) return k2651;
  return kBase;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> head, size_t size) {
  std::vector<uint8_t> v(size, 0);
  size_t i = 0;
  for (int b : head) v[i++] = static_cast<uint8_t>(b);
  return v;
}

class ZarvoHidTest : public testing::Test {
 protected:
  void SetUp() override {
    SimHidRemoveAllControllers();
    SimHidTakeReports();
    handlesBefore = SimOpenHandleCount();
  }
  void TearDown() override {
    for (int c = 0; c < kSimHidCallKinds; ++c) SimHidFailCall(static_cast<eSimHidCall>(c), -1);
    FailNothrowNewAfter(-1);
    SimHidRemoveAllControllers();
    EXPECT_EQ(SimOpenHandleCount(), handlesBefore);
    EXPECT_EQ(SimHidOutstandingObjects(), 0u);
  }
  static std::unique_ptr<CZarvoHidDevice> Create(WORD vid, WORD pid) {
    return std::unique_ptr<CZarvoHidDevice>(CreateZarvoHidDevice(vid, pid));
  }
  size_t handlesBefore = 0;
};

// Every row of the model table, and ids outside it: the class, the reports on the wire, the word.
TEST_F(ZarvoHidTest, EveryModelGetsItsClassReportsAndCapability) {
  struct tCase {
    WORD pid;
    eClass expected;
  } cases[] = {
      {0x2651, k2651}, {0x2703, k2651}, {0x2704, k2651}, {0x2700, k2715}, {0x2705, k2715}, {0x2706, k2715},
      {0x2707, k2715}, {0x2708, k2715}, {0x2709, k2715}, {0x2701, k2715}, {0x2702, k2715},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pid);
    SimHidRemoveAllControllers();
    tSimZarvoChip chip;
    chip.wProductId = c.pid;
    chip.wFamily = c.expected == k2651 ? 0x2651 : 0x2715;
    chip.wCapability = 0x01A0;  // bits 5, 7 and 8
    std::u16string path = SimHidAddController(MakeZarvoController(chip));
    auto device = Create(0x1B7E, c.pid);
    ASSERT_EQ(ClassOf(device.get()), c.expected);
    EXPECT_EQ(device->GetCapability(), 0x01A0);
    EXPECT_TRUE(device->Supports3rdPartyEffectA());
    EXPECT_FALSE(device->Supports3rdPartyEffectB());
    EXPECT_TRUE(device->SupportsKexaTyvorn());
    EXPECT_TRUE(device->Supports3rdPartyEffectC());
    EXPECT_TRUE(device->SupportsEqualizer());
    EXPECT_TRUE(device->SupportsEnvironment());
    EXPECT_FALSE(device->TestVersionBit0());
    auto reports = SimHidTakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].path, path);
    EXPECT_TRUE(reports[0].bOutput);
    EXPECT_FALSE(reports[1].bOutput);
    EXPECT_EQ(reports[0].cbBuffer, 16u);  // the device's full report length
    EXPECT_EQ(reports[1].cbBuffer, 16u);
    if (c.expected == k2651) {
      EXPECT_EQ(reports[0].bytes, Bytes({0x04, 0x09}, 16));
      EXPECT_EQ(reports[1].bytes[0], 0x01);
    } else {
      EXPECT_EQ(reports[0].bytes, Bytes({0x00, 0x04}, 16));
      EXPECT_EQ(reports[1].bytes[0], 0x00);
    }
  }
  // Present devices whose ids have no row, and ids with no device at all.
  for (WORD pid : {0x2710, 0x2650}) {
    SimHidRemoveAllControllers();
    tSimZarvoChip chip;
    chip.wProductId = pid;
    SimHidAddController(MakeZarvoController(chip));
    EXPECT_EQ(Create(0x1B7E, pid), nullptr);
    EXPECT_TRUE(SimHidTakeReports().empty());
  }
  EXPECT_EQ(Create(0x046D, 0x2707), nullptr);
}

TEST_F(ZarvoHidTest, SecondQueryAndStatusAskTheChipAgain) {
  tSimZarvoChip chip;
  chip.wCapability = 0x0040;
  chip.dwStatus = 0x12345678;
  SimHidAddController(MakeZarvoController(chip));
  auto device = Create(0x1B7E, 0x2707);
  ASSERT_EQ(ClassOf(device.get()), k2715);
  SimHidTakeReports();
  EXPECT_EQ(device->ReadCapability(), 0x0040);
  EXPECT_EQ(static_cast<CQM2715*>(device.get())->ReadStatus(), 0x12345678u);
  auto reports = SimHidTakeReports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[2].bytes, Bytes({0x00, 0x03}, 16));
  EXPECT_TRUE(device->Supports3rdPartyEffectB());
}

// One model's early firmware says 0xFFE0 for "nothing"; its status word tells the two apart.
TEST_F(ZarvoHidTest, EarlyFirmwareAnswerIsReadWithItsStatus) {
  struct tCase {
    WORD pid, version;
    DWORD status;
    WORD expected;
  } cases[] = {
      {0x2700, 0x0050, 0, 0}, {0x2700, 0x0010, 0, 0}, {0x2700, 0x0051, 0, 0xFFE0},
      {0x2700, 0x0050, 1, 0xFFE0}, {0x2705, 0x0050, 0, 0xFFE0},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pid << " " << c.version << " " << c.status);
    SimHidRemoveAllControllers();
    tSimZarvoChip chip;
    chip.wProductId = c.pid;
    chip.wVersion = c.version;
    chip.wCapability = 0xFFE0;
    chip.dwStatus = c.status;
    SimHidAddController(MakeZarvoController(chip));
    auto device = Create(0x1B7E, c.pid);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetCapability(), c.expected);
  }
}

TEST_F(ZarvoHidTest, FirstMatchingInterfaceIsTakenAndUnopenableOnesAreSkipped) {
  tSimZarvoChip blocked;
  blocked.wCapability = 0x20;
  tSimHidController unopenable = MakeZarvoController(blocked);
  unopenable.bOpenFails = true;
  SimHidAddController(unopenable);
  tSimZarvoChip other;
  other.wProductId = 0x2705;
  SimHidAddController(MakeZarvoController(other));
  tSimZarvoChip first;
  first.wCapability = 0x80;
  std::u16string firstPath = SimHidAddController(MakeZarvoController(first));
  tSimZarvoChip second;
  second.wCapability = 0x100;
  SimHidAddController(MakeZarvoController(second));
  auto device = Create(0x1B7E, 0x2707);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetCapability(), 0x80);
  EXPECT_EQ(SimHidTakeReports().front().path, firstPath);
}

// Reports shorter than the queries fail them (capability 0); an input report shorter than the
// answer leaves the missing bytes at 0, never at what the buffer held before.
TEST_F(ZarvoHidTest, ShortReportsGiveZeroOrOnlyWhatArrived) {
  struct tCase {
    WORD family;
    USHORT cbIn, cbOut;
    WORD expected;
  } cases[] = {
      {0x2651, 8, 7, 0},      {0x2715, 16, 7, 0},     {0x2651, 8, 8, 0xBEEF}, {0x2651, 5, 8, 0x00EF},
      {0x2651, 4, 8, 0x0000}, {0x2715, 6, 8, 0x00EF}, {0x2715, 1, 8, 0x0000}, {0x2715, 64, 64, 0xBEEF},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.family << " in " << c.cbIn << " out " << c.cbOut);
    SimHidRemoveAllControllers();
    tSimZarvoChip chip;
    chip.wProductId = c.family == 0x2651 ? 0x2651 : 0x2707;
    chip.wFamily = c.family;
    chip.wCapability = 0xBEEF;
    chip.cbInputReport = c.cbIn;
    chip.cbOutputReport = c.cbOut;
    SimHidAddController(MakeZarvoController(chip));
    auto device = Create(0x1B7E, chip.wProductId);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetCapability(), c.expected);
  }
}

// Every platform call of finding, opening and querying fails once in turn: no chip object, or
// one with capability 0; nothing is left open either way.
TEST_F(ZarvoHidTest, EachFailingPlatformCallEndsCleanly) {
  struct tCase {
    eSimHidCall call;
    int after;
    bool bObject;  // a chip object still comes back (the query failed, or only the name)
  } cases[] = {
      {kSimHidGetClassDevs, 0, false},     {kSimHidEnumInterfaces, 0, false},   {kSimHidInterfaceDetail, 0, false},
      {kSimHidOpen, 0, false},              {kSimHidOpen, 1, false},             {kSimHidGetAttributes, 0, false},
      {kSimHidGetAttributes, 1, false},     {kSimHidGetProductString, 0, true},  {kSimHidGetPreparsedData, 0, false},
      {kSimHidGetCaps, 0, false},           {kSimHidSetOutputReport, 0, true},   {kSimHidGetInputReport, 0, true},
  };
  tSimZarvoChip chip;
  chip.wCapability = 0x20;
  SimHidAddController(MakeZarvoController(chip));
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "call " << c.call << " after " << c.after);
    const uint64_t callsBefore = SimHidCallCount(c.call);
    SimHidFailCall(c.call, c.after);
    auto device = Create(0x1B7E, 0x2707);
    EXPECT_GT(SimHidCallCount(c.call), callsBefore + c.after);  // the failure was reached
    EXPECT_EQ(device != nullptr, c.bObject);
    if (device != nullptr) {
      EXPECT_EQ(device->GetCapability(), c.call == kSimHidGetProductString ? 0x20 : 0);
      EXPECT_TRUE(device->SupportsEqualizer());
    }
    device.reset();
    SimHidFailCall(c.call, -1);
    EXPECT_EQ(SimOpenHandleCount(), handlesBefore);
    EXPECT_EQ(SimHidOutstandingObjects(), 0u);
  }
}

// Every allocation of finding and opening fails once in turn, in the order they are made: the
// first detail buffer ends the search; the first device object and its path copy skip to the
// second interface; a product string that cannot be kept does not fail the open; report buffers
// and the chip object do. Nothing leaks (ASan) and no handle stays open.
TEST_F(ZarvoHidTest, EachFailingAllocationEndsCleanly) {
  tSimZarvoChip chip;
  chip.wCapability = 0x80;
  SimHidAddController(MakeZarvoController(chip));
  SimHidAddController(MakeZarvoController(chip));
  const bool kObject[] = {false, true, true, true, false, false, false, true};
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    FailNothrowNewAfter(n);
    auto device = Create(0x1B7E, 0x2707);
    FailNothrowNewAfter(-1);
    EXPECT_EQ(device != nullptr, kObject[n]);
    if (device != nullptr) {
      EXPECT_EQ(device->GetCapability(), 0x80);
    }
    device.reset();
    EXPECT_EQ(SimOpenHandleCount(), handlesBefore);
  }
}

TEST_F(ZarvoHidTest, ProductStringThatFillsTheBufferIsTerminated) {
  tSimZarvoChip chip;
  tSimHidController controller = MakeZarvoController(chip);
  controller.product = std::u16string(300, u'x');
  SimHidAddController(controller);
  auto device = Create(0x1B7E, 0x2707);
  ASSERT_NE(device, nullptr);  // ASan sees any read past the 128 characters
}

TEST(EffectSupportWord, FixedRuleForVendorAndProduct) {
  struct tCase {
    WORD vid, pid;
    DWORD expected;
  } cases[] = {
      {0x1B7E, 0x2707, 0x01200000}, {0x1B7E, 0x2703, 0x01200000}, {0x1B7E, 0x2704, 0x01400000},
      {0x1B7E, 0x2700, 0x01000000}, {0x1B7E, 0x2651, 0x01000000}, {0x046D, 0x2707, 0},
  };
  for (const tCase& c : cases) EXPECT_EQ(GetEffectSupportWord(c.vid, c.pid), c.expected) << std::hex << c.pid;
}

}  // namespace
