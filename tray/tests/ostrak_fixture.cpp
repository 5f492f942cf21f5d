/*
 * Gives each test the program in a world of its own: a per-process scope for machine-wide objects,
 * a fresh folder under /tmp as the program's folder, Windows 7 with one render and one capture
 * endpoint, and every simulated record emptied. TearDown stops the program, destroys the windows
 * tests made under the two known titles, drops the kept mixer, restores Windows 7 and deletes the
 * folder. The other helpers place files beside the program, switch to the mixer, start and stop
 * the program and drive its timer and icon.
 */
#include "tray/tests/ostrak_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/base/sim.h"
#include "platform/com/sim.h"
#include "tray/level_reader.h"

// The flag sets the scope once per process; the pid in its name keeps parallel test processes
// apart, and the icons' section is removed at exit.
void UseOwnSharedObjectScope() {
  static bool bDone = false;
  if (bDone) return;
  bDone = true;
  SimSetSharedSectionScope(("ostrak-test-" + std::to_string(getpid())).c_str());
  std::atexit([] { SimRemoveSharedSection("Shell", "NotifyIcons"); });
}

void OstrakTest::SetUp() {
  UseOwnSharedObjectScope();
  // mkdtemp fills in the X's; the folder is kept for TearDown to delete.
  char pattern[] = "/tmp/ostrak-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder = pattern;
  SetProgramPath(folder + "/Ostrak.exe");
  SimSetWindowsVersion(6, 1, 7601);
  SimRemoveAllEndpoints();
  ASSERT_EQ(SimAddEndpoint(kRenderEndpoint, eRender, u"Speakers"), S_OK);
  ASSERT_EQ(SimAddEndpoint(kCaptureEndpoint, eCapture, u"Microphone"), S_OK);
  SimRemoveAllMixerDevices();
  // Records left by earlier tests are dropped, so each Take call in a test sees only that test's
  // own.
  SimClearNotifyIcons();
  SimClearUserActions();
  SimDiscardMessages();
  SimTakeProgramStarts();
  SimTakeTrackedMenus();
  SimTakeWindowCalls();
  SimTakeShownDialogs();
  SimTakeDebugOutput();
}

void OstrakTest::TearDown() {
  StopApp();
  SimClearUserActions();
  // A test may make several windows with one title, so each is destroyed until none is found.
  for (const WCHAR* title : {kLevelWindowTitle, kControlWindowTitle}) {
    while (HWND hWnd = FindWindowW(nullptr, title)) SimDestroyForeignWindow(hWnd);
  }
  SimRemoveAllEndpoints();
  SimRemoveAllMixerDevices();
  // Closes the kept mixer handle, so the next test's open-mixer count starts at 0.
  FreeLevelReaders();
  SimSetProgramFilePath(nullptr);
  SimSetWindowsVersion(6, 1, 7601);
  std::filesystem::remove_all(folder);
}

void OstrakTest::PlaceLanguageLibrary() {
  std::filesystem::create_symlink(YVLANG_TEST_LIBRARY, folder + "/YVlang.dll");
}

// A two-byte file beginning "MZ"; with it in place a start is reported as started.
void OstrakTest::PlaceConfigurationProgram() { std::ofstream(folder + "/config.exe") << "MZ"; }

void OstrakTest::SetProgramPath(const std::string& unixPath) {
  SimSetProgramFilePath(WindowsPathFromUnix(unixPath).c_str());
}

void OstrakTest::UseWindowsXp() { SimSetWindowsVersion(5, 1, 2600); }

// The minimum and maximum give the range of both volume controls.
void OstrakTest::AddMixer(DWORD dwLeft, DWORD dwRight, DWORD dwMicrophone, DWORD dwMinimum, DWORD dwMaximum) {
  const LONG lMin = static_cast<LONG>(dwMinimum);
  const LONG lMax = static_cast<LONG>(dwMaximum);
  tSimMixerDestination speakers{
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, u"Speakers",
       {{MIXERCONTROL_CONTROLTYPE_MUTE, 0, 1, {0}}, {MIXERCONTROL_CONTROLTYPE_VOLUME, lMin, lMax, {dwLeft, dwRight}}}},
      {{MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2, u"Wave", {{MIXERCONTROL_CONTROLTYPE_PEAKMETER, 0, 65535, {0}}}}}};
  tSimMixerDestination recording{
      {MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, u"Recording", {}},
      {{MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, u"Microphone",
        {{MIXERCONTROL_CONTROLTYPE_VOLUME, lMin, lMax, {dwMicrophone}}}}}};
  SimAddMixerDevice(u"Kexa USB Audio", {speakers, recording});
}

void OstrakTest::StartApp() {
  app = std::make_unique<COstrakApp>();
  ASSERT_TRUE(app->InitInstance());
  ASSERT_NE(app->pTrayWnd, nullptr);
  ASSERT_NE(Tray(), nullptr);
}

void OstrakTest::StopApp() {
  // Destroying the program queues WM_QUIT, which is discarded so it cannot end the next start's
  // message loop.
  app.reset();
  SimDiscardMessages();
}

void OstrakTest::Tick() {
  // 100 ms, one period of the level timer.
  SimAdvanceClock(100);
  SimPumpMessages();
}

void OstrakTest::ClickIcon(UINT uMouseMessage, UINT uID) {
  ASSERT_TRUE(SimNotifyIconMouse(Tray(), uID, uMouseMessage));
  SimPumpMessages();
}
