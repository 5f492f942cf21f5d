// Memory that runs out in the tray program: every heap allocation of its start (InitInstance)
// and of a few ticks of its level timer is failed in turn, through a frame that lets nothing
// pass, on both reader kinds (Core Audio on Windows 7, the mixer on Windows XP). A start that
// succeeds has its icon; one that fails leaves no icon, no window and no mutex, and the next start
// works; a tick that cannot read posts only the failure values of the readers, and the timer goes
// on reading the true levels.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <synchapi.h>
#include "platform/base/sim.h"
#include "testing/escape_frame.h"
#include "tray/level_reader.h"
#include "tray/tests/ostrak_fixture.h"

namespace {

struct tReaderKind {
  const char* pszName;
  bool bMixer;
};
const tReaderKind kKinds[] = {{"Core Audio", false}, {"mixer", true}};

class OstrakAllocation : public OstrakTest, public testing::WithParamInterface<tReaderKind> {
 protected:
  void SetUp() override {
    OstrakTest::SetUp();
    if (GetParam().bMixer) {
      UseWindowsXp();
      AddMixer(32768, 65535, 16384);
    } else {
      ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 0.5f), S_OK);
      ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, {0.6f, 1.0f}), S_OK);
      ASSERT_EQ(SimSetEndpointVolume(kCaptureEndpoint, 0.25f), S_OK);
    }
    level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  }
  // The levels as the readers give them with memory: speaker, balance message, microphone.
  std::map<WPARAM, LPARAM> TrueLevels() {
    CLevelReader reader;
    int nFirst = 0, nSecond = 0;
    reader.GetSpeakerChannelLevels(nullptr, &nFirst, &nSecond);
    return {{LEVEL_SPEAKER, reader.GetSpeakerVolumeLevel()},
            {LEVEL_BALANCE, nFirst - nSecond + 13},
            {LEVEL_MICROPHONE, reader.GetMicrophoneVolumeLevel(nullptr)}};
  }
  HWND level = nullptr;
};

// Machine-wide objects (the single-instance mutex, the notification area) of one run's own, so a
// run that lost one of them to an escape cannot stop the next from starting.
class CRunScope {
 public:
  explicit CRunScope(uint64_t nRun) {
    SimSetSharedSectionScope(("ostrak-run-" + std::to_string(getpid()) + "-" + std::to_string(nRun)).c_str());
  }
  ~CRunScope() {
    SimRemoveSharedSection("Shell", "NotifyIcons");
    SimSetSharedSectionScope(("ostrak-test-" + std::to_string(getpid())).c_str());
  }
  CRunScope(const CRunScope&) = delete;
  CRunScope& operator=(const CRunScope&) = delete;
};

TEST_P(OstrakAllocation, AStartThatCannotAllocateFailsCleanly) {
  app = std::make_unique<COstrakApp>();
  BOOL started = FALSE;
  const tArmedCall counted = CallArmed("InitInstance", -1, [&] { started = app->InitInstance(); });
  ASSERT_FALSE(counted.Escaped());
  ASSERT_TRUE(started);
  StopApp();
  size_t nRuns = 0, nEscapes = 0, nFailed = 0, nCaught = 0;
  for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    {
      CRunScope scope(n);
      app = std::make_unique<COstrakApp>();
      started = FALSE;
      SimTakeFrameCaughtExceptions();
      const tArmedCall run =
          CallArmed("InitInstance", static_cast<int64_t>(n), [&] { started = app->InitInstance(); });
      ++nRuns;
      const int nCaughtNow = SimTakeFrameCaughtExceptions();
      nCaught += static_cast<size_t>(nCaughtNow);
      EXPECT_EQ(nCaughtNow, 0) << "the tray window's creation let an exception out to its frame";
      if (run.Escaped()) ++nEscapes;
      if (!run.Escaped() && started) {
        // Without its icon the program has no menu to end it.
        EXPECT_EQ(SimNotifyIcons().size(), 1u) << "a start that succeeded has no icon";
      }
      if (!run.Escaped() && !started) {
        ++nFailed;
        EXPECT_TRUE(SimNotifyIcons().empty()) << "a failed start left its icon";
        EXPECT_EQ(FindWindowW(nullptr, u"Ostrak"), nullptr) << "a failed start left its window";
        // A second copy started now would find the single-instance mutex free.
        HANDLE hSecond = CreateMutexW(nullptr, FALSE, u"Drelm SystemTray");
        EXPECT_NE(hSecond, nullptr);
        EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "a failed start holds the mutex";
        if (hSecond != nullptr) CloseHandle(hSecond);
      }
      StopApp();
      FreeLevelReaders();
    }
    // With memory, the program starts.
    StartApp();
    EXPECT_EQ(SimNotifyIcons().size(), 1u);
    StopApp();
  }
  EXPECT_GT(nFailed, 0u);
  std::printf("%s start: %zu runs, %zu escapes, %zu caught by the frame, %zu failed starts\n", GetParam().pszName, nRuns,
              nEscapes, nCaught, nFailed);
}

TEST_P(OstrakAllocation, TheTimerPostsFailureValuesAndKeepsRunning) {
  const std::map<WPARAM, LPARAM> truth = TrueLevels();
  StartApp();
  // Three ticks; in one of them an allocation fails. The clock moves outside the armed part.
  constexpr int kTicks = 3;
  auto runTicks = [](int nArmedTick, int64_t nFailAt) {
    tArmedCall armed;
    for (int tick = 0; tick < kTicks; ++tick) {
      SimAdvanceClock(100);
      if (tick == nArmedTick) {
        armed = CallArmed("the level timer", nFailAt, [] { SimPumpMessages(); });
      } else {
        SimPumpMessages();
      }
    }
    return armed;
  };
  size_t nRuns = 0, nEscapes = 0, nCaught = 0;
  for (int tick = 0; tick < kTicks; ++tick) {
    const tArmedCall counted = runTicks(tick, -1);
    ASSERT_FALSE(counted.Escaped());
    ASSERT_TRUE(SimTakePostedMessages(level).empty());
    for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
      SCOPED_TRACE("tick " + std::to_string(tick) + ", allocation " + std::to_string(n));
      SimTakeFrameCaughtExceptions();
      const tArmedCall run = runTicks(tick, static_cast<int64_t>(n));
      ++nRuns;
      const int nCaughtNow = SimTakeFrameCaughtExceptions();
      nCaught += static_cast<size_t>(nCaughtNow);
      EXPECT_EQ(nCaughtNow, 0) << "the timer's handler let an exception out to its frame";
      if (run.Escaped()) {
        ++nEscapes;
        SimDiscardMessages();
      }
      // The failure values: 0 for a reading that failed (1 for a mixer that could not be made),
      // both channels 0 for channels that could not be read.
      std::map<WPARAM, LPARAM> last;
      for (const tSimPostedMessage& posted : SimTakePostedMessages(level)) {
        const LPARAM value = posted.lParam;
        const bool bFailureValue = posted.wParam == LEVEL_BALANCE ? value == 13 : value == 0 || value == 1;
        EXPECT_TRUE(value == truth.at(posted.wParam) || bFailureValue) << posted.wParam << ": " << value;
        last[posted.wParam] = value;
      }
      // With memory, the next ticks bring back every true level a failure replaced.
      runTicks(-1, -1);
      for (const tSimPostedMessage& posted : SimTakePostedMessages(level)) last[posted.wParam] = posted.lParam;
      for (const auto& [wParam, value] : last) EXPECT_EQ(value, truth.at(wParam)) << "level " << wParam;
    }
  }
  // The timer still runs and reads.
  if (GetParam().bMixer) {
    ASSERT_TRUE(SimSetMixerControlValues(0, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME, {0}));
  } else {
    ASSERT_EQ(SimSetEndpointVolume(kCaptureEndpoint, 0.0f), S_OK);
  }
  runTicks(-1, -1);
  const std::vector<tSimPostedMessage> posted = SimTakePostedMessages(level);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(LEVEL_MICROPHONE));
  EXPECT_EQ(posted[0].lParam, 0);
  std::printf("%s timer: %zu runs, %zu escapes, %zu caught by the frame\n", GetParam().pszName, nRuns, nEscapes, nCaught);
}

INSTANTIATE_TEST_SUITE_P(Readers, OstrakAllocation, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<tReaderKind>& info) {
                           return std::string(info.param.bMixer ? "Mixer" : "CoreAudio");
                         });

}  // namespace
