// The level readers: the platform classes, Core Audio and mixer readings on their scales, the
// channel order each class uses, and what a reading gives when there is nothing to read.
#include "platform/base/sim.h"
#include "platform/base/version.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "tray/level_reader.h"
#include "tray/tests/ostrak_fixture.h"

namespace {

using LevelReaderTest = OstrakTest;

TEST(PlatformClass, FollowsTheVersionTable) {
  struct tCase {
    DWORD dwPlatformId, dwMajor, dwMinor;
    int nClass;
  };
  const tCase cases[] = {
      {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1}, {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1}, {VER_PLATFORM_WIN32_WINDOWS, 4, 89, 1},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 2}, {VER_PLATFORM_WIN32_WINDOWS, 5, 0, 0}, {VER_PLATFORM_WIN32_NT, 4, 0, 0},
      {VER_PLATFORM_WIN32_NT, 5, 0, 3},       {VER_PLATFORM_WIN32_NT, 5, 1, 4},      {VER_PLATFORM_WIN32_NT, 5, 2, 4},
      {VER_PLATFORM_WIN32_NT, 6, 0, 5},       {VER_PLATFORM_WIN32_NT, 6, 1, 5},      {VER_PLATFORM_WIN32_NT, 10, 0, 5},
  };
  for (const tCase& c : cases) {
    SimSetWindowsVersion(c.dwMajor, c.dwMinor, 0, c.dwPlatformId);
    EXPECT_EQ(GetOSPlatformClass(), c.nClass) << c.dwPlatformId << " " << c.dwMajor << "." << c.dwMinor;
  }
  SimFailVersionQueries(1);
  EXPECT_EQ(GetOSPlatformClass(), 0);
  SimSetWindowsVersion(6, 1, 7601);
}

TEST_F(LevelReaderTest, CoreAudioLevelsAreScalarsOnTheirScales) {
  // scalar x 32 + 0.5 and x 25 + 0.5, truncated: 0.5 -> 16.5 -> 16, 0.6 -> 15.5 -> 15, 0.2 -> 6.9 -> 6.
  struct tCase {
    float fMaster, fCapture;
    int nSpeaker, nMicrophone;
  };
  CLevelReader reader;
  for (const tCase& c : {tCase{0.0f, 1.0f, 0, 32}, tCase{0.5f, 0.2f, 16, 6}, tCase{1.0f, 0.5f, 32, 16}}) {
    ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, {c.fMaster, c.fMaster}), S_OK);
    ASSERT_EQ(SimSetEndpointVolume(kCaptureEndpoint, c.fCapture), S_OK);
    EXPECT_EQ(reader.GetSpeakerVolumeLevel(), c.nSpeaker) << c.fMaster;
    EXPECT_EQ(reader.GetMicrophoneVolumeLevel(nullptr), c.nMicrophone) << c.fCapture;
  }
  // Right 1.0, left 0.6: the first channel is the right one.
  ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, {0.6f, 1.0f}), S_OK);
  int nFirst = -1, nSecond = -1;
  reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
  EXPECT_EQ(nFirst, 25);
  EXPECT_EQ(nSecond, 15);
}

TEST_F(LevelReaderTest, CoreAudioChannelLevelsNeedExactlyTwoChannels) {
  CLevelReader reader;
  for (const std::vector<float>& channels : {std::vector<float>{0.7f}, std::vector<float>(6, 0.7f)}) {
    ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, channels), S_OK);
    int nFirst = -1, nSecond = -1;
    EXPECT_EQ(reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond), -1);
    EXPECT_EQ(nFirst, 0) << channels.size();
    EXPECT_EQ(nSecond, 0) << channels.size();
    EXPECT_EQ(reader.GetSpeakerVolumeLevel(), 22);  // 0.7 x 32 + 0.5 = 22.9
  }
}

TEST_F(LevelReaderTest, EveryCoreAudioReadingLeavesTheThreadsComStateAsItWas) {
  // Not in an apartment, in a single-threaded one, in the multithreaded one (where the reading's
  // own initialisation fails and must not be undone).
  for (int model : {-1, static_cast<int>(COINIT_APARTMENTTHREADED), static_cast<int>(COINIT_MULTITHREADED)}) {
    if (model >= 0) {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, static_cast<DWORD>(model))));
    }
    const int nBefore = SimApartmentInitCount();
    CLevelReader reader;
    int nFirst, nSecond;
    EXPECT_EQ(reader.GetSpeakerVolumeLevel(), 32) << model;
    reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
    EXPECT_EQ(nFirst, 25) << model;
    EXPECT_EQ(reader.GetMicrophoneVolumeLevel(nullptr), 32) << model;
    EXPECT_EQ(SimApartmentInitCount(), nBefore) << model;
    if (model >= 0) CoUninitialize();
    EXPECT_FALSE(SimIsApartmentInitialized());
  }
}

TEST_F(LevelReaderTest, MixerLevelsAreControlValuesOnTheirScales) {
  UseWindowsXp();
  // 65535 -> 32, 32768 x 32 / 65535 + 0.5 = 16.5 -> 16; left 39321 x 25 / 65535 + 0.5 = 15.5 -> 15.
  AddMixer(39321, 65535, 32768);
  CLevelReader reader;
  EXPECT_EQ(reader.GetSpeakerVolumeLevel(), 32);
  EXPECT_EQ(reader.GetMicrophoneVolumeLevel(nullptr), 16);
  int nFirst = -1, nSecond = -1;
  reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
  EXPECT_EQ(nFirst, 15);  // the first channel is the left one here
  EXPECT_EQ(nSecond, 25);
  ASSERT_TRUE(SimSetMixerControlValues(0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                       {32768, 32768}));
  EXPECT_EQ(reader.GetSpeakerVolumeLevel(), 16);
  // The kept mixer holds one handle; every line reading closed its own.
  EXPECT_EQ(SimOpenMixerCount(), 1u);
  FreeLevelReaders();
  EXPECT_EQ(SimOpenMixerCount(), 0u);
}

TEST_F(LevelReaderTest, MixerLevelsFollowTheControlsRangeAndStayOnTheScale) {
  UseWindowsXp();
  // A control of 100..300: 200 is the middle (16 of 32, 13 of 25: 12.5 + 0.5); values outside the
  // range a driver reports are held to the scale's ends.
  AddMixer(200, 300, 50, 100, 300);
  CLevelReader reader;
  EXPECT_EQ(reader.GetSpeakerVolumeLevel(), 32);
  EXPECT_EQ(reader.GetMicrophoneVolumeLevel(nullptr), 0);
  int nFirst = -1, nSecond = -1;
  reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
  EXPECT_EQ(nFirst, 13);
  EXPECT_EQ(nSecond, 25);
  ASSERT_TRUE(SimSetMixerControlValues(0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                       {200, 4000000000u}));
  ASSERT_TRUE(SimSetMixerControlValues(0, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                       {200}));
  EXPECT_EQ(reader.GetSpeakerVolumeLevel(), 32);
  EXPECT_EQ(reader.GetMicrophoneVolumeLevel(nullptr), 16);
  reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
  EXPECT_EQ(nSecond, 25);
}

TEST_F(LevelReaderTest, TheKeptMixerFollowsADevicePluggedInOrChangedWhileRunning) {
  // Readings in the timer's order: the speaker level, the channel levels (which reopen the kept
  // mixer) and the microphone level.
  CLevelReader reader;
  auto ReadAll = [&reader] {
    const int nSpeaker = reader.GetSpeakerVolumeLevel();
    int nFirst, nSecond;
    reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
    reader.GetMicrophoneVolumeLevel(nullptr);
    return nSpeaker;
  };
  // No mixer device at the start, then the headset is plugged in.
  UseWindowsXp();
  EXPECT_EQ(ReadAll(), 0);
  AddMixer(32768, 32768, 65535);
  ReadAll();
  EXPECT_EQ(ReadAll(), 16);
  // Replaced by a device whose speakers line has its controls in another order and range:
  // the volume (0..255, at 255) after a mute that is off.
  SimRemoveAllMixerDevices();
  tSimMixerDestination speakers{{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, u"Speakers",
                                 {{MIXERCONTROL_CONTROLTYPE_ONOFF, 0, 1, {0}},
                                  {MIXERCONTROL_CONTROLTYPE_MUTE, 0, 1, {0}},
                                  {MIXERCONTROL_CONTROLTYPE_VOLUME, 0, 255, {255, 255}}}},
                                {}};
  SimAddMixerDevice(u"Other", {speakers});
  ReadAll();
  EXPECT_EQ(ReadAll(), 32);
  EXPECT_EQ(SimOpenMixerCount(), 1u);
}

TEST_F(LevelReaderTest, AMonoSpeakersLineHasNoChannelLevels) {
  UseWindowsXp();
  tSimMixerDestination speakers{
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 1, u"Speakers", {{MIXERCONTROL_CONTROLTYPE_VOLUME, 0, 65535, {65535}}}}, {}};
  SimAddMixerDevice(u"Mono", {speakers});
  CLevelReader reader;
  int nFirst = -1, nSecond = -1;
  reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
  EXPECT_EQ(nFirst, 0);
  EXPECT_EQ(nSecond, 0);
  EXPECT_EQ(reader.GetSpeakerVolumeLevel(), 32);
}

TEST_F(LevelReaderTest, WithNothingToReadEveryReadingIsZero) {
  // Windows 7 without endpoints, XP without a mixer device.
  SimRemoveAllEndpoints();
  for (bool bXp : {false, true}) {
    if (bXp) UseWindowsXp();
    CLevelReader reader;
    int nFirst = -1, nSecond = -1;
    reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
    EXPECT_EQ(reader.GetSpeakerVolumeLevel(), 0) << bXp;
    EXPECT_EQ(reader.GetMicrophoneVolumeLevel(nullptr), 0) << bXp;
    EXPECT_EQ(nFirst, 0) << bXp;
    EXPECT_EQ(nSecond, 0) << bXp;
    EXPECT_EQ(SimOpenMixerCount(), 0u) << bXp;
  }
}

}  // namespace
