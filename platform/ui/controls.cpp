// The predefined window classes (static text, buttons, the dialog class) and the common-controls
// start. The controls here only hold their text; the dialog manager (dialogs.cpp) and the user
// (ui/sim.h) do the rest.
#include <mutex>

#include "ui/commctrl.h"
#include "ui/window_system.h"

void RegisterSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    for (LPCWSTR name : {u"Static", u"Button"}) {
      wc.lpszClassName = name;
      RegisterClassExW(&wc);
    }
    wc.lpfnWndProc = DefDlgProcW;
    wc.lpszClassName = kDialogClassName;
    RegisterClassExW(&wc);
  });
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  if (picce == nullptr || picce->dwSize != sizeof *picce) return FALSE;
  RegisterSystemClasses();
  return TRUE;
}
