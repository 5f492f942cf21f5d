// The notification area: one for the machine, as the shell is one process that every program
// talks to. Its icons live in a shared section of the test's scope; icons whose process has ended
// are dropped when the area is next used, as the shell drops them once it notices.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/base/file_api.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/shared_section.h"
#include "platform/ui/sim.h"

namespace {

constexpr size_t kMaxIcons = 64;

struct tSharedIcon {
  int32_t nProcessId;  // 0: a free slot
  uint32_t uID;
  uint64_t qwWindow;
  uint64_t qwOrder;
  uint32_t uFlags;  // which of the fields below were given
  uint32_t uCallbackMessage;
  uint32_t nIconResourceId;
  WCHAR szTip[128];
};

struct tSharedArea {
  std::atomic<int32_t> nLockHolder;  // the process id holding the lock, 0 when free
  uint64_t qwNextOrder;
  tSharedIcon icons[kMaxIcons];
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

bool ProcessEnded(int32_t nProcessId) { return kill(nProcessId, 0) != 0 && errno == ESRCH; }

// Holds the area's lock, which every process of the scope shares; the lock of a process that
// ended while holding it is taken over.
class CAreaLock {
 public:
  CAreaLock() : pArea(static_cast<tSharedArea*>(MapSharedSection("Shell", "NotifyIcons", sizeof(tSharedArea)))) {
    if (pArea == nullptr) return;
    const int32_t self = getpid();
    int32_t holder = 0;
    while (!pArea->nLockHolder.compare_exchange_weak(holder, self, std::memory_order_acquire)) {
      if (holder == 0 || !ProcessEnded(holder)) {
        holder = 0;
        std::this_thread::yield();
      }
    }
    for (tSharedIcon& icon : pArea->icons) {
      if (icon.nProcessId != 0 && ProcessEnded(icon.nProcessId)) icon = {};
    }
  }
  ~CAreaLock() {
    if (pArea != nullptr) pArea->nLockHolder.store(0, std::memory_order_release);
  }
  tSharedArea* Area() const { return pArea; }
  tSharedIcon* Find(HWND hWnd, UINT uID) const {
    for (tSharedIcon& icon : pArea->icons) {
      if (icon.nProcessId == getpid() && icon.qwWindow == reinterpret_cast<uint64_t>(hWnd) && icon.uID == uID) {
        return &icon;
      }
    }
    return nullptr;
  }

 private:
  tSharedArea* pArea;
};

bool ValidSize(DWORD cbSize) {
  return cbSize == NOTIFYICONDATAW_V1_SIZE || cbSize == NOTIFYICONDATAW_V2_SIZE || cbSize == NOTIFYICONDATAW_V3_SIZE ||
         cbSize == sizeof(NOTIFYICONDATAW);
}

void CopyFields(tSharedIcon& icon, const NOTIFYICONDATAW& data) {
  if ((data.uFlags & NIF_MESSAGE) != 0) icon.uCallbackMessage = data.uCallbackMessage;
  if ((data.uFlags & NIF_ICON) != 0) icon.nIconResourceId = SimIconResourceId(data.hIcon);
  if ((data.uFlags & NIF_TIP) != 0) {
    // The oldest record holds a tip of 64 characters; the shell takes what fits and terminates it.
    const size_t cchField = data.cbSize == NOTIFYICONDATAW_V1_SIZE ? 64 : 128;
    size_t n = 0;
    while (n < cchField - 1 && data.szTip[n] != 0) {
      icon.szTip[n] = data.szTip[n];
      ++n;
    }
    icon.szTip[n] = 0;
  }
  icon.uFlags |= data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

BOOL ChangeIcons(DWORD dwMessage, const NOTIFYICONDATAW& data);

}  // namespace

BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData) {
  if (lpData == nullptr || !ValidSize(lpData->cbSize)) return FALSE;
  // Reaching the shell's area can take memory; without it the call fails.
  return FailOnOutOfMemory(FALSE, [&] { return ChangeIcons(dwMessage, *lpData); });
}

namespace {

BOOL ChangeIcons(DWORD dwMessage, const NOTIFYICONDATAW& data) {
  const NOTIFYICONDATAW* lpData = &data;
  CAreaLock lock;
  if (lock.Area() == nullptr) return FALSE;
  tSharedIcon* pIcon = lock.Find(lpData->hWnd, lpData->uID);
  switch (dwMessage) {
    case NIM_ADD: {
      if (pIcon != nullptr || !IsWindow(lpData->hWnd)) return FALSE;
      auto& icons = lock.Area()->icons;
      auto free = std::find_if(std::begin(icons), std::end(icons), [](const tSharedIcon& i) { return i.nProcessId == 0; });
      if (free == std::end(icons)) return FALSE;
      *free = {};
      free->nProcessId = getpid();
      free->uID = lpData->uID;
      free->qwWindow = reinterpret_cast<uint64_t>(lpData->hWnd);
      free->qwOrder = lock.Area()->qwNextOrder++;
      CopyFields(*free, *lpData);
      return TRUE;
    }
    case NIM_MODIFY:
      if (pIcon == nullptr) return FALSE;
      CopyFields(*pIcon, *lpData);
      return TRUE;
    case NIM_DELETE:
      if (pIcon == nullptr) return FALSE;
      *pIcon = {};
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<tSimNotifyIcon> SimNotifyIcons() {
  std::vector<std::pair<uint64_t, tSimNotifyIcon>> found;
  {
    CAreaLock lock;
    if (lock.Area() == nullptr) return {};
    for (const tSharedIcon& icon : lock.Area()->icons) {
      if (icon.nProcessId == 0) continue;
      found.push_back({icon.qwOrder,
                       {icon.nProcessId, reinterpret_cast<HWND>(icon.qwWindow), icon.uID, icon.uCallbackMessage,
                        icon.nIconResourceId, WideString(icon.szTip)}});
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<tSimNotifyIcon> icons;
  for (auto& [order, icon] : found) icons.push_back(std::move(icon));
  return icons;
}

BOOL SimNotifyIconMouse(HWND hWnd, UINT uID, UINT uMouseMessage) {
  UINT uCallbackMessage;
  {
    CAreaLock lock;
    if (lock.Area() == nullptr) return FALSE;
    tSharedIcon* pIcon = lock.Find(hWnd, uID);
    if (pIcon == nullptr || (pIcon->uFlags & NIF_MESSAGE) == 0) return FALSE;
    uCallbackMessage = pIcon->uCallbackMessage;
  }
  return PostMessageW(hWnd, uCallbackMessage, uID, static_cast<LPARAM>(uMouseMessage));
}

void SimClearNotifyIcons() {
  CAreaLock lock;
  if (lock.Area() == nullptr) return;
  for (tSharedIcon& icon : lock.Area()->icons) icon = {};
}
