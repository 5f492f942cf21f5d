// Memory that runs out inside the window, shell and program-start stand-ins: every allocation of
// each call is failed in turn. No call throws; each succeeds or fails with the code Windows gives
// for memory that ran out, and the same call works again with memory. Every run reaches the
// allocation it fails: a run that does not has tested nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include "platform/base/file_api.h"
#include "platform/base/sim.h"
#include "platform/ui/sim.h"
#include "testing/escape_frame.h"

namespace {

LRESULT PlainProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcW(hWnd, msg, wParam, lParam); }

// One call: true when it succeeded; on failure its last error (or its own code) says memory.
struct tCall {
  const char* pszName;
  std::function<bool(DWORD* pError)> call;
  DWORD dwMemoryError;               // the failure code that means memory
  std::function<void()> undo;        // gives back what a successful call made
  bool bNewQueue = false;            // runs on a new thread with a window of its own each time
};

class StandInOutOfMemory : public testing::Test {
 protected:
  void SetUp() override {
    SimSetSharedSectionScope(("ui-oom-test-" + std::to_string(getpid())).c_str());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"OutOfMemoryWindow";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    hWnd = CreateWindowExW(0, u"OutOfMemoryWindow", u"Owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hWnd, nullptr);
    foreign = SimCreateForeignWindow(u"AfxFrame", u"Other program");
    RenewTarget();
  }
  // A window of its own for the calls whose memory stays with the window once made (a title):
  // each run meets it new, so each run's allocations are the window's first.
  void RenewTarget() {
    if (hTarget != nullptr) DestroyWindow(hTarget);
    hTarget = CreateWindowExW(0, u"OutOfMemoryWindow", u"Target", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hTarget, nullptr);
  }
  // Runs the row's work where its calls need memory each time. Posted messages and timers belong
  // to the thread's queue, not to a window, and the queue keeps the room it grew: those rows run
  // on a new thread, with a window of its own (hQueueWindow), so every run meets a new queue.
  template <class F>
  void RunWhereItNeedsMemory(const tCall& c, F&& work) {
    if (!c.bNewQueue) {
      work();
      return;
    }
    std::thread([&] {
      SCOPED_TRACE(c.pszName);  // a trace is the thread's own
      hQueueWindow = CreateWindowExW(0, u"OutOfMemoryWindow", u"Queue", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
      ASSERT_NE(hQueueWindow, nullptr);
      work();
      DestroyWindow(hQueueWindow);
      hQueueWindow = nullptr;
    }).join();
  }
  void TearDown() override {
    DestroyWindow(hTarget);
    DestroyWindow(hWnd);
    SimDestroyForeignWindow(foreign);
    UnregisterClassW(u"OutOfMemoryWindow", nullptr);
    SimDiscardMessages();
    SimTakeMessageBoxes();
    SimTakeProgramStarts();
    SimClearNotifyIcons();
    SimRemoveSharedSection("Shell", "NotifyIcons");
  }
  HWND hWnd = nullptr;
  HWND hTarget = nullptr;
  HWND hQueueWindow = nullptr;
  HWND foreign = nullptr;
  HWND hMade = nullptr;
  HMENU hMenu = nullptr;
};

TEST_F(StandInOutOfMemory, EveryCallFailsWithItsCodeOrWorks) {
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = hWnd;
  icon.uID = 7;
  icon.uFlags = NIF_TIP;
  const PROPSHEETPAGEW psp = [] {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    return page;
  }();
  HPROPSHEETPAGE hPage = nullptr;
  const tCall kCalls[] = {
      {"CreateWindowExW",
       [&](DWORD* e) {
         hMade = CreateWindowExW(0, u"OutOfMemoryWindow", u"A window with a title past the short form", WS_CHILD, 0, 0,
                                 1, 1, hWnd, nullptr, nullptr, nullptr);
         *e = GetLastError();
         return hMade != nullptr;
       },
       ERROR_NOT_ENOUGH_MEMORY, [&] { DestroyWindow(hMade); }},
      {"SetWindowTextW",
       [&](DWORD* e) {
         const BOOL ok = SetWindowTextW(hTarget, u"A title long enough to need memory of its own");
         *e = GetLastError();
         return ok != FALSE;
       },
       ERROR_NOT_ENOUGH_MEMORY, [&] { RenewTarget(); }},
      // A new queue has room for some messages: enough posts that it must grow, more than a
      // block of the queue holds.
      {"PostMessageW", [&](DWORD* e) {
         for (LPARAM i = 0; i < 100; ++i) {
           if (!PostMessageW(hQueueWindow, WM_USER, 1, i)) {
             *e = GetLastError();
             return false;
           }
         }
         return true;
       },
       ERROR_NOT_ENOUGH_MEMORY, [] { SimDiscardMessages(); }, true},
      {"PostMessageW to another program", [&](DWORD* e) {
         const BOOL ok = PostMessageW(foreign, WM_USER, 1, 2);
         *e = GetLastError();
         return ok != FALSE;
       },
       ERROR_NOT_ENOUGH_MEMORY, [&] { SimTakePostedMessages(foreign); }},
      {"SetTimer", [&](DWORD* e) {
         const UINT_PTR id = SetTimer(hQueueWindow, 5, 100, nullptr);
         *e = GetLastError();
         return id != 0;
       },
       ERROR_NOT_ENOUGH_MEMORY, [&] { KillTimer(hQueueWindow, 5); }, true},
      {"CreatePopupMenu and AppendMenuW", [&](DWORD* e) {
         hMenu = CreatePopupMenu();
         *e = GetLastError();
         if (hMenu == nullptr) return false;
         const BOOL ok = AppendMenuW(hMenu, MF_STRING, 1, u"An item with a long text");
         *e = GetLastError();
         if (!ok) DestroyMenu(hMenu);
         return ok != FALSE;
       },
       ERROR_NOT_ENOUGH_MEMORY, [&] { DestroyMenu(hMenu); }},
      {"MessageBoxW", [](DWORD* e) {
         const int button = MessageBoxW(nullptr, u"Something to say at length", u"Caption of the box", MB_OK);
         *e = GetLastError();
         return button == IDOK;
       },
       ERROR_NOT_ENOUGH_MEMORY, [] { SimTakeMessageBoxes(); }},
      {"Shell_NotifyIconW", [&](DWORD* e) {
         const BOOL ok = Shell_NotifyIconW(NIM_ADD, &icon);
         *e = GetLastError();
         return ok != FALSE;
       },
       ERROR_NOT_ENOUGH_MEMORY, [&] { Shell_NotifyIconW(NIM_DELETE, &icon); }},
      {"ShellExecuteW", [](DWORD* e) {
         const auto result = reinterpret_cast<uintptr_t>(
             ShellExecuteW(nullptr, nullptr, u"Z:\\no\\such\\folder\\config.exe", nullptr, nullptr, SW_SHOWNORMAL));
         *e = static_cast<DWORD>(result);
         return result == SE_ERR_FNF;  // the file is not there: the start ran
       },
       SE_ERR_OOM, [] { SimTakeProgramStarts(); }},
      {"CreatePropertySheetPageW", [&](DWORD* e) {
         hPage = CreatePropertySheetPageW(&psp);
         *e = GetLastError();
         return hPage != nullptr;
       },
       ERROR_NOT_ENOUGH_MEMORY, [&] { DestroyPropertySheetPage(hPage); }},
  };
  for (const tCall& c : kCalls) {
    SCOPED_TRACE(c.pszName);
    DWORD error = 0;
    bool ok = false;
    // With memory the call works. The count is the second call's: the first also makes what the
    // layer makes once per process (a table at its first use, the room of the list of queues that
    // hold timers), which no later run needs.
    tArmedCall counted;
    for (int pass = 0; pass < 2; ++pass) {
      RunWhereItNeedsMemory(c, [&] {
        counted = CallArmed(c.pszName, -1, [&] { ok = c.call(&error); });
        if (ok && c.undo) c.undo();
      });
      ASSERT_FALSE(counted.Escaped());
      ASSERT_TRUE(ok) << "with memory: " << error;
    }
    // Every row is a call that needs memory: one that counts none fails nothing.
    EXPECT_GT(counted.armed.nCounted, 0u);
    size_t nFailed = 0;
    for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
      RunWhereItNeedsMemory(c, [&] {
        SetLastError(ERROR_SUCCESS);
        const tArmedCall run = CallArmed(c.pszName, static_cast<int64_t>(n), [&] { ok = c.call(&error); });
        if (run.Escaped()) return;
        EXPECT_TRUE(run.armed.bFailed) << "allocation " << n << " not reached: the run failed nothing";
        if (ok) {
          if (c.undo) c.undo();
          return;
        }
        ++nFailed;
        EXPECT_EQ(error, c.dwMemoryError) << "allocation " << n;
        // With memory, the same call works.
        ASSERT_TRUE(c.call(&error)) << "allocation " << n << ": " << error;
        if (c.undo) c.undo();
      });
    }
    std::printf("%s: %llu allocations, %zu failed calls\n", c.pszName,
                static_cast<unsigned long long>(counted.armed.nCounted), nFailed);
  }
}

}  // namespace
