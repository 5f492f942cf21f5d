// The "Kexa Tyvorn" page (the matrix up-mix: switch, Cinema or Music, three gains, and its own copy
// of the global bypass) and the empty "Enhancements" page that offers only the bypass.
#pragma once

#include <afxcmn.h>
#include <afxdlgs.h>
#include "cpl/page_binding.h"
#include "cpl/page_callbacks.h"
#include "effect_keys/effect_records.h"

class CKexaPage : public CPropertyPage {
 public:
  CKexaPage();
  ~CKexaPage() override;

  void Bind(CEndpointContext* pContext, const AudioFXExtensionParams& params) { binding.Bind(pContext, params); }
  // Sets every control from the Tyvorn record and the bypass box.
  void UpdateControls();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnEnableTyvorn();
  afx_msg void OnCinema();
  afx_msg void OnMusic();
  afx_msg void OnGainReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg void OnBypass();
  afx_msg LRESULT OnPageRefresh(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void EnableModeAndGains(bool bModes, bool bGains);
  void ShowGain(int nGain);  // the slider's index
  void WriteRecord();
  void ReadRecord();

  tPageBinding binding;
  int bInitialized = 0;
  HBITMAP hUpperBitmap = nullptr;
  HBITMAP hLowerBitmap = nullptr;
  CButton enableTyvorn, cinema, music;
  CSliderCtrl gains[3];  // CGain, LeftVGain, RightVGain
  CStatic pictures[3];   // 304, 307, 308
  CEdit gainValues[3];
  CButton bypass;
  CPageCallbackSlot<CMyKexaEndpointCallbacks> callbacks;
};

class CEmptyPage : public CPropertyPage {
 public:
  CEmptyPage();

  void Bind(CEndpointContext* pContext, const AudioFXExtensionParams& params) { binding.Bind(pContext, params); }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnBypass();
  afx_msg LRESULT OnPageRefresh(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  int bInitialized = 0;
  tPageBinding binding;
  CButton bypass;
  CPageCallbackSlot<CMyEnpbyEndpointCallbacks> callbacks;
};

// The process-wide Tyvorn record the page reads at opening and writes whole after every change.
_KexaBrivoTyvorn& KexaTyvornRecord();
