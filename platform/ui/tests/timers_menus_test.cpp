// Timers on the test clock and popup menus played by the test's user.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/file_api.h"
#include "platform/ui/sim.h"

namespace {

// Set only on the test's own thread, so windows of other threads (the owner thread below) record
// nothing.
thread_local std::vector<MSG>* t_seen = nullptr;

LRESULT RecordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Creation and destruction messages are left out, so a window made or destroyed during a test
  // does not add them to what it checks.
  if (t_seen != nullptr && msg != WM_CREATE && msg != WM_DESTROY && msg != WM_NCDESTROY) {
    t_seen->push_back({hWnd, msg, wParam, lParam, 0, {0, 0}});
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

class TimersMenusTest : public testing::Test {
 protected:
  // The record is hooked up after the window exists, and leftover tracked menus and queued user
  // actions from earlier tests are dropped.
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"TimerWindow";
    RegisterClassExW(&wc);
    hWnd = CreateWindowExW(0, u"TimerWindow", u"Timers", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hWnd, nullptr);
    t_seen = &seen;
    SimTakeTrackedMenus();
    SimClearUserActions();
  }
  void TearDown() override {
    // Unhooked first, so messages sent by DestroyWindow do not go into the record; the final clear
    // drops choices a test left queued.
    t_seen = nullptr;
    DestroyWindow(hWnd);
    UnregisterClassW(u"TimerWindow", nullptr);
    SimDiscardMessages();
    SimClearUserActions();
  }
  // Ids 10 and 11 around a separator, so "Eleven" is the third item and cannot be chosen.
  HMENU ThreeItemMenu() {
    HMENU hMenu = CreatePopupMenu();
    EXPECT_TRUE(AppendMenuW(hMenu, MF_STRING, 10, u"Ten"));
    EXPECT_TRUE(AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenuW(hMenu, MF_GRAYED, 11, u"Eleven"));
    return hMenu;
  }
  HWND hWnd = nullptr;
  std::vector<MSG> seen;
};

TEST_F(TimersMenusTest, ATimerFiresOncePerPeriodAfterThePostedMessages) {
  ASSERT_EQ(SetTimer(hWnd, 7, 100, nullptr), 7u);
  SimAdvanceClock(99);
  // At 99 of 100 ms the timer is not yet due.
  EXPECT_EQ(SimPumpMessages(), 0);
  SimAdvanceClock(1);
  PostMessageW(hWnd, WM_USER, 1, 0);
  // The timer is already due, yet the posted WM_USER is dispatched first and WM_TIMER after it:
  // two in all.
  EXPECT_EQ(SimPumpMessages(), 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_USER));
  EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(seen[1].wParam, 7u);
  // A clock that ran ten periods gives one WM_TIMER; the next falls a period after it.
  SimAdvanceClock(1000);
  EXPECT_EQ(SimPumpMessages(), 1);
  // The next period starts from the firing at 1100 ms, so 99 ms later nothing is due and 1 ms more
  // brings it.
  SimAdvanceClock(99);
  EXPECT_EQ(SimPumpMessages(), 0);
  SimAdvanceClock(1);
  EXPECT_EQ(SimPumpMessages(), 1);
  EXPECT_TRUE(KillTimer(hWnd, 7));
  EXPECT_FALSE(KillTimer(hWnd, 7));
  SimAdvanceClock(500);
  EXPECT_EQ(SimPumpMessages(), 0);
  // A window's timers go with it.
  SetTimer(hWnd, 8, 10, nullptr);
  DestroyWindow(hWnd);
  SimAdvanceClock(500);
  EXPECT_EQ(SimPumpMessages(), 0);
  // The destroyed handle no longer takes timers, so 0 comes back.
  EXPECT_EQ(SetTimer(hWnd, 9, 10, nullptr), 0u);
}

TEST_F(TimersMenusTest, AClockStepWakesAThreadWaitingForItsTimer) {
  std::atomic<bool> bTimerSet{false};
  std::thread owner([&bTimerSet] {
    HWND hOwn = CreateWindowExW(0, u"TimerWindow", u"Own", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetTimer(hOwn, 1, 50, nullptr);
    bTimerSet = true;
    MSG msg;
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    DestroyWindow(hOwn);
  });
  // The clock moves once the timer is set; the thread may or may not be waiting by then.
  while (!bTimerSet) std::this_thread::yield();
  SimAdvanceClock(50);
  owner.join();
}

TEST_F(TimersMenusTest, TheUsersChoicePostsTheCommandOrComesBack) {
  HMENU hMenu = ThreeItemMenu();
  SetForegroundWindow(hWnd);
  // The grayed choice is used up without closing the menu, so the queued 10 is the one taken.
  SimQueueMenuChoice(11);  // grayed: nothing happens
  SimQueueMenuChoice(10);
  EXPECT_TRUE(TrackPopupMenu(hMenu, TPM_LEFTBUTTON, 5, 6, 0, hWnd, nullptr));
  // Without TPM_RETURNCMD, the choice arrives as a posted WM_COMMAND and the call returns TRUE.
  EXPECT_EQ(SimPumpMessages(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(seen[0].wParam, 10u);
  SimQueueMenuChoice(10);
  EXPECT_EQ(TrackPopupMenu(hMenu, TPM_RETURNCMD, 5, 6, 0, hWnd, nullptr), 10);
  // With TPM_RETURNCMD, the id is returned and nothing is posted.
  EXPECT_EQ(SimPumpMessages(), 0);
  // Escape: no choice at all.
  EXPECT_EQ(TrackPopupMenu(hMenu, TPM_RETURNCMD, 5, 6, 0, hWnd, nullptr), 0);
  const auto menus = SimTakeTrackedMenus();
  ASSERT_EQ(menus.size(), 3u);
  EXPECT_EQ(menus[0].nChosen, 10u);
  ASSERT_EQ(menus[0].items.size(), 3u);
  EXPECT_EQ(menus[0].items[2].text, u"Eleven");
  // A second DestroyMenu on the same handle fails, and no menu stays open.
  EXPECT_TRUE(DestroyMenu(hMenu));
  EXPECT_FALSE(DestroyMenu(hMenu));
  EXPECT_EQ(SimOpenMenuCount(), 0u);
}

TEST_F(TimersMenusTest, AClickOutsideClosesTheMenuOnlyWhenItsOwnerIsInTheForeground) {
  HMENU hMenu = ThreeItemMenu();
  HWND other = SimCreateForeignWindow(u"Other", u"Other");
  SetForegroundWindow(other);
  SimQueueMenuChoice(kSimClickOutside);
  SimQueueMenuChoice(10);  // the menu was still open: this click chooses
  EXPECT_EQ(TrackPopupMenu(hMenu, TPM_RETURNCMD, 0, 0, 0, hWnd, nullptr), 10);
  SetForegroundWindow(hWnd);
  SimQueueMenuChoice(kSimClickOutside);
  SimQueueMenuChoice(10);  // the menu closed on the first click: this one stays queued
  // The queued 10 is left for TearDown's SimClearUserActions.
  EXPECT_EQ(TrackPopupMenu(hMenu, TPM_RETURNCMD, 0, 0, 0, hWnd, nullptr), 0);
  const auto menus = SimTakeTrackedMenus();
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_FALSE(menus[0].bOwnerForeground);
  EXPECT_TRUE(menus[0].bLeftOpen);
  EXPECT_TRUE(menus[1].bOwnerForeground);
  EXPECT_FALSE(menus[1].bLeftOpen);
  DestroyMenu(hMenu);
  SimDestroyForeignWindow(other);
}

TEST_F(TimersMenusTest, AMenuNeedsAnOwnerOfTheCallingThread) {
  HMENU hMenu = ThreeItemMenu();
  // The owner window belongs to the test thread, not to this one.
  std::thread other([&] { EXPECT_FALSE(TrackPopupMenu(hMenu, 0, 0, 0, 0, hWnd, nullptr)); });
  other.join();
  EXPECT_FALSE(TrackPopupMenu(hMenu, 0, 0, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // MF_POPUP with a zero id is refused.
  EXPECT_FALSE(AppendMenuW(hMenu, MF_POPUP, 0, u"Sub"));
  DestroyMenu(hMenu);
  EXPECT_FALSE(TrackPopupMenu(hMenu, 0, 0, 0, 0, hWnd, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
}

}  // namespace
