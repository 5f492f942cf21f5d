// The user, as the tests play them: the cursor, and the clicks waiting for the next menu or
// modal dialog of the process.
#include <functional>
#include <vector>

#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

namespace {

// The simulated user's state, shared by every thread; each field is read and written only under
// `lock`.
struct tUser {
  std::mutex lock;
  // Stays at the origin until SimSetCursorPos moves it.
  POINT cursor{0, 0};
  // Vectors: made empty, they take no memory, so the table's first use cannot run out of it.
  std::vector<UINT_PTR> menuChoices;
  std::vector<int> dialogButtons;
  // An empty function means no handler; RunUserDialogHandler then returns false.
  std::function<void(HWND, UINT)> dialogHandler;
  // One entry per MessageBoxW call, held until SimTakeMessageBoxes takes them all.
  std::vector<tSimMessageBox> messageBoxes;
};
tUser& User() {
  static CLasting<tUser> user;
  return *user;
}

// First in, first out: with choices 5 then 7 queued, the first take gives 5 and the second gives
// 7. It takes User().lock itself, so it must not be called while that lock is held.
template <class T>
bool TakeFront(std::vector<T>& queue, T* pValue) {
  std::lock_guard<std::mutex> guard(User().lock);
  if (queue.empty()) return false;
  *pValue = queue.front();
  queue.erase(queue.begin());
  return true;
}

}  // namespace

// Each call uses up one queued click; false when none is waiting.
bool TakeUserMenuChoice(UINT_PTR* pnId) { return TakeFront(User().menuChoices, pnId); }
bool TakeUserDialogButton(int* pnId) { return TakeFront(User().dialogButtons, pnId); }

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (lpPoint == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(User().lock);
  *lpPoint = User().cursor;
  return TRUE;
}

void SimSetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> guard(User().lock);
  User().cursor = {x, y};
}

void SimQueueMenuChoice(UINT_PTR nId) {
  std::lock_guard<std::mutex> guard(User().lock);
  User().menuChoices.push_back(nId);
}

void SimQueueDialogButton(int nId) {
  std::lock_guard<std::mutex> guard(User().lock);
  User().dialogButtons.push_back(nId);
}

// Clears the queued clicks and the handler, but leaves the cursor and the recorded message boxes.
void SimClearUserActions() {
  std::lock_guard<std::mutex> guard(User().lock);
  User().menuChoices.clear();
  User().dialogButtons.clear();
  User().dialogHandler = nullptr;
}

void SimSetDialogHandler(std::function<void(HWND hDlg, UINT nTemplateId)> handler) {
  std::lock_guard<std::mutex> guard(User().lock);
  User().dialogHandler = std::move(handler);
}

bool RunUserDialogHandler(HWND hDlg, UINT nTemplateId) {
  // The handler is copied under the lock and called after the lock is released, so it may itself
  // queue clicks or set a new handler without blocking on the lock.
  const std::function<void(HWND, UINT)> handler = ReturnOnOutOfMemory(std::function<void(HWND, UINT)>(), [] {
    std::lock_guard<std::mutex> guard(User().lock);
    return User().dialogHandler;
  });
  if (!handler) return false;
  handler(hDlg, nTemplateId);
  return true;
}

// The box is only recorded, and the answer is always IDOK. A null text is stored as empty and a
// null caption as "Error".
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  std::lock_guard<std::mutex> guard(User().lock);
  return FailOnOutOfMemory(0, [&] {  // 0: the box could not be shown
    User().messageBoxes.push_back(
        {hWnd, lpText != nullptr ? lpText : u"", lpCaption != nullptr ? lpCaption : u"Error", uType});
    return IDOK;
  });
}

// The swap hands back every recorded box and leaves the list empty for the next check.
std::vector<tSimMessageBox> SimTakeMessageBoxes() {
  std::lock_guard<std::mutex> guard(User().lock);
  std::vector<tSimMessageBox> taken;
  taken.swap(User().messageBoxes);
  return taken;
}
