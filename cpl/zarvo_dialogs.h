// The modal dialogs of "More Settings": the ten-band equaliser and the environment model. Both
// write to the endpoint's effects store the moment the user changes something.
#pragma once

#include <afxcmn.h>
#include "cpl/page_binding.h"
#include "effect_keys/effect_records.h"

class ZarvoEQDlg : public CDialog {
 public:
  ZarvoEQDlg(const tPageBinding& binding, CWnd* pParent);

  // Selects the preset that matches the store's bands (row 0 when none does).
  void RefreshFromStore();
  // Sets the band sliders to the bands' positions (40 - band).
  void SetBandSliders(const tEQFeatures& eq);

  LPARAM addPageParam;
  LPCWSTR pszEndpointId;
  IPropertyStore* pFxStore;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnBandReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnDefault();
  afx_msg void OnPresetChanged();
  DECLARE_MESSAGE_MAP()

 private:
  // The store's record as the user's change starts from it: flat when it cannot be read.
  tEQFeatures ReadForChange();
  void Write(const tEQFeatures& eq);

  CSliderCtrl bands[10];
  CComboBox presetList;
};

class ZarvoEMDlg : public CDialog {
 public:
  ZarvoEMDlg(const tPageBinding& binding, CWnd* pParent);

  // Selects a preset row (PRESET_NOT_FOUND clears the selection).
  void SelectPreset(UINT nIndex);

  LPARAM addPageParam;
  LPCWSTR pszEndpointId;
  IPropertyStore* pFxStore;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnPresetChanged();
  afx_msg void OnRefresh();
  afx_msg void OnSliderReleased(NMHDR* pNMHDR, LRESULT* pResult);
  void ApplyParameters();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowRecord(const tEMFeatures& em);

  CComboBox presetList;
  CSliderCtrl sliders[8];
  CStatic values[8];
};

// Band k's slider id, in the order of the bands.
extern const int kEqBandSliderIds[10];
