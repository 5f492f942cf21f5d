/*
 * Three fixed row tables, one per page, feed the shared matcher: each page's callbacks class
 * passes its table and size to CPageCallbacks, and every property change is checked against that
 * table only.
 */
#include "cpl/page_callbacks.h"

#include "effect_keys/effect_keys.h"

namespace {

const tRefreshRow kEnhancementsRows[] = {
    {&PKEY_AudioEndpoint_Disable_SysFx.fmtid, PAGE_REFRESH_SYSFX}, {&PKEY_Eq_Bands0to2.fmtid, PAGE_REFRESH_EQ},
    {&PKEY_Eq_Bands3to6.fmtid, PAGE_REFRESH_EQ},                    {&PKEY_Eq_Bands7to9.fmtid, PAGE_REFRESH_EQ},
    {&PKEY_Env_EnableVolume.fmtid, PAGE_REFRESH_EM},                {&PKEY_Env_DelayGain.fmtid, PAGE_REFRESH_EM},
};
const tRefreshRow kKexaRows[] = {
    {&PKEY_AudioEndpoint_Disable_SysFx.fmtid, PAGE_REFRESH_SYSFX},
    {&PKEY_Tyvorn_Config.fmtid, PAGE_REFRESH_TYVORN},
};
const tRefreshRow kEmptyRows[] = {
    {&PKEY_AudioEndpoint_Disable_SysFx.fmtid, PAGE_REFRESH_SYSFX},
};

template <size_t N>
constexpr size_t Count(const tRefreshRow (&)[N]) {
  return N;
}

}  // namespace

// Only the format id is compared, so any pid of a listed set matches; the first matching row
// decides the code, and the message is posted, so the page refreshes later on its own thread.
void CPageCallbacks::OnPropertyValueChanged(const PROPERTYKEY& key) {
  for (size_t i = 0; i < nRows; ++i) {
    if (key.fmtid == *pRows[i].pFmtid) {
      PostMessageW(hPage, WM_PAGE_REFRESH, pRows[i].nCode, 0);
      return;
    }
  }
}

CMyEndpointCallbacks::CMyEndpointCallbacks(HWND hPageWnd) : CPageCallbacks(hPageWnd, kEnhancementsRows, Count(kEnhancementsRows)) {}
CMyKexaEndpointCallbacks::CMyKexaEndpointCallbacks(HWND hPageWnd) : CPageCallbacks(hPageWnd, kKexaRows, Count(kKexaRows)) {}
CMyEnpbyEndpointCallbacks::CMyEnpbyEndpointCallbacks(HWND hPageWnd) : CPageCallbacks(hPageWnd, kEmptyRows, Count(kEmptyRows)) {}
