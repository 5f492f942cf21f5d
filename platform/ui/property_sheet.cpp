// Property sheet pages and the sound control panel's sheet of an endpoint: it creates a page
// extension by class id, takes the pages its AddPages offers, shows them and, on closing,
// destroys what it owns and releases the extension.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>

#include <shlobj.h>
#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/com/com.h"
#include "platform/ui/resource_section.h"
#include "platform/ui/sim.h"
#include "platform/ui/window_system.h"

const IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellPropSheetExt = {0x000214E9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A page: the sheet's own copy of the description, which the page's WM_INITDIALOG receives.
struct _PSP {
  // The sheet's own copy, so the caller's description may go away once CreatePropertySheetPageW
  // returns.
  PROPSHEETPAGEW psp;
};

namespace {

// Every page that was created and not yet destroyed; a handle missing here makes AddPage and
// DestroyPropertySheetPage abort.
struct tPageTable {
  std::mutex lock;
  std::set<HPROPSHEETPAGE> live;
};
tPageTable& Pages() {
  static CLasting<tPageTable> table;
  return *table;
}

// Creations to come before the one that fails; 0: none fails.
std::atomic<int> g_nFailingCreation{0};

// Counts down and reports failure only on the step from 1 to 0: after a setting of 3 the first two
// creations succeed, the third fails, and later ones succeed. A failed compare-exchange reloads n,
// so concurrent creations each take one step.
bool TakeCreationFailure() {
  for (int n = g_nFailingCreation.load(); n > 0;) {
    if (g_nFailingCreation.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

// PSP_USETITLE's string wins; otherwise the title comes from the dialog resource. A template given
// by name, a missing resource or a record of another size gives an empty title.
WideString TemplateTitle(const PROPSHEETPAGEW& psp) {
  if ((psp.dwFlags & PSP_USETITLE) != 0 && psp.pszTitle != nullptr && !IS_INTRESOURCE(psp.pszTitle)) return psp.pszTitle;
  if (!IS_INTRESOURCE(psp.pszTemplate)) return u"";
  const tSimResource* resource = FindSimResource(
      psp.hInstance, SIM_RT_DIALOG, static_cast<WORD>(reinterpret_cast<uintptr_t>(psp.pszTemplate)));
  if (resource == nullptr || resource->cbData != sizeof(tSimDialogTemplate)) return u"";
  const auto* dialog = static_cast<const tSimDialogTemplate*>(resource->pData);
  return dialog->pszTitle != nullptr ? dialog->pszTitle : u"";
}

}  // namespace

// Only a record of the full current size is accepted. The page is added to the live set under the
// lock; without memory for that, the copy is deleted and null returned.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer) {
  if (constPropSheetPagePointer == nullptr || constPropSheetPagePointer->dwSize != sizeof(PROPSHEETPAGEW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (TakeCreationFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* page = new (std::nothrow) _PSP{*constPropSheetPagePointer};
  if (page == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(Pages().lock);
  if (!FailOnOutOfMemory(false, [&] {
        Pages().live.insert(page);
        return true;
      })) {
    delete page;
    return nullptr;
  }
  return page;
}

// An unknown or twice-destroyed handle aborts; the copy is freed outside the lock.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPage) {
  {
    std::lock_guard<std::mutex> guard(Pages().lock);
    if (Pages().live.erase(hPage) == 0) {
      std::fprintf(stderr, "DestroyPropertySheetPage: %p is no live page (destroyed twice?)\n", static_cast<void*>(hPage));
      std::abort();
    }
  }
  delete hPage;
  return TRUE;
}

// Zero or a negative count turns the injected failure off.
void SimFailPropertySheetPageCreation(int nCreation) { g_nFailingCreation = nCreation > 0 ? nCreation : 0; }

size_t SimPropertySheetPageCount() {
  std::lock_guard<std::mutex> guard(Pages().lock);
  return Pages().live.size();
}

CSimPropertySheet::CSimPropertySheet(LPCWSTR pszEndpointId, IPropertyStore* pFxStore, int nRefusePage)
    : endpointId(pszEndpointId != nullptr ? pszEndpointId : u""), pStore(pFxStore), nRefuse(nRefusePage) {
  // The parameters handed to AddPages hold this sheet as the AddPage parameter and point into
  // endpointId, so the sheet must outlive the extension's use of them.
  pParams = new AudioFXExtensionParams{reinterpret_cast<LPARAM>(this), endpointId.data(), pStore};
}

// Destroy runs first, since the extension may still hold the parameters until it is released.
CSimPropertySheet::~CSimPropertySheet() {
  Destroy();
  delete static_cast<AudioFXExtensionParams*>(pParams);
}

// The sheet window is made before the extension; if creation fails, hr is returned and the window
// stays until Destroy. Initialize's result is not checked, and AddPages' result is the call's.
HRESULT CSimPropertySheet::Open(REFCLSID clsid) {
  RegisterSystemClasses();
  hSheet = CreateWindowExW(0, kDialogClassName, u"Properties", WS_POPUP | WS_CAPTION, 0, 0, 410, 460, nullptr, nullptr,
                           nullptr, nullptr);
  IShellPropSheetExt* ext = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext));
  if (FAILED(hr)) return hr;
  pExtension = ext;
  IShellExtInit* init = nullptr;
  if (SUCCEEDED(ext->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)))) {
    init->Initialize(nullptr, nullptr, nullptr);
    init->Release();
  }
  return ext->AddPages(&CSimPropertySheet::AddPage, reinterpret_cast<LPARAM>(pParams));
}

// The sheet's add-page callback: lParam is the AddPageParam the sheet handed out.
BOOL CSimPropertySheet::AddPage(HPROPSHEETPAGE hPage, LPARAM lParam) {
  auto* sheet = reinterpret_cast<CSimPropertySheet*>(lParam);
  {
    std::lock_guard<std::mutex> guard(Pages().lock);
    if (Pages().live.count(hPage) == 0) {
      std::fprintf(stderr, "AddPage: %p is no live page\n", static_cast<void*>(hPage));
      std::abort();
    }
  }
  // nRefuse counts offers from 1: with nRefuse 2 the second page offered is refused; 0 or a
  // negative value refuses none.
  const bool bAccept = static_cast<int>(sheet->offered.size()) + 1 != sheet->nRefuse;
  // A template given by name is recorded as 0.
  const UINT nTemplate = IS_INTRESOURCE(hPage->psp.pszTemplate)
                             ? static_cast<UINT>(reinterpret_cast<uintptr_t>(hPage->psp.pszTemplate))
                             : 0;
  // A host without memory to hold the page refuses it.
  return ReturnOnOutOfMemory(FALSE, [&] {
    // Both vectors are reserved before either push, so running out of memory leaves both
    // unchanged, and pageWindows keeps one slot per accepted page.
    sheet->offered.reserve(sheet->offered.size() + 1);
    sheet->pageWindows.reserve(sheet->pageWindows.size() + 1);
    sheet->offered.push_back({hPage, nTemplate, TemplateTitle(hPage->psp), bAccept});
    if (bAccept) sheet->pageWindows.push_back(nullptr);
    return bAccept ? TRUE : FALSE;
  });
}

// Accepted pages in offer order, so title i belongs to ShowPage(i) and PageWindow(i).
std::vector<WideString> CSimPropertySheet::PageTitles() const {
  std::vector<WideString> titles;
  for (const tSimSheetPage& page : offered) {
    if (page.bAccepted) titles.push_back(page.title);
  }
  return titles;
}

// Offered pages are walked counting only accepted ones to find the index. The page's dialog is
// created once and kept; every other page window is hidden and posted messages are pumped. Null
// while a modal dialog disables the sheet.
HWND CSimPropertySheet::ShowPage(size_t nAcceptedIndex) {
  if (nAcceptedIndex >= pageWindows.size() || !TakesInput()) return nullptr;
  size_t n = 0;
  for (const tSimSheetPage& page : offered) {
    if (!page.bAccepted || n++ != nAcceptedIndex || page.hPage == nullptr) continue;
    HWND& hPageWnd = pageWindows[nAcceptedIndex];
    if (hPageWnd == nullptr) {
      PROPSHEETPAGEW& psp = page.hPage->psp;
      hPageWnd = CreateDialogWindow(psp.hInstance, psp.pszTemplate, hSheet, psp.pfnDlgProc, reinterpret_cast<LPARAM>(&psp), true);
    }
    for (HWND other : pageWindows) {
      if (other != nullptr) ShowWindow(other, other == hPageWnd ? SW_SHOW : SW_HIDE);
    }
    SimPumpMessages();
    return hPageWnd;
  }
  return nullptr;
}

// Null for a page not yet shown.
HWND CSimPropertySheet::PageWindow(size_t nAcceptedIndex) const {
  return nAcceptedIndex < pageWindows.size() ? pageWindows[nAcceptedIndex] : nullptr;
}

// FALSE while a page's modal dialog disables the sheet; the sheet stays open.
BOOL CSimPropertySheet::Close() {
  if (!TakesInput()) return FALSE;
  Destroy();
  return TRUE;
}

// A modal dialog of a page disables the sheet while it runs.
bool CSimPropertySheet::TakesInput() const { return hSheet == nullptr || IsWindowEnabled(hSheet); }

// Page windows go before their descriptions and the extension is released last, since the page
// procedures come from its pages; every handle is nulled, so running again does nothing.
void CSimPropertySheet::Destroy() {
  for (HWND& hPageWnd : pageWindows) {
    if (hPageWnd != nullptr) DestroyWindow(hPageWnd);
    hPageWnd = nullptr;
  }
  for (tSimSheetPage& page : offered) {
    if (page.bAccepted && page.hPage != nullptr) DestroyPropertySheetPage(page.hPage);
    page.hPage = nullptr;
  }
  pageWindows.clear();
  if (hSheet != nullptr) DestroyWindow(hSheet);
  hSheet = nullptr;
  SafeRelease(&pExtension);
}
