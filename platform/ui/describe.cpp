// A window and its controls as data (JSON), for the snapshots people look at.
#include <sstream>

#include <commctrl.h>
#include "platform/base/wide_string.h"
#include "platform/ui/resource_section.h"
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

namespace {

// Escapes quotes and backslashes in the UTF-8 text and turns control bytes such as tab or newline
// into spaces; bytes of multibyte characters pass, since the test is unsigned.
std::string Quoted(const WideString& text) {
  std::string out = "\"";
  for (char c : Utf8FromWide(text)) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out + "\"";
}

void DescribeOne(std::ostringstream& out, HWND hWnd, const char* kind) {
  WCHAR text[512];
  // Text longer than the 512-character buffer is cut.
  GetWindowTextW(hWnd, text, 512);
  RECT r;
  GetWindowRect(hWnd, &r);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hWnd, GWL_STYLE));
  // The object is left open for the caller's fields. px is position and size in pixels; du turns
  // them back into dialog units with the 6 by 13 base units dialogs.cpp uses, rounding down, so 10
  // du high becomes 16 px and reads back as 9.
  out << "{\"kind\":\"" << kind << "\",\"id\":" << GetDlgCtrlID(hWnd) << ",\"text\":" << Quoted(text)
      << ",\"style\":" << style << ",\"visible\":" << (IsWindowVisible(hWnd) ? "true" : "false")
      << ",\"enabled\":" << (IsWindowEnabled(hWnd) ? "true" : "false") << ",\"px\":[" << r.left << "," << r.top << ","
      << r.right - r.left << "," << r.bottom - r.top << "],\"du\":[" << r.left * 4 / 6 << "," << r.top * 8 / 13 << ","
      << (r.right - r.left) * 4 / 6 << "," << (r.bottom - r.top) * 8 / 13 << "]";
}

}  // namespace

std::string SimDescribeWindow(HWND hWnd) {
  std::ostringstream out;
  // The dialog's object stays open around the controls array; the final "]}" closes both.
  DescribeOne(out, hWnd, "dialog");
  out << ",\"controls\":[";
  bool bFirst = true;
  for (HWND hChild : ChildWindows(hWnd)) {
    if (!bFirst) out << ",";
    bFirst = false;
    const tSimControlKind kind = SimControlKind(hChild);
    // Indexed by the value SimControlKind returns.
    static const char* const kNames[] = {"other", "static", "button", "edit", "combobox", "trackbar", "listview"};
    DescribeOne(out, hChild, kNames[kind]);
    switch (kind) {
      case kSimButton: out << ",\"check\":" << SendMessageW(hChild, BM_GETCHECK, 0, 0); break;
      case kSimStatic: {
        // The stored bitmap handle is read as the simulation's bitmap object for its id and size.
        auto* bitmap = reinterpret_cast<tSimBitmapObject*>(SendMessageW(hChild, STM_GETIMAGE, IMAGE_BITMAP, 0));
        if (bitmap != nullptr) out << ",\"bitmap\":[" << bitmap->wId << "," << bitmap->size.cx << "," << bitmap->size.cy << "]";
        break;
      }
      case kSimTrackBar:
        out << ",\"pos\":" << SendMessageW(hChild, TBM_GETPOS, 0, 0) << ",\"range\":[" << SendMessageW(hChild, TBM_GETRANGEMIN, 0, 0)
            << "," << SendMessageW(hChild, TBM_GETRANGEMAX, 0, 0) << "]";
        break;
      case kSimComboBox: {
        out << ",\"selection\":" << SendMessageW(hChild, CB_GETCURSEL, 0, 0) << ",\"items\":[";
        const int n = static_cast<int>(SendMessageW(hChild, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
          WCHAR item[256];
          SendMessageW(hChild, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
          out << (i > 0 ? "," : "") << Quoted(item);
        }
        out << "]";
        break;
      }
      case kSimListView: {
        out << ",\"items\":[";
        const int n = static_cast<int>(SendMessageW(hChild, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
          WCHAR item[256];
          LVITEMW lv{};
          lv.pszText = item;
          lv.cchTextMax = 256;
          // Item text longer than 255 characters is cut.
          SendMessageW(hChild, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&lv));
          // Mask 0xFFFF returns every state bit; checked means state image 2, as
          // SimClickListItemCheck sets it.
          const UINT state = static_cast<UINT>(SendMessageW(hChild, LVM_GETITEMSTATE, static_cast<WPARAM>(i), 0xFFFF));
          out << (i > 0 ? "," : "") << "{\"text\":" << Quoted(item) << ",\"checked\":"
              << ((state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? "true" : "false")
              << ",\"selected\":" << ((state & LVIS_SELECTED) != 0 ? "true" : "false") << "}";
        }
        out << "]";
        break;
      }
      default: break;
    }
    // Closes the object DescribeOne left open.
    out << "}";
  }
  out << "]}";
  return out.str();
}
