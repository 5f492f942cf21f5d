/*
 * The Enhancements page of an endpoint sheet. OnInitDialog lists the equaliser and environment
 * rows only when the endpoint's channel mask, the chip behind its USB ids and, on the Windows 7
 * class, its sample rate allow them. It then copies the bypass, EQ and environment records of the
 * effects store into the controls. Each user action writes its record back at once, and
 * WM_PAGE_REFRESH re-reads a record into the list and into any running "More Settings" dialog.
 * bInitialized gates both paths, and bSettingChecks keeps the page's own check changes from being
 * written back.
 */
#include "cpl/enhancements_page.h"

#include "cpl/hid/zarvo_hid_device.h"
#include "cpl/presets/preset_tables.h"
#include "cpl/resource.h"
#include "cpl/settings_access.h"
#include "cpl/zarvo_dialogs.h"
#include "effect_keys/effect_keys.h"
#include "platform/base/wide_string.h"

namespace {

// These texts are also the list's keys: SetItemCheckByText finds rows by them and OnItemChanged
// compares against them to tell which effect a row is, so a new wording changes the matching too.
const WCHAR* const kEqualizerText = u"Enable Sound Equalizer";
const WCHAR* const kEnvironmentText = u"Enable Environment Modeling";
const WCHAR* const kEqualizerDescription =
    u"Sound Equalizer allows user to adjust the frequency bands of the sound that cover the range from around 60 Hz to "
    u"16 KHz.";
const WCHAR* const kEnvironmentDescription =
    u"Zarvo Acoustic Environment Modeling includes Club, Auditorium, Bathroom, Church, Concert Hall, Forest, Living "
    u"Room, Mountains, Quarry, Stadium, Theater, Underwater.";

// The dialogs "More Settings" runs (one sheet at a time per process).
ZarvoEQDlg* g_pEqualizerDialog = nullptr;
// Each points at OnMoreSettings' stack dialog only while its DoModal runs, so OnPageRefresh,
// handled inside that modal loop, can reach it; OnInitDialog clears both.
ZarvoEMDlg* g_pEnvironmentDialog = nullptr;

// Only these five masks list any effect; a mask that could not be read stays 0 and leaves the list
// empty.
bool IsListedChannelMask(DWORD mask) {
  return mask == 0x3 || mask == 0x33 || mask == 0x3F || mask == 0x60F || mask == 0x63F;
}

// Consulted only for the Windows 7 class; on other classes the environment is listed at any rate.
bool IsEnvironmentRate(DWORD rate) { return rate == 44100 || rate == 48000 || rate == 96000; }

// Inclusive at both ends: a band equal to EQ_BAND_MIN or EQ_BAND_MAX passes, and one band outside
// fails the whole record.
bool BandsInRange(const tEQFeatures& eq) {
  for (int32_t band : eq.band) {
    if (band < EQ_BAND_MIN || band > EQ_BAND_MAX) return false;
  }
  return true;
}

}  // namespace

BEGIN_MESSAGE_MAP(EnhancementsPage, CPropertyPage)
ON_BN_CLICKED(IDC_MORE_SETTINGS, &EnhancementsPage::OnMoreSettings)
ON_BN_CLICKED(IDC_DISABLE_ALL, &EnhancementsPage::OnDisableAll)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_EFFECT_LIST, &EnhancementsPage::OnItemChanged)
ON_BN_CLICKED(IDC_RESTORE_DEFAULTS, &EnhancementsPage::OnRestoreDefaults)
ON_WM_DESTROY()
ON_MESSAGE(WM_PAGE_REFRESH, &EnhancementsPage::OnPageRefresh)
END_MESSAGE_MAP()

EnhancementsPage::EnhancementsPage() : CPropertyPage(IDD_ENHANCEMENTS) {}

// OnInitDialog loads the bitmap once and keeps it across re-initialisation, so it is freed only
// with the page.
EnhancementsPage::~EnhancementsPage() {
  if (hBitmap != nullptr) DeleteObject(hBitmap);
}

ZarvoEQDlg* EnhancementsPage::OpenEqualizerDialog() { return g_pEqualizerDialog; }
ZarvoEMDlg* EnhancementsPage::OpenEnvironmentDialog() { return g_pEnvironmentDialog; }

void EnhancementsPage::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, IDC_PICTURE, picture);
  DDX_Control(pDX, IDC_DESCRIPTION, description);
  DDX_Control(pDX, IDC_MORE_SETTINGS, moreSettings);
  DDX_Control(pDX, IDC_DISABLE_ALL, disableAll);
  DDX_Control(pDX, IDC_EFFECT_LIST, effectList);
  DDX_Control(pDX, IDC_RESTORE_DEFAULTS, restoreDefaults);
}

// The list is filled and checked while bInitialized is 0, so the notifications raised by
// InsertItem and SetCheck are dropped by OnItemChanged; only after every record is read is the
// callback added and the flag set.
BOOL EnhancementsPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  g_pEqualizerDialog = nullptr;
  g_pEnvironmentDialog = nullptr;
  bInitialized = 0;
  IPropertyStore* store = binding.pFxStore;
  // When this reports a first run, the bypass, the EQ enable and the environment record are
  // written as off below, before anything shows them.
  const bool bFirstRun = TakeFirstRun(store, PKEY_FirstRun_Apo);

  DWORD mask = 0;
  GetEndpointChannelMask(binding.pszEndpointId, &mask);
  const int osClass = CEndpointContext::GetOSVersionClass();
  DWORD rate = 0, channels = 0;
  WORD bits = 0;
  // rate stays 0 when the format cannot be read, and 0 is not a listed rate, so on the Windows 7
  // class the environment row is then left out.
  CEndpointContext::GetDeviceFormat(binding.pszEndpointId, &rate, &bits, &channels);

  effectList.SetExtendedStyle(effectList.GetExtendedStyle() | LVS_EX_CHECKBOXES);
  effectList.DeleteAllItems();
  bool bEqualizer = false, bEnvironment = false;
  // The ids are cut to 16 bits; with no chip object neither effect is listed.
  CZarvoHidDevice* chip = CreateZarvoHidDevice(static_cast<WORD>(CEndpointContext::GetVendorId(binding.pszEndpointId)),
                                               static_cast<WORD>(CEndpointContext::GetProductId(binding.pszEndpointId)));
  if (chip != nullptr) {
    bEqualizer = chip->SupportsEqualizer();
    bEnvironment = chip->SupportsEnvironment();
    delete chip;
  }
  if (IsListedChannelMask(mask)) {
    int next = 0;
    // Rows are packed: with only the environment supported it lands at row 0, so row indexes are
    // not effect codes and the handlers go by text. Example: both supported, mask 0x33, Windows 7
    // class, 44100 Hz gives two rows; at 22050 Hz only the equaliser row.
    if (bEqualizer) effectList.InsertItem(next++, kEqualizerText);
    if (bEnvironment && (osClass != PAGE_OS_WIN7 || IsEnvironmentRate(rate))) effectList.InsertItem(next, kEnvironmentText);
  }

  hBitmap = hBitmap != nullptr ? hBitmap : LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDB_ENHANCEMENTS));
  picture.SetBitmap(hBitmap);

  int bypass = 0;
  // On a failed read ShowBypass is never called, so the list keeps its template state with nothing
  // selected; on a first run the bypass is forced off and stored.
  if (FAILED(AccessDisableSysFx(store, 1, &bypass))) {
    AfxMessageBox(u"Get System GFX Error", MB_OK);
  } else {
    if (bFirstRun) {
      bypass = 0;
      AccessDisableSysFx(store, 0, &bypass);
    }
    disableAll.SetCheck(bypass != 0 ? BST_CHECKED : BST_UNCHECKED);
    ShowBypass(bypass != 0);
  }

  tEQFeatures eq;
  // A failed EQ read leaves its row unchecked; the first-run write and the band repair are
  // separate writes, and the repair stores FlatEQFeatures whole.
  if (FAILED(ReadEQFeatures(store, &eq))) {
    AfxMessageBox(u"Get EQ Error", MB_OK);
  } else {
    if (bFirstRun) {
      eq.enable = 0;
      AccessEQFeatures(store, 0, &eq);
    }
    // Stored bands outside the scale are repaired before anything shows them.
    if (!BandsInRange(eq)) {
      eq = FlatEQFeatures();
      AccessEQFeatures(store, 0, &eq);
    }
    if (eq.enable != 0) SetItemCheckByText(kEqualizerText, TRUE);
  }

  tEMFeatures em{};
  HRESULT hr = AccessEMFeatures(store, 1, &em);
  // On a first run the value-initialised record, with bEnable 0, is written and hr becomes the
  // write's result, so the environment row is never checked on a first run.
  if (bFirstRun) {
    em = tEMFeatures{};
    hr = AccessEMFeatures(store, 0, &em);
  }
  if (SUCCEEDED(hr) && em.bEnable != 0) SetItemCheckByText(kEnvironmentText, TRUE);

  callbacks.Add(binding, m_hWnd);
  bInitialized = 1;
  return TRUE;
}

// Matches the whole text from the first row; an effect that is not listed makes this a no-op. The
// flag is held around SetCheck because the list sends LVN_ITEMCHANGED from within that call.
void EnhancementsPage::SetItemCheckByText(LPCWSTR pszText, BOOL bCheck) {
  LVFINDINFOW find{};
  find.flags = LVFI_STRING;
  find.psz = pszText;
  const int item = effectList.FindItem(&find, -1);
  if (item < 0) return;
  bSettingChecks = true;
  effectList.SetCheck(item, bCheck);
  bSettingChecks = false;
  // Only the write-back of a click is skipped: "More Settings" follows the selected effect's check
  // as a click would set it.
  if (bInitialized && effectList.IsWindowEnabled() && (effectList.GetItemState(item, LVIS_SELECTED) & LVIS_SELECTED) != 0) {
    moreSettings.EnableWindow(bCheck);
  }
}

// Same guard as SetItemCheckByText, so clearing every box writes nothing back.
void EnhancementsPage::UncheckAllItems() {
  bSettingChecks = true;
  for (int item = 0; item < effectList.GetItemCount(); ++item) effectList.SetCheck(item, FALSE);
  bSettingChecks = false;
}

// Any value other than kEnvironmentItem shows the equaliser text.
void EnhancementsPage::ShowDescription(int nItem) {
  description.SetWindowText(nItem == kEnvironmentItem ? kEnvironmentDescription : kEqualizerDescription);
}

// More Settings ends disabled either way; OnItemChanged enables it again when a checked row is
// selected or checked.
void EnhancementsPage::ShowBypass(bool bBypass) {
  if (bBypass) {
    effectList.EnableWindow(FALSE);
    description.EnableWindow(FALSE);
  } else {
    effectList.EnableWindow(TRUE);
    effectList.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ShowDescription(kEqualizerItem);
    description.EnableWindow(TRUE);
  }
  moreSettings.EnableWindow(FALSE);
}

void EnhancementsPage::OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult) {
  *pResult = 0;
  if (!bInitialized || bSettingChecks) return;
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
  // Changes that touch no state bits, such as a text change, are dropped.
  if (change->uOldState == 0 && change->uNewState == 0) return;
  const int item = change->iItem;
  const BOOL bChecked = effectList.GetCheck(item);
  // Read into the handler's own buffer, longer than either item text: nothing to allocate. An item
  // the list does not have leaves it empty.
  WCHAR text[64] = {};
  effectList.GetItemText(item, 0, text, 64);
  // A text matching neither effect leaves nCurrentItem as it was.
  if (WideCompare(text, kEqualizerText) == 0) nCurrentItem = kEqualizerItem;
  if (WideCompare(text, kEnvironmentText) == 0) nCurrentItem = kEnvironmentItem;
  moreSettings.EnableWindow(FALSE);
  ShowDescription(nCurrentItem);
  if (bChecked) moreSettings.EnableWindow(TRUE);
  // The check box lives in the state-image bits, so equal bits mean only selection or focus moved,
  // and nothing is written.
  if ((change->uOldState & LVIS_STATEIMAGEMASK) == (change->uNewState & LVIS_STATEIMAGEMASK)) return;

  // The user toggled the box.
  effectList.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  IPropertyStore* store = binding.pFxStore;
  if (nCurrentItem == kEqualizerItem) {
    tEQFeatures eq;
    // Read, change one field, write the whole record: the bands pass through HoldEQBandsInScale
    // before the record goes back with only enable changed.
    if (FAILED(ReadEQFeatures(store, &eq))) return;
    HoldEQBandsInScale(&eq);
    eq.enable = bChecked ? 1 : 0;
    if (bChecked) moreSettings.EnableWindow(TRUE);
    AccessEQFeatures(store, 0, &eq);
  } else {
    tEMFeatures em{};
    if (FAILED(AccessEMFeatures(store, 1, &em))) return;
    em.bEnable = bChecked ? 1 : 0;
    if (bChecked) moreSettings.EnableWindow(TRUE);
    AccessEMFeatures(store, 0, &em);
  }
}

// The controls change before the write, and the write's result is not checked.
void EnhancementsPage::OnDisableAll() {
  int bypass = disableAll.GetCheck() == BST_CHECKED ? 1 : 0;
  ShowBypass(bypass != 0);
  AccessDisableSysFx(binding.pFxStore, 0, &bypass);
}

// The dialog lives on this stack frame, and the global points at it for exactly the duration of
// DoModal.
void EnhancementsPage::OnMoreSettings() {
  if (nCurrentItem == kEqualizerItem) {
    ZarvoEQDlg dialog(binding, this);
    g_pEqualizerDialog = &dialog;
    dialog.DoModal();
    g_pEqualizerDialog = nullptr;
  } else {
    ZarvoEMDlg dialog(binding, this);
    g_pEnvironmentDialog = &dialog;
    dialog.DoModal();
    g_pEnvironmentDialog = nullptr;
  }
}

// Resets to bypass on, every box off and the list disabled, then stores a flat EQ record and a
// value-initialised environment record.
void EnhancementsPage::OnRestoreDefaults() {
  IPropertyStore* store = binding.pFxStore;
  int bypass = 1;
  AccessDisableSysFx(store, 0, &bypass);
  disableAll.SetCheck(BST_CHECKED);
  UncheckAllItems();
  effectList.EnableWindow(FALSE);
  description.SetWindowText(u"");
  description.EnableWindow(FALSE);
  moreSettings.EnableWindow(FALSE);
  tEQFeatures eq = FlatEQFeatures();
  AccessEQFeatures(store, 0, &eq);
  tEMFeatures em{};
  AccessEMFeatures(store, 0, &em);
}

// wParam is a PAGE_REFRESH_ code; other codes, PAGE_REFRESH_TYVORN included, change nothing, and
// Default() is returned in every case.
LRESULT EnhancementsPage::OnPageRefresh(WPARAM wParam, LPARAM) {
  IPropertyStore* store = binding.pFxStore;
  if (bInitialized) {
    switch (wParam) {
      // Mirrors the stored bypass into the check and the enable states without selecting row 0 as
      // ShowBypass does.
      case PAGE_REFRESH_SYSFX: {
        int bypass = 0;
        if (SUCCEEDED(AccessDisableSysFx(store, 1, &bypass))) {
          disableAll.SetCheck(bypass != 0 ? BST_CHECKED : BST_UNCHECKED);
          effectList.EnableWindow(bypass == 0);
          description.EnableWindow(bypass == 0);
        }
        moreSettings.EnableWindow(FALSE);
        break;
      }
      case PAGE_REFRESH_EQ: {
        tEQFeatures eq;
        if (FAILED(ReadEQFeatures(store, &eq))) break;
        SetItemCheckByText(kEqualizerText, eq.enable != 0);
        // The open equaliser dialog is refreshed only while the stored equaliser is enabled.
        if (g_pEqualizerDialog != nullptr && eq.enable != 0) {
          g_pEqualizerDialog->RefreshFromStore();
          g_pEqualizerDialog->SetBandSliders(eq);
        }
        break;
      }
      case PAGE_REFRESH_EM: {
        tEMFeatures em{};
        if (FAILED(AccessEMFeatures(store, 1, &em))) break;
        SetItemCheckByText(kEnvironmentText, em.bEnable != 0);
        UINT index = 0;
        // The preset index is read only with the environment dialog open and enabled; a failed
        // read leaves its selection alone.
        if (g_pEnvironmentDialog != nullptr && em.bEnable != 0 && SUCCEEDED(AccessEMPresetIndex(store, 1, &index))) {
          g_pEnvironmentDialog->SelectPreset(index);
        }
        break;
      }
      default: break;
    }
  }
  return Default();
}

void EnhancementsPage::OnDestroy() {
  CPropertyPage::OnDestroy();
  // Cleared before the callback is removed, so a refresh message still queued finds the page
  // inert.
  bInitialized = 0;
  callbacks.Remove(binding);
}
