// Popup menus. Tracking a menu asks the user (user.cpp), whom the test plays: each choice is a
// click on an item or outside the menu. A click outside closes the menu only when its
// owner is the foreground window, as on Windows; otherwise the menu stays open for the next click.
#include <map>
#include <new>

#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

namespace {

struct tMenuTable {
  std::mutex lock;
  std::map<uintptr_t, std::vector<tSimMenuItem>> menus;
  uintptr_t next = 0x20010;
  std::vector<tSimTrackedMenu> tracked;
};
tMenuTable& Menus() {
  static CLasting<tMenuTable> table;
  return *table;
}

bool Selectable(const tSimMenuItem& item) {
  return (item.uFlags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP)) == 0;
}

}  // namespace

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> guard(Menus().lock);
  return FailOnOutOfMemory(HMENU{nullptr}, [] {
    const uintptr_t value = Menus().next;
    Menus().menus[value];
    Menus().next += 0x10;
    return reinterpret_cast<HMENU>(value);
  });
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  std::lock_guard<std::mutex> guard(Menus().lock);
  auto found = Menus().menus.find(reinterpret_cast<uintptr_t>(hMenu));
  if (found == Menus().menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Submenus and owner-drawn or bitmap items are not served.
  if ((uFlags & ~static_cast<UINT>(MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED)) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if ((uFlags & MF_SEPARATOR) == 0 && lpNewItem == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return FailOnOutOfMemory(FALSE, [&] {
    tSimMenuItem item{uFlags, uIDNewItem, WideString()};
    if ((uFlags & MF_SEPARATOR) == 0) item.text = lpNewItem;
    found->second.push_back(std::move(item));
    return TRUE;
  });
}

BOOL DestroyMenu(HMENU hMenu) {
  std::lock_guard<std::mutex> guard(Menus().lock);
  if (Menus().menus.erase(reinterpret_cast<uintptr_t>(hMenu)) == 0) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
  tSimTrackedMenu record{hWnd, uFlags, x, y, GetForegroundWindow() == hWnd, {}, 0, false};
  {
    std::lock_guard<std::mutex> guard(Menus().lock);
    auto found = Menus().menus.find(reinterpret_cast<uintptr_t>(hMenu));
    if (found == Menus().menus.end()) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    if (!IsWindowOfThisThread(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The user clicks until the menu closes; with nothing more to do, Escape closes it.
    UINT_PTR choice;
    while (record.nChosen == 0 && TakeUserMenuChoice(&choice)) {
      if (choice == kSimClickOutside) {
        if (record.bOwnerForeground) break;
        record.bLeftOpen = true;
        continue;
      }
      for (const tSimMenuItem& item : found->second) {
        if (item.nId == choice && Selectable(item)) record.nChosen = choice;
      }
    }
    // The test's record of the menu; one there is no memory for is left out.
    try {
      record.items = found->second;
      Menus().tracked.push_back(record);
    } catch (const std::bad_alloc&) {
    }
  }
  if ((uFlags & TPM_RETURNCMD) != 0) return static_cast<BOOL>(record.nChosen);
  if (record.nChosen != 0) PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(record.nChosen, 0), 0);
  return TRUE;
}

std::vector<tSimTrackedMenu> SimTakeTrackedMenus() {
  std::lock_guard<std::mutex> guard(Menus().lock);
  std::vector<tSimTrackedMenu> taken;
  taken.swap(Menus().tracked);
  return taken;
}

size_t SimOpenMenuCount() {
  std::lock_guard<std::mutex> guard(Menus().lock);
  return Menus().menus.size();
}
