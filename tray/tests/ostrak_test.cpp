// The tray program: its icon and menu, starting, showing and closing the configuration program,
// the level messages on the timer, and one instance across processes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/base/file_api.h"
#include "platform/base/paths.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "tray/tests/ostrak_fixture.h"

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace {

// A WM_LEVEL_CHANGED message: wParam says which level, lParam its value; the defaulted == and the
// << let EXPECT_EQ compare and print whole vectors.
struct tLevelMessage {
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const tLevelMessage&) const = default;
};
std::ostream& operator<<(std::ostream& out, const tLevelMessage& m) {
  return out << "(" << m.wParam << ", " << m.lParam << ")";
}

// The level messages the configuration program's window received since the last call.
std::vector<tLevelMessage> TakeLevelMessages(HWND hWnd) {
  std::vector<tLevelMessage> levels;
  for (const tSimPostedMessage& posted : SimTakePostedMessages(hWnd)) {
    // A message of any other kind fails the expectation but is still collected.
    EXPECT_EQ(posted.message, static_cast<UINT>(WM_LEVEL_CHANGED));
    levels.push_back({posted.wParam, posted.lParam});
  }
  return levels;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(OstrakTest, StartsHiddenWithOneIconAndItsTip) {
  // The configuration program's window exists before the start, so a report at the start would
  // have had somewhere to go.
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  StartApp();
  EXPECT_EQ(FindWindowW(nullptr, u"Ostrak"), Tray());
  EXPECT_FALSE(IsWindowVisible(Tray()));
  EXPECT_EQ(app->m_pMainWnd, app->pTrayWnd);
  const auto icons = SimNotifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].nProcessId, getpid());
  EXPECT_EQ(icons[0].hWnd, Tray());
  EXPECT_EQ(icons[0].uID, 128u);
  EXPECT_EQ(icons[0].uCallbackMessage, 2024u);
  EXPECT_EQ(icons[0].nIconResourceId, 128u);
  EXPECT_EQ(icons[0].tip, u"Morvane Drelm ONE");
  // The levels at the start are taken as they are, not reported.
  EXPECT_TRUE(SimTakePostedMessages(level).empty());
}

// SimFailWindowCreations(1) fails the next window creation; that a later StartApp works shows the
// failed start released the mutex.
TEST_F(OstrakTest, WithoutItsTrayWindowTheProgramEndsInsteadOfRunningUnseen) {
  // No window, no icon and no timer: a message loop would wait for ever and, holding the mutex,
  // keep every later start out.
  SimFailWindowCreations(1);
  app = std::make_unique<COstrakApp>();
  EXPECT_FALSE(app->InitInstance());
  EXPECT_EQ(app->m_pMainWnd, nullptr);
  EXPECT_TRUE(SimNotifyIcons().empty());
  StopApp();
  StartApp();
  EXPECT_EQ(SimNotifyIcons().size(), 1u);
}

TEST_F(OstrakTest, AShellThatTakesNoIconLeavesTheLevelsReported) {
  // The area full of other programs' icons, and an error an earlier call left: the shell's refusal
  // is not memory that ran out.
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  NOTIFYICONDATAW other{};
  other.cbSize = sizeof other;
  other.hWnd = SimCreateForeignWindow(u"Other", u"Other");
  // Adds icons for another window until the shell refuses one, so the area is full before the
  // program starts.
  for (other.uID = 1; Shell_NotifyIconW(NIM_ADD, &other); ++other.uID) {
  }
  const size_t nFull = SimNotifyIcons().size();
  ASSERT_GT(nFull, 0u);
  ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 0.5f), S_OK);
  // A stale memory error, so only a refusal the shell itself reports as memory could stop the
  // timer.
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  StartApp();
  EXPECT_EQ(SimNotifyIcons().size(), nFull);
  Tick();
  ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 1.0f), S_OK);
  Tick();
  // One message over both ticks: the first tick found 16, as at the start, and posted nothing.
  EXPECT_EQ(TakeLevelMessages(level), (std::vector<tLevelMessage>{{LEVEL_SPEAKER, 32}}));
  StopApp();
  // TearDown only destroys windows with the two known titles, so this one goes by hand.
  SimDestroyForeignWindow(other.hWnd);
}

TEST_F(OstrakTest, TheMenuOffersOpenAboutAndExitWithTheLanguageLibrarysTexts) {
  PlaceLanguageLibrary();
  StartApp();
  // The menu opens at this cursor position.
  SimSetCursorPos(1210, 785);
  // The queued choice closes the menu with no command.
  SimQueueMenuChoice(kSimClickOutside);
  ClickIcon(WM_RBUTTONDOWN);
  const auto menus = SimTakeTrackedMenus();
  ASSERT_EQ(menus.size(), 1u);
  const tSimTrackedMenu& menu = menus[0];
  EXPECT_EQ(menu.hOwner, Tray());
  EXPECT_EQ(menu.x, 1210);
  EXPECT_EQ(menu.y, 785);
  // Open, About, a separator and Exit, with ids 2027, 2025 and 2026.
  ASSERT_EQ(menu.items.size(), 4u);
  EXPECT_EQ(menu.items[0].nId, 2027u);
  EXPECT_EQ(menu.items[0].text, u"Open DRELM ONE");
  EXPECT_EQ(menu.items[1].nId, 2025u);
  EXPECT_EQ(menu.items[1].text, u"About Ostrak...");
  EXPECT_EQ(menu.items[2].uFlags, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(menu.items[3].nId, 2026u);
  EXPECT_EQ(menu.items[3].text, u"Exit");
  // The tray window came to the foreground first, so the click outside closed the menu.
  EXPECT_TRUE(menu.bOwnerForeground);
  EXPECT_FALSE(menu.bLeftOpen);
  EXPECT_EQ(menu.nChosen, 0u);
  EXPECT_EQ(SimOpenMenuCount(), 0u);
  EXPECT_TRUE(Contains(SimTakeDebugOutput(), "Mouse down\n"));

  // A right click on another icon id of the window shows no menu.
  PostMessageW(Tray(), WM_TRAYNOTIFY, 7, WM_RBUTTONDOWN);
  // Icon id 7 is not the program's 128, so no menu opens.
  SimPumpMessages();
  EXPECT_TRUE(SimTakeTrackedMenus().empty());
}

TEST_F(OstrakTest, WithoutTheLanguageLibraryTheItemsAreEmptyAndStillWork) {
  PlaceConfigurationProgram();
  StartApp();
  SimQueueMenuChoice(ID_TRAY_OPEN);
  ClickIcon(WM_RBUTTONDOWN);
  const auto menus = SimTakeTrackedMenus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_EQ(menus[0].items.size(), 4u);
  // Every item, the separator included, has empty text.
  for (const tSimMenuItem& item : menus[0].items) EXPECT_EQ(item.text, u"") << item.nId;
  const auto starts = SimTakeProgramStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].bStarted);
}

TEST_F(OstrakTest, DoubleClickShowsTheProgramsWindowOrStartsTheProgram) {
  StartApp();
  // With no window of the level title, the double click starts config.exe beside the program; the
  // file is not placed, so the start fails.
  ClickIcon(WM_LBUTTONDBLCLK);
  auto starts = SimTakeProgramStarts();
  ASSERT_EQ(starts.size(), 1u);
  // The path comes from the program's own path, set in SetUp to the fresh folder.
  EXPECT_EQ(starts[0].file, WindowsPathFromUnix(Folder() + "/config.exe"));
  EXPECT_EQ(starts[0].verb, u"");
  EXPECT_EQ(starts[0].parameters, u"");
  EXPECT_EQ(starts[0].directory, u"");
  EXPECT_EQ(starts[0].nShowCmd, SW_SHOWNORMAL);
  EXPECT_FALSE(starts[0].bStarted);  // not there: nothing shows

  // The double click looks for the level window's title, while Open looks for the control window's
  // title.
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  SimTakeWindowCalls();
  ClickIcon(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(SimTakeProgramStarts().empty());
  const auto calls = SimTakeWindowCalls();
  // ShowWindow first, then SetForegroundWindow, both on the found window, and no start.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call, "ShowWindow");
  EXPECT_EQ(calls[0].hWnd, level);
  EXPECT_EQ(calls[0].nArg, SW_SHOW);
  EXPECT_EQ(calls[1].call, "SetForegroundWindow");
  EXPECT_EQ(calls[1].hWnd, level);
  EXPECT_TRUE(IsWindowVisible(level));
  EXPECT_EQ(GetForegroundWindow(), level);
}

TEST_F(OstrakTest, OpenPostsCreateToTheProgramOrStartsIt) {
  PlaceConfigurationProgram();
  StartApp();
  SimQueueMenuChoice(ID_TRAY_OPEN);
  ClickIcon(WM_RBUTTONDOWN);
  auto starts = SimTakeProgramStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].file, WindowsPathFromUnix(Folder() + "/config.exe"));
  EXPECT_TRUE(starts[0].bStarted);

  // Once a window has the control title, Open posts WM_CREATE with zero parameters to it and
  // starts nothing.
  HWND control = SimCreateForeignWindow(u"AfxFrame", kControlWindowTitle);
  SimQueueMenuChoice(ID_TRAY_OPEN);
  ClickIcon(WM_RBUTTONDOWN);
  EXPECT_TRUE(SimTakeProgramStarts().empty());
  const auto posted = SimTakePostedMessages(control);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_CREATE));
  EXPECT_EQ(posted[0].wParam, 0u);
  EXPECT_EQ(posted[0].lParam, 0);
}

TEST_F(OstrakTest, ExitRemovesTheIconClosesTheProgramAndEndsWithCodeZero) {
  HWND control = SimCreateForeignWindow(u"AfxFrame", kControlWindowTitle);
  StartApp();
  SimQueueMenuChoice(ID_TRAY_EXIT);
  // No pump here: Run's own loop handles the click, the menu choice and the exit, and returns 0.
  ASSERT_TRUE(SimNotifyIconMouse(Tray(), IDR_MAINFRAME, WM_RBUTTONDOWN));
  EXPECT_EQ(app->Run(), 0);
  EXPECT_TRUE(SimNotifyIcons().empty());
  const auto posted = SimTakePostedMessages(control);
  ASSERT_EQ(posted.size(), 1u);
  // Exit closes the control window with WM_CLOSE after removing the icon.
  EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_CLOSE));
}

TEST_F(OstrakTest, AboutRunsTheAboutDialog) {
  StartApp();
  SimQueueMenuChoice(ID_TRAY_ABOUT);
  SimQueueDialogButton(IDOK);
  ClickIcon(WM_RBUTTONDOWN);
  const auto dialogs = SimTakeShownDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  // Template 100 is IDD_ABOUTBOX; its texts follow kAboutItems' order.
  EXPECT_EQ(dialogs[0].nTemplateId, 100u);
  EXPECT_EQ(dialogs[0].title, u"About Ostrak");
  ASSERT_EQ(dialogs[0].texts.size(), 4u);
  EXPECT_EQ(dialogs[0].texts[1], u"Ostrak, Version 1.0");
  EXPECT_EQ(dialogs[0].texts[3], u"OK");
  EXPECT_EQ(dialogs[0].nResult, IDOK);
  // The modal dialog ends with OK and its window is gone, while the tray window stays.
  EXPECT_TRUE(IsWindow(Tray()));
  EXPECT_EQ(FindWindowW(nullptr, u"About Ostrak"), nullptr);
}

TEST_F(OstrakTest, DestroyingTheTrayWindowRemovesTheIconAndEndsTheProgram) {
  StartApp();
  // WM_CLOSE destroys the tray window, whose destruction removes the icon and writes the debug
  // line.
  PostMessageW(Tray(), WM_CLOSE, 0, 0);
  SimPumpMessages();
  EXPECT_TRUE(SimNotifyIcons().empty());
  EXPECT_TRUE(Contains(SimTakeDebugOutput(), "Hide icon and write device NULL\n"));
  MSG msg;
  // The pump leaves WM_QUIT queued, so it is the next message.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
}

TEST_F(OstrakTest, ASpeakerLevelChangeIsPostedOnceAfterOneTick) {
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  // 0.5 is taken as the starting level 16, so the first tick posts nothing.
  ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 0.5f), S_OK);
  StartApp();
  Tick();
  EXPECT_TRUE(TakeLevelMessages(level).empty());
  ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 1.0f), S_OK);
  Tick();
  // 1.0 x 32 + 0.5 = 32.5, truncated to 32; the three further ticks read the same level and post
  // nothing.
  EXPECT_EQ(TakeLevelMessages(level), (std::vector<tLevelMessage>{{LEVEL_SPEAKER, 32}}));
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_TRUE(TakeLevelMessages(level).empty());
}

TEST_F(OstrakTest, BalanceAndMicrophoneChangesArePostedLikewise) {
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  // Equal channels of 0.8 (20 of 25 each) and a microphone at 0.5 (16) are the starting levels.
  ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, {0.8f, 0.8f}), S_OK);
  ASSERT_EQ(SimSetEndpointVolume(kCaptureEndpoint, 0.5f), S_OK);
  StartApp();
  Tick();
  EXPECT_TRUE(TakeLevelMessages(level).empty());
  // Equal channels are balance 13. Right 0.8 (20 of 25), left 0.4 (10): 13 + 20 - 10.
  ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, {0.4f, 0.8f}), S_OK);
  Tick();
  // Only the balance message comes; the other readings did not change.
  EXPECT_EQ(TakeLevelMessages(level), (std::vector<tLevelMessage>{{LEVEL_BALANCE, 23}}));
  ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, {0.8f, 0.8f}), S_OK);
  Tick();
  EXPECT_EQ(TakeLevelMessages(level), (std::vector<tLevelMessage>{{LEVEL_BALANCE, 13}}));
  // 0.75 x 32 + 0.5 = 24.5.
  ASSERT_EQ(SimSetEndpointVolume(kCaptureEndpoint, 0.75f), S_OK);
  Tick();
  // 24.5 is truncated to 24.
  EXPECT_EQ(TakeLevelMessages(level), (std::vector<tLevelMessage>{{LEVEL_MICROPHONE, 24}}));
  Tick();
  EXPECT_TRUE(TakeLevelMessages(level).empty());
}

TEST_F(OstrakTest, WithoutTheProgramsWindowAChangeIsKeptNotPosted) {
  StartApp();
  ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 0.5f), S_OK);
  // With no window to post to, this tick still keeps 16 as the last level, so the next tick has no
  // change to report.
  Tick();
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  Tick();
  EXPECT_TRUE(TakeLevelMessages(level).empty());
  ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 0.25f), S_OK);
  Tick();
  // 0.25 x 32 + 0.5 = 8.5, truncated to 8.
  EXPECT_EQ(TakeLevelMessages(level), (std::vector<tLevelMessage>{{LEVEL_SPEAKER, 8}}));
}

TEST_F(OstrakTest, OnlyTheLevelTimerReadsLevels) {
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  StartApp();
  ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 0.5f), S_OK);
  // A WM_TIMER with another id reads nothing.
  PostMessageW(Tray(), WM_TIMER, TIMER_LEVEL_POLL + 1, 0);
  SimPumpMessages();
  EXPECT_TRUE(TakeLevelMessages(level).empty());
  Tick();
  EXPECT_EQ(TakeLevelMessages(level), (std::vector<tLevelMessage>{{LEVEL_SPEAKER, 16}}));
}

TEST_F(OstrakTest, EachTickLeavesTheThreadsComStateAsItWas) {
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  // Each model is set up by the test before the start and ended after the stop, so the program's
  // ticks must leave the count as they found it.
  for (int model : {-1, static_cast<int>(COINIT_APARTMENTTHREADED), static_cast<int>(COINIT_MULTITHREADED)}) {
    if (model >= 0) {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, static_cast<DWORD>(model))));
    }
    const int nBefore = SimApartmentInitCount();
    // 1.0 at the start and 0.5 after it give one change, 16.
    ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 1.0f), S_OK);
    StartApp();
    ASSERT_EQ(SimSetEndpointVolume(kRenderEndpoint, 0.5f), S_OK);
    Tick();
    EXPECT_EQ(TakeLevelMessages(level), (std::vector<tLevelMessage>{{LEVEL_SPEAKER, 16}})) << model;
    EXPECT_EQ(SimApartmentInitCount(), nBefore) << model;
    StopApp();
    if (model >= 0) CoUninitialize();
  }
}

// Core Audio's first channel is the right one, the mixer's the left one, so the balance messages
// differ for the same channel levels.
TEST_F(OstrakTest, BothReaderKindsGiveTheSameLevelsWithTheirOwnBalanceSign) {
  HWND level = SimCreateForeignWindow(u"AfxFrame", kLevelWindowTitle);
  // Windows 7: everything at 0, then left 0.6, right 1.0 and the microphone at 0.5.
  ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, {0.0f, 0.0f}), S_OK);
  ASSERT_EQ(SimSetEndpointVolume(kCaptureEndpoint, 0.0f), S_OK);
  StartApp();
  ASSERT_EQ(SimSetEndpointChannelVolumes(kRenderEndpoint, {0.6f, 1.0f}), S_OK);
  ASSERT_EQ(SimSetEndpointVolume(kCaptureEndpoint, 0.5f), S_OK);
  Tick();
  // Right minus left: 13 + 25 - 15.
  EXPECT_EQ(TakeLevelMessages(level),
            (std::vector<tLevelMessage>{{LEVEL_SPEAKER, 32}, {LEVEL_BALANCE, 23}, {LEVEL_MICROPHONE, 16}}));
  StopApp();

  // Windows XP: the same through the mixer (65535 is full, 39321 is 0.6 of it, 32768 half).
  UseWindowsXp();
  // All zeros at the start, so the values set afterwards are changes the tick reports.
  AddMixer(0, 0, 0);
  StartApp();
  ASSERT_TRUE(SimSetMixerControlValues(0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                       {39321, 65535}));
  ASSERT_TRUE(SimSetMixerControlValues(0, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                       {32768}));
  Tick();
  // Left minus right: 13 + 15 - 25.
  EXPECT_EQ(TakeLevelMessages(level),
            (std::vector<tLevelMessage>{{LEVEL_SPEAKER, 32}, {LEVEL_BALANCE, 3}, {LEVEL_MICROPHONE, 16}}));
}

TEST_F(OstrakTest, PathsBesideTheProgramStayWithinMaxPath) {
  // "Z:\" and a folder of 247 characters: the program's own path "...\O.exe" fits in 260, the
  // language library's and the configuration program's ("...\YVlang.dll", 261) do not.
  SetProgramPath("/" + std::string(247, 'a') + "/O.exe");
  StartApp();
  SimQueueMenuChoice(kSimClickOutside);
  ClickIcon(WM_RBUTTONDOWN);
  const auto menus = SimTakeTrackedMenus();
  ASSERT_EQ(menus.size(), 1u);
  for (const tSimMenuItem& item : menus[0].items) EXPECT_EQ(item.text, u"");
  ClickIcon(WM_LBUTTONDBLCLK);
  // Not even an attempted start: a path past the limit is never handed to the shell, unlike the
  // failed start of a missing file.
  EXPECT_TRUE(SimTakeProgramStarts().empty());
  StopApp();

  // A program path too long for the buffer is not cut into a wrong folder.
  SetProgramPath("/" + std::string(300, 'b') + "/Ostrak.exe");
  StartApp();
  ClickIcon(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(SimTakeProgramStarts().empty());
}

// --- two processes ---

pid_t SpawnOstrak() {
  // Copied into an array because posix_spawn's argv takes non-const strings.
  char program[] = OSTRAK_PROGRAM;
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  // posix_spawn returns 0 when the child was made.
  EXPECT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  return pid;
}

// The child's exit code, or -1 when it has not ended within the time.
int WaitForExit(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // Polls without blocking every 5 ms; waitpid returns 0 while the child still runs.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal gives 128 plus the signal number, as shells report it: SIGTERM, 15,
  // gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(OstrakTest, ASecondProcessEndsAtOnceAndLeavesOneIcon) {
  StartApp();
  pid_t second = SpawnOstrak();
  ASSERT_GT(second, 0);
  // The second process finds the mutex held, exits with 0 and adds no icon.
  EXPECT_EQ(WaitForExit(second, std::chrono::seconds(20)), 0);
  auto icons = SimNotifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].nProcessId, getpid());
  StopApp();
  EXPECT_TRUE(SimNotifyIcons().empty());

  // The other way round: the program runs in another process, and this one ends at once.
  pid_t first = SpawnOstrak();
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The child starts on its own, so its icon is polled for, for up to 20 seconds.
  while ((icons = SimNotifyIcons()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].nProcessId, first);
  app = std::make_unique<COstrakApp>();
  // This process now finds the mutex held: no tray window, and the icon count stays 1.
  EXPECT_FALSE(app->InitInstance());
  EXPECT_EQ(app->pTrayWnd, nullptr);
  EXPECT_EQ(SimNotifyIcons().size(), 1u);
  kill(first, SIGTERM);
  // Ending by the signal shows the child was still running as the single instance.
  EXPECT_EQ(WaitForExit(first, std::chrono::seconds(20)), 128 + SIGTERM);
  // The shell drops the icon of a process that ended.
  EXPECT_TRUE(SimNotifyIcons().empty());
}

}  // namespace
