// Timers on the test clock. A due timer is not a queued message: the thread's queue makes its
// WM_TIMER when nothing posted is waiting, so a clock that ran long gives one WM_TIMER, as on
// Windows, and the next falls a period after the one taken.
#include <algorithm>
#include <atomic>

#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

namespace {

std::atomic<uint64_t> g_qwClock{0};

struct tTimerQueues {
  std::mutex lock;
  std::vector<std::weak_ptr<tQueue>> queues;
};
tTimerQueues& TimerQueues() {
  static CLasting<tTimerQueues> queues;
  return *queues;
}

// Throws when there is no memory to remember it.
void RememberTimerQueue(const std::shared_ptr<tQueue>& queue) {
  std::lock_guard<std::mutex> guard(TimerQueues().lock);
  auto& queues = TimerQueues().queues;
  queues.erase(std::remove_if(queues.begin(), queues.end(), [](const std::weak_ptr<tQueue>& q) { return q.expired(); }),
               queues.end());
  for (const auto& known : queues) {
    if (known.lock() == queue) return;
  }
  queues.push_back(queue);
}

}  // namespace

uint64_t TestClockNow() { return g_qwClock; }

// Takes no memory: a queue's lock is never held while the list's is taken.
void WakeTimerQueues() {
  std::lock_guard<std::mutex> guard(TimerQueues().lock);
  for (const auto& known : TimerQueues().queues) {
    if (auto queue = known.lock()) {
      // Taking the lock orders the wake after any check of the clock a waiting thread is making.
      { std::lock_guard<std::mutex> queueGuard(queue->lock); }
      queue->posted.notify_all();
    }
  }
}

void SimAdvanceClock(DWORD dwMilliseconds) {
  g_qwClock += dwMilliseconds;
  WakeTimerQueues();
}

bool TakeDueTimer(tQueue& queue, LPMSG lpMsg, HWND hWnd, UINT wMin, UINT wMax, bool bRemove) {
  if (!(wMin == 0 && wMax == 0) && (WM_TIMER < wMin || WM_TIMER > wMax)) return false;
  const uint64_t now = TestClockNow();
  tTimer* pDue = nullptr;
  for (tTimer& timer : queue.timers) {
    if (timer.qwDue > now || (hWnd != nullptr && timer.hWnd != hWnd)) continue;
    if (pDue == nullptr || timer.qwDue < pDue->qwDue) pDue = &timer;
  }
  if (pDue == nullptr) return false;
  *lpMsg = {pDue->hWnd, WM_TIMER, pDue->nId, 0, static_cast<DWORD>(now), {0, 0}};
  if (bRemove) pDue->qwDue = now + pDue->nPeriod;
  return true;
}

void RemoveWindowTimers(tQueue& queue, HWND hWnd) {
  auto& timers = queue.timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [hWnd](const tTimer& t) { return t.hWnd == hWnd; }),
               timers.end());
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  // Timers of a window with WM_TIMER only: thread timers and timer procedures are not served.
  std::shared_ptr<tQueue> queue = WindowQueue(hWnd);
  if (queue == nullptr || lpTimerFunc != nullptr) {
    SetLastError(queue == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_NOT_SUPPORTED);
    return 0;
  }
  const UINT nPeriod = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, 0x7FFFFFFF);
  return FailOnOutOfMemory(UINT_PTR{0}, [&]() -> UINT_PTR {
    RememberTimerQueue(queue);
    std::lock_guard<std::mutex> guard(queue->lock);
    auto& timers = queue->timers;
    const tTimer timer{hWnd, nIDEvent, nPeriod, TestClockNow() + nPeriod};
    auto same = std::find_if(timers.begin(), timers.end(),
                             [&](const tTimer& t) { return t.hWnd == hWnd && t.nId == nIDEvent; });
    if (same != timers.end()) {
      *same = timer;
    } else {
      timers.push_back(timer);
    }
    return nIDEvent != 0 ? nIDEvent : 1;
  });
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  std::shared_ptr<tQueue> queue = WindowQueue(hWnd);
  if (queue != nullptr) {
    std::lock_guard<std::mutex> guard(queue->lock);
    auto& timers = queue->timers;
    auto found = std::find_if(timers.begin(), timers.end(),
                              [&](const tTimer& t) { return t.hWnd == hWnd && t.nId == uIDEvent; });
    if (found != timers.end()) {
      timers.erase(found);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
