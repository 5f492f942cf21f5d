// Windows and queues: posting from other threads reaches the owner's loop in order, foreign
// windows record, and a window is found by its title.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/file_api.h"
#include "platform/ui/sim.h"

namespace {

// Thread-local, so only procedure calls made on the thread that ran SetUp are recorded. On any
// other thread the pointer stays null and nothing is pushed.
thread_local std::vector<MSG>* t_seen = nullptr;

// Records every message it is given. It answers -1 to WM_USER + 99 and hands everything else to
// DefWindowProcW, whose handling of WM_CLOSE destroys the window; that is what ends the first
// test's loop.
LRESULT RecordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (t_seen != nullptr) t_seen->push_back({hWnd, msg, wParam, lParam, 0, {0, 0}});
  return msg == WM_USER + 99 ? -1 : DefWindowProcW(hWnd, msg, wParam, lParam);
}

// Answers -1 to WM_CREATE, so CreateWindowExW tears the new window down at once. Every other
// message gets 0, so WM_CLOSE would not destroy it.
LRESULT RefusingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (t_seen != nullptr) t_seen->push_back({hWnd, msg, wParam, lParam, 0, {0, 0}});
  return msg == WM_CREATE ? -1 : 0;
}

class WindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"RecordingWindow";
    // Registration returns 0 when cbSize is not sizeof(WNDCLASSEXW), when the name or procedure is
    // null, or when the name (compared in lower case) is already registered.
    ASSERT_NE(RegisterClassExW(&wc), 0);
    wc.lpfnWndProc = RefusingProc;
    wc.lpszClassName = u"RefusingWindow";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // Set last, after both registrations succeeded; TearDown clears it before `seen` is destroyed.
    t_seen = &seen;
  }
  void TearDown() override {
    t_seen = nullptr;
    // Without these, the next test's SetUp would fail, because a name still registered cannot be
    // registered again.
    UnregisterClassW(u"RecordingWindow", nullptr);
    UnregisterClassW(u"RefusingWindow", nullptr);
  }
  std::vector<MSG> seen;
};

TEST_F(WindowsTest, PostsFromOtherThreadsArriveOnTheOwnersLoopInOrder) {
  // WM_CREATE is sent directly during creation, so `seen` already holds it before any loop runs.
  HWND hWnd = CreateWindowExW(0, u"RecordingWindow", u"Kexa Control", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hWnd, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_CREATE));
  // Titles are compared without case, so the lower-case spelling finds the window; a null class or
  // title matches any.
  EXPECT_EQ(FindWindowW(nullptr, u"kexa control"), hWnd);
  EXPECT_EQ(FindWindowW(u"RecordingWindow", nullptr), hWnd);
  // With both given, both must match, so a right title under a different class finds nothing.
  EXPECT_EQ(FindWindowW(u"OtherClass", u"Kexa Control"), nullptr);

  // Each post only appends to the window's queue under its lock, so the 100 posts keep their order
  // and WM_CLOSE lands behind them.
  std::thread poster([hWnd] {
    for (WPARAM i = 0; i < 100; ++i) EXPECT_TRUE(PostMessageW(hWnd, WM_USER + 1, i, -static_cast<LPARAM>(i)));
    EXPECT_TRUE(PostMessageW(hWnd, WM_CLOSE, 0, 0));
  });
  // IsWindow is checked before each wait, so once the dispatched WM_CLOSE has destroyed the
  // window, GetMessageW is never entered with nothing left to come.
  MSG msg;
  while (IsWindow(hWnd) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  poster.join();
  // WM_CREATE, the posts, WM_CLOSE and the WM_DESTROY and WM_NCDESTROY it led to
  ASSERT_EQ(seen.size(), 1u + 100 + 3);
  // Index 0 is WM_CREATE, so post i sits at 1 + i; for example, i = 5 carries wParam 5 and lParam
  // -5.
  for (WPARAM i = 0; i < 100; ++i) {
    EXPECT_EQ(seen[1 + i].wParam, i);
    EXPECT_EQ(seen[1 + i].lParam, -static_cast<LPARAM>(i));
  }
  // EndWindow sends WM_DESTROY and then WM_NCDESTROY, so they are the last two records, with
  // WM_CLOSE just before them.
  EXPECT_EQ(seen[seen.size() - 2].message, static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(seen.back().message, static_cast<UINT>(WM_NCDESTROY));
  EXPECT_FALSE(IsWindow(hWnd));
  // The destroyed handle is gone from the table, so posting to it fails and sets
  // ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(PostMessageW(hWnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowsTest, OnlyTheOwnerDispatchesOrDestroys) {
  HWND hWnd = CreateWindowExW(0, u"RecordingWindow", u"Owned", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  std::thread other([hWnd] {
    MSG msg{hWnd, WM_USER, 0, 0, 0, {0, 0}};
    // This thread's queue is a fresh one, not the window's, so CallWindowProcOf refuses and
    // returns 0 without calling the procedure.
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_FALSE(DestroyWindow(hWnd));
  });
  other.join();
  // Neither call from the other thread reached the procedure, so only WM_CREATE is recorded.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(DestroyWindow(hWnd));
  seen.clear();
  // A window that refuses its creation is destroyed as any other: WM_DESTROY, then WM_NCDESTROY.
  EXPECT_EQ(CreateWindowExW(0, u"RefusingWindow", u"No", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  // The refused creation runs EndWindow, giving WM_CREATE, WM_DESTROY and WM_NCDESTROY, and
  // CreateWindowExW returns null.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_CREATE));
  EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(seen[2].message, static_cast<UINT>(WM_NCDESTROY));
  EXPECT_EQ(FindWindowW(nullptr, u"No"), nullptr);
  // No class by that name exists, so creation fails before any record is made or any procedure is
  // called.
  EXPECT_EQ(CreateWindowExW(0, u"Unregistered", u"No", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(WindowsTest, ForeignWindowRecordsWhatIsPostedToIt) {
  HWND program = SimCreateForeignWindow(u"AfxFrame", u"Kexa Audio Center");
  EXPECT_EQ(FindWindowW(nullptr, u"Kexa Audio Center"), program);
  // A foreign window has no queue, so a post from any thread goes into its list, in posting order.
  std::thread poster([program] { PostMessageW(program, 3035, 2, 7); });
  poster.join();
  PostMessageW(program, WM_CLOSE, 0, 0);
  auto posted = SimTakePostedMessages(program);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].message, 3035u);
  EXPECT_EQ(posted[0].wParam, 2u);
  EXPECT_EQ(posted[0].lParam, 7);
  EXPECT_EQ(posted[1].message, static_cast<UINT>(WM_CLOSE));
  // Taking swaps the list out, so a second take right after finds it empty.
  EXPECT_TRUE(SimTakePostedMessages(program).empty());
  // DestroyWindow refuses a window with no queue; only SimDestroyForeignWindow removes it.
  EXPECT_FALSE(DestroyWindow(program));
  SimDestroyForeignWindow(program);
  EXPECT_FALSE(IsWindow(program));
}

TEST_F(WindowsTest, QuitEndsTheLoopAndPeekLeavesOrTakes) {
  // A null window posts to the calling thread's own queue.
  PostMessageW(nullptr, WM_USER + 5, 1, 2);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  // After the removing peek, nothing is posted, no quit is set and no timer exists, so the peek
  // finds nothing.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The quit comes after every message posted, even one posted after it, and whatever the filter.
  PostQuitMessage(3);
  // Posted messages are searched before the quit flag, so this later post is still taken first.
  PostMessageW(nullptr, WM_USER + 6, 4, 0);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 6));
  // No posted message falls in this range, yet the quit matches any filter; PM_NOREMOVE leaves the
  // flag set.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 7, WM_USER + 7, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  // GetMessageW returns FALSE for WM_QUIT and clears the flag; wParam carries the exit code 3.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 3u);
  // The quit was taken and the queue is empty, so nothing remains.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
