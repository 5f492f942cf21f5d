// The "Enhancements" page of a Speakers or Headphones endpoint: a check-box list of the equaliser
// and the environment model, the global bypass, a description of the selected effect, "More
// Settings" for the effect's dialog and "Restore Defaults". Every change is written at once.
#pragma once

#include <afxcmn.h>
#include <afxdlgs.h>
#include "cpl/page_binding.h"
#include "cpl/page_callbacks.h"

class ZarvoEQDlg;
class ZarvoEMDlg;

class EnhancementsPage : public CPropertyPage {
 public:
  EnhancementsPage();
  ~EnhancementsPage() override;

  void Bind(CEndpointContext* pContext, const AudioFXExtensionParams& params) { binding.Bind(pContext, params); }

  // The dialog "More Settings" runs, while it runs; null otherwise.
  static ZarvoEQDlg* OpenEqualizerDialog();
  static ZarvoEMDlg* OpenEnvironmentDialog();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnMoreSettings();
  afx_msg void OnDisableAll();
  afx_msg void OnRestoreDefaults();
  afx_msg void OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg LRESULT OnPageRefresh(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  enum { kEqualizerItem = 0, kEnvironmentItem = 1 };
  // Sets the check of the item with that text, if there is one; the list's notification of it is
  // the page's own doing, not the user's.
  void SetItemCheckByText(LPCWSTR pszText, BOOL bCheck);
  void UncheckAllItems();
  void ShowDescription(int nItem);
  // The list and its description usable, with item 0 selected (bypass off), or all disabled.
  void ShowBypass(bool bBypass);

  tPageBinding binding;
  CStatic picture;
  CStatic description;
  HBITMAP hBitmap = nullptr;
  CButton moreSettings;
  CButton disableAll;
  CListCtrl effectList;
  int nCurrentItem = kEqualizerItem;
  int bInitialized = 0;
  bool bSettingChecks = false;
  CButton restoreDefaults;
  CPageCallbackSlot<CMyEndpointCallbacks> callbacks;
};
