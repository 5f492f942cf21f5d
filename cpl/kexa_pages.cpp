/*
 * Two property pages over an effects property store. The Tyvorn page mirrors the file's shared
 * record, g_tyvorn, in a check box, two radio buttons and three gain sliders, and a bypass check
 * box mirrors the disable-system-effects flag. OnInitDialog loads both; each user action then
 * re-reads the stored record, changes one field and writes it back. Refresh messages reload the
 * record or the flag; the page registers for them in OnInitDialog, unregisters in OnDestroy, and
 * ignores them while bInitialized is 0. The empty page keeps only the bypass check box, with the
 * same load, write and refresh steps.
 */
#include "cpl/kexa_pages.h"

#include <cstdio>

#include "cpl/resource.h"
#include "cpl/settings_access.h"
#include "effect_keys/effect_keys.h"

namespace {

// One record for the whole file, shared by every Tyvorn page and handed out by KexaTyvornRecord.
_KexaBrivoTyvorn g_tyvorn{};

// These arrays and kGainFields are parallel: index i ties a slider to its value label and its
// record field, in the order CGain, LeftVGain, RightVGain.
const int kGainSliderIds[3] = {IDC_CGAIN, IDC_LEFT_VGAIN, IDC_RIGHT_VGAIN};
const int kGainValueIds[3] = {IDC_CGAIN_VALUE, IDC_LEFT_VGAIN_VALUE, IDC_RIGHT_VGAIN_VALUE};
// Picture index 2 is hidden in OnInitDialog; only indexes 0 and 1 get bitmaps.
const int kPictureIds[3] = {IDC_KEXA_PICTURE_UPPER, IDC_KEXA_PICTURE_LOWER, IDC_KEXA_PICTURE_HIDDEN};
int32_t _KexaBrivoTyvorn::*const kGainFields[3] = {&_KexaBrivoTyvorn::CGain, &_KexaBrivoTyvorn::LeftVGain,
                                                   &_KexaBrivoTyvorn::RightVGain};

// "%.02f" of position / 100.
WideString GainText(int nPos) {
  // For example, slider position 125 gives "1.25" and position 5 gives "0.05".
  char text[32];
  std::snprintf(text, sizeof text, "%.02f", nPos / 100.0);
  return WideFromUtf8(text);
}

}  // namespace

_KexaBrivoTyvorn& KexaTyvornRecord() { return g_tyvorn; }

// --- the Tyvorn page ---

BEGIN_MESSAGE_MAP(CKexaPage, CPropertyPage)
ON_BN_CLICKED(IDC_ENABLE_TYVORN, &CKexaPage::OnEnableTyvorn)
ON_BN_CLICKED(IDC_CINEMA, &CKexaPage::OnCinema)
ON_BN_CLICKED(IDC_MUSIC, &CKexaPage::OnMusic)
ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_CGAIN, &CKexaPage::OnGainReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_LEFT_VGAIN, &CKexaPage::OnGainReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_RIGHT_VGAIN, &CKexaPage::OnGainReleased)
ON_WM_HSCROLL()
ON_BN_CLICKED(IDC_DISABLE_ALL, &CKexaPage::OnBypass)
ON_WM_DESTROY()
ON_MESSAGE(WM_PAGE_REFRESH, &CKexaPage::OnPageRefresh)
END_MESSAGE_MAP()

CKexaPage::CKexaPage() : CPropertyPage(IDD_KEXA) {}

// OnInitDialog loads the bitmaps once, and they are freed only with the page object, so a dialog
// created again reuses them.
CKexaPage::~CKexaPage() {
  if (hUpperBitmap != nullptr) DeleteObject(hUpperBitmap);
  if (hLowerBitmap != nullptr) DeleteObject(hLowerBitmap);
}

void CKexaPage::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, IDC_ENABLE_TYVORN, enableTyvorn);
  DDX_Control(pDX, IDC_CINEMA, cinema);
  DDX_Control(pDX, IDC_MUSIC, music);
  for (int i = 0; i < 3; ++i) {
    DDX_Control(pDX, kGainSliderIds[i], gains[i]);
    DDX_Control(pDX, kGainValueIds[i], gainValues[i]);
    DDX_Control(pDX, kPictureIds[i], pictures[i]);
  }
  DDX_Control(pDX, IDC_DISABLE_ALL, bypass);
}

BOOL CKexaPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  cinema.SetButtonStyle(BS_AUTORADIOBUTTON);
  music.SetButtonStyle(BS_AUTORADIOBUTTON);
  if (hUpperBitmap == nullptr) hUpperBitmap = LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDB_KEXA_UPPER));
  if (hLowerBitmap == nullptr) hLowerBitmap = LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDB_KEXA_LOWER));
  pictures[0].SetBitmap(hUpperBitmap);
  pictures[0].SetWindowPos(nullptr, 10, 260, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  pictures[1].SetBitmap(hLowerBitmap);
  pictures[1].SetWindowPos(nullptr, 10, 330, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  pictures[2].ShowWindow(SW_HIDE);

  IPropertyStore* store = binding.pFxStore;
  int bypassValue = 0;
  // The read's result is not checked, so on failure bypassValue stays 0 and the box stays
  // unchecked. As in ReadRecord and WriteRecord, a second argument of 1 reads into the value and 0
  // writes it.
  AccessDisableSysFx(store, 1, &bypassValue);
  bypass.SetCheck(bypassValue != 0 ? BST_CHECKED : BST_UNCHECKED);
  // On first run a fixed default record is written to the store. Otherwise the stored record is
  // read into a zeroed record, which stays zeroed if the read fails.
  if (TakeFirstRun(store, PKEY_FirstRun_Brivo)) {
    g_tyvorn = {0, 0, 50, 0, 0};
    AccessKexaTyvorn(store, 0, &g_tyvorn);
  } else {
    g_tyvorn = {};
    AccessKexaTyvorn(store, 1, &g_tyvorn);
  }
  // This must follow the bypass load, because UpdateControls reads the bypass box to enable or
  // grey the other controls.
  UpdateControls();
  callbacks.Add(binding, m_hWnd);
  // This is set last, after registering for refreshes, so OnPageRefresh ignores any refresh that
  // arrives before the controls hold values.
  bInitialized = 1;
  return TRUE;
}

// The label follows the slider's current position, not the record, so it also shows a drag that is
// not yet stored.
void CKexaPage::ShowGain(int nGain) { gainValues[nGain].SetWindowText(GainText(gains[nGain].GetPos()).c_str()); }

void CKexaPage::EnableModeAndGains(bool bModes, bool bGains) {
  cinema.EnableWindow(bModes);
  music.EnableWindow(bModes);
  for (CSliderCtrl& gain : gains) gain.EnableWindow(bGains);
}

// With bypass checked, every other control is disabled whatever the record says. With bypass
// clear, enable set and mode 1, the radios and sliders are all enabled; with mode 0, only the
// radios are.
void CKexaPage::UpdateControls() {
  enableTyvorn.SetCheck(g_tyvorn.enable != 0 ? BST_CHECKED : BST_UNCHECKED);
  cinema.SetCheck(g_tyvorn.mode == 0 ? BST_CHECKED : BST_UNCHECKED);
  music.SetCheck(g_tyvorn.mode != 0 ? BST_CHECKED : BST_UNCHECKED);
  for (int i = 0; i < 3; ++i) {
    gains[i].SetPos(g_tyvorn.*kGainFields[i]);
    ShowGain(i);
  }
  const bool bBypass = bypass.GetCheck() == BST_CHECKED;
  enableTyvorn.EnableWindow(!bBypass);
  if (enableTyvorn.GetCheck() != BST_CHECKED || bBypass) {
    EnableModeAndGains(false, false);
  } else {
    // The gains apply to Music mode.
    EnableModeAndGains(true, cinema.GetCheck() != BST_CHECKED);
  }
}

void CKexaPage::WriteRecord() { AccessKexaTyvorn(binding.pFxStore, 0, &g_tyvorn); }

// Another program may have written the setting since the page last heard of it: an action changes
// its own field of what is stored now. A failed read keeps the page's record.
void CKexaPage::ReadRecord() {
  _KexaBrivoTyvorn stored{};
  if (SUCCEEDED(AccessKexaTyvorn(binding.pFxStore, 1, &stored))) g_tyvorn = stored;
}

// The enable field is set only when its box is checked and bypass is not. The controls follow the
// check boxes, not the re-read record.
void CKexaPage::OnEnableTyvorn() {
  ReadRecord();
  if (enableTyvorn.GetCheck() == BST_CHECKED && bypass.GetCheck() != BST_CHECKED) {
    g_tyvorn.enable = 1;
    if (cinema.GetCheck() == BST_CHECKED) {
      // In Cinema mode only the radios are enabled; the sliders keep whatever state they already
      // had.
      cinema.EnableWindow(TRUE);
      music.EnableWindow(TRUE);
    } else {
      EnableModeAndGains(true, true);
    }
  } else {
    g_tyvorn.enable = 0;
    EnableModeAndGains(false, false);
  }
  WriteRecord();
}

void CKexaPage::OnCinema() {
  ReadRecord();
  g_tyvorn.mode = 0;
  WriteRecord();
  // The sliders follow the mode: OnCinema disables them for mode 0 and OnMusic enables them for
  // mode 1.
  for (CSliderCtrl& gain : gains) gain.EnableWindow(FALSE);
}

void CKexaPage::OnMusic() {
  ReadRecord();
  g_tyvorn.mode = 1;
  WriteRecord();
  for (CSliderCtrl& gain : gains) gain.EnableWindow(TRUE);
}

// Each of the three sliders sends this on release, and idFrom picks the one field to store, so a
// whole drag writes the store once.
void CKexaPage::OnGainReleased(NMHDR* pNMHDR, LRESULT* pResult) {
  *pResult = 0;
  for (int i = 0; i < 3; ++i) {
    if (static_cast<int>(pNMHDR->idFrom) == kGainSliderIds[i]) {
      ReadRecord();
      g_tyvorn.*kGainFields[i] = gains[i].GetPos();
      WriteRecord();
    }
  }
}

// While a slider is dragged only its value label changes; OnGainReleased writes the store on
// release.
void CKexaPage::OnHScroll(UINT, UINT, CScrollBar* pScrollBar) {
  for (int i = 0; i < 3; ++i) {
    if (pScrollBar != nullptr && pScrollBar->GetSafeHwnd() == gains[i].GetSafeHwnd()) ShowGain(i);
  }
  Default();
}

void CKexaPage::OnBypass() {
  // The value is taken before UpdateControls, which enables or greys the controls from the same
  // box. Only the flag is written; the Tyvorn record is not.
  int value = bypass.GetCheck() == BST_CHECKED ? 1 : 0;
  UpdateControls();
  AccessDisableSysFx(binding.pFxStore, 0, &value);
}

LRESULT CKexaPage::OnPageRefresh(WPARAM wParam, LPARAM) {
  // PAGE_REFRESH_SYSFX reloads the bypass flag and PAGE_REFRESH_TYVORN reloads the record; a
  // failed read leaves the page as it was. Before OnInitDialog and after OnDestroy, nothing
  // changes.
  if (bInitialized && wParam == PAGE_REFRESH_SYSFX) {
    int value = 0;
    if (SUCCEEDED(AccessDisableSysFx(binding.pFxStore, 1, &value))) {
      bypass.SetCheck(value != 0 ? BST_CHECKED : BST_UNCHECKED);
      UpdateControls();
    }
  } else if (bInitialized && wParam == PAGE_REFRESH_TYVORN) {
    _KexaBrivoTyvorn stored{};
    if (SUCCEEDED(AccessKexaTyvorn(binding.pFxStore, 1, &stored))) {
      g_tyvorn = stored;
      UpdateControls();
    }
  }
  // Every refresh, handled or not, is passed on to Default.
  return Default();
}

void CKexaPage::OnDestroy() {
  CPropertyPage::OnDestroy();
  // The flag is cleared and the page unregistered, so any refresh that still arrives changes
  // nothing.
  bInitialized = 0;
  callbacks.Remove(binding);
}

// --- the empty page ---

BEGIN_MESSAGE_MAP(CEmptyPage, CPropertyPage)
ON_BN_CLICKED(IDC_DISABLE_ALL, &CEmptyPage::OnBypass)
ON_WM_DESTROY()
ON_MESSAGE(WM_PAGE_REFRESH, &CEmptyPage::OnPageRefresh)
END_MESSAGE_MAP()

CEmptyPage::CEmptyPage() : CPropertyPage(IDD_EMPTY) {}

void CEmptyPage::DoDataExchange(CDataExchange* pDX) { DDX_Control(pDX, IDC_DISABLE_ALL, bypass); }

// This repeats the Tyvorn page's load and registration for the bypass flag alone; a failed read
// leaves the box unchecked.
BOOL CEmptyPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  int value = 0;
  AccessDisableSysFx(binding.pFxStore, 1, &value);
  bypass.SetCheck(value != 0 ? BST_CHECKED : BST_UNCHECKED);
  callbacks.Add(binding, m_hWnd);
  bInitialized = 1;
  return TRUE;
}

void CEmptyPage::OnBypass() {
  int value = bypass.GetCheck() == BST_CHECKED ? 1 : 0;
  AccessDisableSysFx(binding.pFxStore, 0, &value);
}

LRESULT CEmptyPage::OnPageRefresh(WPARAM wParam, LPARAM) {
  int value = 0;
  // The read is sent only for PAGE_REFRESH_SYSFX after initialization, and a failed read keeps the
  // box as it was.
  if (bInitialized && wParam == PAGE_REFRESH_SYSFX && SUCCEEDED(AccessDisableSysFx(binding.pFxStore, 1, &value))) {
    bypass.SetCheck(value != 0 ? BST_CHECKED : BST_UNCHECKED);
  }
  return Default();
}

void CEmptyPage::OnDestroy() {
  CPropertyPage::OnDestroy();
  bInitialized = 0;
  callbacks.Remove(binding);
}
