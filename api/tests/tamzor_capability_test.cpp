// The capability exports: each opens the controller again, asks its chip object and closes it.
#include "api/tests/tamzor_fixture.h"
#include "platform/base/sim.h"
#include "platform/hid/sim.h"
#include "testing/sim_zarvo_chip.h"

namespace {

// Loads the library as Windows 6.1 and clears the simulated controllers at both ends of each test,
// so only the controllers a case adds are present.
class TamzorCapabilityTest : public TamzorTest {
 protected:
  void SetUp() override {
    Load(6, 1);
    SimHidRemoveAllControllers();
  }
  void TearDown() override {
    SimHidRemoveAllControllers();
    TamzorTest::TearDown();
  }
};

TEST_F(TamzorCapabilityTest, EachQueryAsksTheControllerAfresh) {
  // One controller per case: the product id, family and capability word given to the chip, and the
  // answer expected from each of the five capability exports.
  struct tCase {
    WORD pid, family, capability;
    BOOL equalizer, environment, velkor, brivo, korvath;
  } cases[] = {
      {0x2707, 0x2715, 0x0000, TRUE, TRUE, FALSE, FALSE, FALSE},
      {0x2707, 0x2715, 0x01A0, TRUE, TRUE, TRUE, TRUE, TRUE},
      {0x2704, 0x2651, 0x0020, TRUE, TRUE, TRUE, FALSE, FALSE},
      {0x2702, 0x2715, 0x0180, TRUE, TRUE, FALSE, TRUE, TRUE},
      {0x2710, 0x2715, 0xFFFF, FALSE, FALSE, FALSE, FALSE, FALSE},  // present, but no model row
  };
  // The open-handle baseline. Each query must close the controller it opens, so the count returns
  // to this value after every case.
  const size_t handles = SimOpenHandleCount();
  for (const tCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pid << " " << c.capability);
    // Only the current case's controller is present while its queries run.
    SimHidRemoveAllControllers();
    tSimZarvoChip chip;
    chip.wProductId = c.pid;
    chip.wFamily = c.family;
    chip.wCapability = c.capability;
    SimHidAddController(MakeZarvoController(chip));
    EXPECT_EQ(TZ(IsSupportedZarvoEqualizer)(0x1B7E, c.pid), c.equalizer);
    EXPECT_EQ(TZ(IsSupportedZarvoEnvironment)(0x1B7E, c.pid), c.environment);
    EXPECT_EQ(TZ(IsSupportedKexaVelkor)(0x1B7E, c.pid), c.velkor);
    EXPECT_EQ(TZ(IsSupportedKexaBrivo)(0x1B7E, c.pid), c.brivo);
    EXPECT_EQ(TZ(IsSupportedKexaKorvath)(0x1B7E, c.pid), c.korvath);
    EXPECT_EQ(SimOpenHandleCount(), handles);
  }
  // Nothing is cached: the queries of one call each exchanged their own reports.
  SimHidTakeReports();
  TZ(IsSupportedKexaBrivo)(0x1B7E, 0x2710);
  EXPECT_TRUE(SimHidTakeReports().empty());
  SimHidRemoveAllControllers();
  EXPECT_FALSE(TZ(IsSupportedZarvoEqualizer)(0x1B7E, 0x2707));  // no device at all
}

// The count, range and name exports need no device. The name exports need room for the terminating
// zero.
TEST_F(TamzorCapabilityTest, ConstantAnswersAndNames) {
  EXPECT_EQ(TZ(GetZarvoEqualizerCount)(), 8u);
  EXPECT_EQ(TZ(GetZarvoEnviromentCount)(), 13u);
  UINT lo = 9, hi = 9;
  EXPECT_TRUE(TZ(GetZarvoEqualizerRange)(&lo, &hi));
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 40u);
  // Either output pointer being null fails the call.
  EXPECT_FALSE(TZ(GetZarvoEqualizerRange)(nullptr, &hi));
  EXPECT_FALSE(TZ(GetZarvoEqualizerRange)(&lo, nullptr));

  WCHAR name[16];
  // "Living Roomr" is 12 characters, so 13 is exactly enough room for it and its terminator.
  ASSERT_TRUE(TZ(GetZarvoEnviromentName)(7, name, 13));
  EXPECT_EQ(std::u16string(name), u"Living Roomr");
  ASSERT_TRUE(TZ(GetZarvoEqualizerName)(6, name, 8));
  EXPECT_EQ(std::u16string(name), u"Dance");
  // A name never spills past the count given: one character short fails and writes nothing.
  for (WCHAR& c : name) c = u'#';
  // 12 leaves no room for the terminator of the 12-character name, so the call fails.
  EXPECT_FALSE(TZ(GetZarvoEnviromentName)(7, name, 12));
  // "Classic" has 7 characters, so a count of 7 fails and 8, used next, succeeds. A count of 0
  // also fails.
  EXPECT_FALSE(TZ(GetZarvoEqualizerName)(1, name, 7));
  EXPECT_FALSE(TZ(GetZarvoEqualizerName)(1, name, 0));
  for (WCHAR c : name) EXPECT_EQ(c, u'#');
  EXPECT_TRUE(TZ(GetZarvoEqualizerName)(1, name, 8));
  EXPECT_EQ(std::u16string(name), u"Classic");
  // Index 8 and index 13 are each one past the last of the 8 equaliser and 13 environment names.
  EXPECT_FALSE(TZ(GetZarvoEqualizerName)(8, name, 16));
  EXPECT_FALSE(TZ(GetZarvoEnviromentName)(13, name, 16));
  // A null buffer fails even with a large enough count.
  EXPECT_FALSE(TZ(GetZarvoEqualizerName)(0, nullptr, 16));
}

}  // namespace
