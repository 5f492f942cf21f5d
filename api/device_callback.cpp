/*
 * Sorts a changed endpoint property into a setting category by its format id, and implements the
 * notification client that reports such changes. OnPropertyValueChanged first asks the owning
 * CAudioApi, through GetNotifyTarget, whether the device is the registered endpoint, then looks
 * the key up in kCategories and posts WM_AUDIO_SETTING_CHANGED with the category to the registered
 * window. The client's count of references starts at 1, the reference its creator holds, and
 * Release deletes it at zero. The other notifications are accepted and ignored.
 */
#include "api/device_callback.h"

#include <winuser.h>
#include "api/audio_api.h"
#include "effect_keys/effect_keys.h"

namespace {

// By format id alone (any key of the endpoint properties' set); for a headphone key, lParam says
// which level setting changed.
struct tCategoryRow {
  const GUID* pFmtid;
  UINT wParam;
  LPARAM lParam;
};
// Row values are 0, 1 or 2, so -1 cannot be taken for a real lParam.
constexpr LPARAM kHeadphonePid = -1;  // lParam: the pid when it is 1 or 2, else 0

// The first row whose format id matches decides, so a later row that shares a format id with an
// earlier one is never reached.
const tCategoryRow kCategories[] = {
    {&PKEY_AudioEndpoint_FormFactor.fmtid, SETTING_CATEGORY_GLOBAL, 0},
    {&PKEY_Env_EnableVolume.fmtid, SETTING_CATEGORY_ENVIRONMENT, 0},
    {&PKEY_Env_DryWet.fmtid, SETTING_CATEGORY_ENVIRONMENT, 0},
    {&PKEY_Env_RoomDamp.fmtid, SETTING_CATEGORY_ENVIRONMENT, 0},
    {&PKEY_Env_DelayGain.fmtid, SETTING_CATEGORY_ENVIRONMENT, 0},
    {&PKEY_Eq_Bands0to2.fmtid, SETTING_CATEGORY_EQUALIZER, 0},
    {&PKEY_Eq_Bands3to6.fmtid, SETTING_CATEGORY_EQUALIZER, 0},
    {&PKEY_Eq_Bands7to9.fmtid, SETTING_CATEGORY_EQUALIZER, 0},
    {&PKEY_Headphone_Surround.fmtid, SETTING_CATEGORY_HEADPHONE, kHeadphonePid},
    {&PKEY_Headphone_SurroundOption.fmtid, SETTING_CATEGORY_HEADPHONE, 0},
    {&PKEY_Tyvorn_Config.fmtid, SETTING_CATEGORY_TYVORN, 0},
    {&PKEY_Korvath_BassEnable.fmtid, SETTING_CATEGORY_KORVATH, 1},
    {&PKEY_Korvath_S2Enable.fmtid, SETTING_CATEGORY_KORVATH, 0},
    {&PKEY_Korvath_VoiceEnable.fmtid, SETTING_CATEGORY_KORVATH, 2},
};

}  // namespace

bool FindSettingCategory(const PROPERTYKEY& key, tSettingCategory* pCategory) {
  for (const tCategoryRow& row : kCategories) {
    if (key.fmtid != *row.pFmtid) continue;
    LPARAM detail = row.lParam;
    // For example, a key with the headphone row's format id and pid 2 gives lParam 2, while pid 5
    // gives 0.
    if (detail == kHeadphonePid) detail = key.pid == 1 || key.pid == 2 ? static_cast<LPARAM>(key.pid) : 0;
    *pCategory = {row.wParam, detail};
    return true;
  }
  return false;
}

HRESULT CDeviceCallback::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // Both accepted interfaces are answered with the same pointer, and each success adds a reference
  // the caller must release.
  if (riid != IID_IUnknown && riid != IID_IMMNotificationClient) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IMMNotificationClient*>(this);
  AddRef();
  return S_OK;
}

ULONG CDeviceCallback::AddRef() { return static_cast<ULONG>(++cRef); }

ULONG CDeviceCallback::Release() {
  // The result of the atomic decrement is used rather than a second read of cRef, so two
  // concurrent releases cannot both see zero.
  LONG n = --cRef;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CDeviceCallback::OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) {
  HWND target = nullptr;
  tSettingCategory category;
  // The result of PostMessageW is ignored, and S_OK is returned whether or not anything was
  // posted.
  if (pOwner->GetNotifyTarget(pwstrDeviceId, &target) && FindSettingCategory(key, &category)) {
    PostMessageW(target, WM_AUDIO_SETTING_CHANGED, category.wParam, category.lParam);
  }
  return S_OK;
}
