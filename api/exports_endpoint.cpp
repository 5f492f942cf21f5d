// The global enhancement, first-run, reset, sample-rate and notification exports.
#include <cstring>

#include "api/settings.h"
#include "cpl/presets/preset_tables.h"
#include "effect_keys/effect_encoding.h"

namespace {

// Vista and 7 both go through the endpoint stores, while XP goes through the driver, so the
// exports branch on this.
bool IsVistaOr7() { return g_AudioApi.OsClass() == OS_CLASS_VISTA || g_AudioApi.OsClass() == OS_CLASS_WIN7; }

// The endpoint's device format from its ordinary store, when it is a blob of a whole
// WAVEFORMATEXTENSIBLE (40 bytes).
bool ReadDeviceFormat(IMMDevice* pDevice, WAVEFORMATEXTENSIBLE* pFormat) {
  if (!IsVistaOr7() || pDevice == nullptr) return false;
  IPropertyStore* store = nullptr;
  if (FAILED(pDevice->OpenPropertyStore(STGM_READ, &store))) return false;
  PROPVARIANT value;
  HRESULT hr = store->GetValue(PKEY_AudioEngine_DeviceFormat, &value);
  store->Release();
  // Only the first 40 bytes are copied, even when the blob is longer.
  bool ok = SUCCEEDED(hr) && value.vt == VT_BLOB && value.blob.pBlobData != nullptr &&
            value.blob.cbSize >= sizeof(WAVEFORMATEXTENSIBLE);
  if (ok) std::memcpy(pFormat, value.blob.pBlobData, sizeof *pFormat);
  // This frees the blob the store allocated, whether or not it was copied.
  PropVariantClear(&value);
  return ok;
}

}  // namespace

extern "C" {

TAMZOR_API BOOL IsGlobalEnhancementEnable(IMMDevice* pDevice) {
  // On XP, an openable control device counts as enabled.
  if (g_AudioApi.OsClass() == OS_CLASS_XP) return IsControlDevicePresent();
  if (!IsVistaOr7() || pDevice == nullptr) return FALSE;
  return !g_AudioApi.ReadSettingFlag(pDevice, PKEY_AudioEndpoint_Disable_SysFx);
}

TAMZOR_API BOOL EnableGlobalEnhancement(IMMDevice* pDevice, BOOL enable) {
  // On XP, enable is ignored and the result only says whether the control device opens.
  if (g_AudioApi.OsClass() == OS_CLASS_XP) return IsControlDevicePresent();
  if (!IsVistaOr7() || pDevice == nullptr) return FALSE;
  // The key stores "disabled", so the value is inverted: enable TRUE writes 0 and enable FALSE
  // writes 1.
  return WriteDword(pDevice, PKEY_AudioEndpoint_Disable_SysFx, enable == 0 ? 1 : 0);
}

TAMZOR_API BOOL IsAPOFirstTimeStart(IMMDevice* pDevice) {
  // A key never written reads as VT_EMPTY or 0, so the flag is off and this answers TRUE until a
  // reset writes 1.
  return !g_AudioApi.ReadSettingFlag(pDevice, PKEY_FirstRun_Apo);
}

// Steps after the first two are all made, and the reset succeeds only when every one did.
TAMZOR_API BOOL SetAPOFirstTimeReset(IMMDevice* pDevice) {
  // The first-run flag is written before anything else and stays written even if a later step
  // fails.
  if (!WriteDword(pDevice, PKEY_FirstRun_Apo, 1)) return FALSE;
  if (!EnableGlobalEnhancement(pDevice, TRUE)) return FALSE;
  BOOL equalizer = WriteEqualizer(pDevice, FlatEQFeatures());
  // Preset 0 supplies the environment's values, and only its enable is cleared.
  tEMFeatures environment = EM_PRESET_TABLE[0];
  environment.bEnable = 0;
  BOOL reverb = WriteEnvironment(pDevice, environment);
  BOOL bass = WriteDword(pDevice, PKEY_Headphone_BassEnhance, 0);
  BOOL voice = WriteDword(pDevice, PKEY_Headphone_VoiceClarity, 0);
  _KexaVelkor headphone{0, 0, 0};
  BOOL surround = SetKexaVelkorConfig(pDevice, &headphone);
  return equalizer && reverb && bass && voice && surround ? TRUE : FALSE;
}

TAMZOR_API BOOL IsKexaBrivoFirstTimeStart(IMMDevice* pDevice) {
  // Any value that is not a VT_UI4, including a failed read, counts as a first start.
  return ReadDword(pDevice, PKEY_FirstRun_Brivo).bUi4 ? FALSE : TRUE;
}

TAMZOR_API BOOL SetKexaBrivoFirstTimeReset(IMMDevice* pDevice) {
  if (!WriteDword(pDevice, PKEY_FirstRun_Brivo, 1)) return FALSE;
  if (!EnableGlobalEnhancement(pDevice, TRUE)) return FALSE;
  _KexaBrivoTyvorn tyvorn{0, 0, 50, 0, 0};
  return SetKexaBrivoTyvornConfig(pDevice, &tyvorn);
}

TAMZOR_API BOOL IsKexaSupportCurrentSampleRate(IMMDevice* pDevice) {
  WAVEFORMATEXTENSIBLE format;
  return ReadDeviceFormat(pDevice, &format) && format.Format.nSamplesPerSec == 48000 ? TRUE : FALSE;
}

TAMZOR_API BOOL SetCurrentSampleRateToKexaSupported(IMMDevice* pDevice) {
  WAVEFORMATEXTENSIBLE format;
  if (!ReadDeviceFormat(pDevice, &format)) return FALSE;
  // A device already at 48000 Hz is left untouched and counts as success.
  if (format.Format.nSamplesPerSec == 48000) return TRUE;
  // The copy holds 40 bytes; a format that says it is longer would be read past them.
  if (format.Format.cbSize > sizeof format - sizeof format.Format) return FALSE;
  format.Format.nSamplesPerSec = 48000;
  // The byte rate is rebuilt from the block size: for example, nBlockAlign 4 gives 4 × 48000 =
  // 192000.
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * 48000u;
  return SUCCEEDED(g_AudioApi.SetEndpointDeviceFormat(pDevice, &format.Format)) ? TRUE : FALSE;
}

TAMZOR_API BOOL RegisterAudioDeviceCallbackFunction(HWND hWnd, const WCHAR* pszEndpointId) {
  return g_AudioApi.RegisterCallback(hWnd, pszEndpointId);
}

TAMZOR_API void UnregisterAudioDeviceCallbackFunction(void) {
  // Registration is refused on XP, so there is nothing to undo there.
  if (g_AudioApi.OsClass() != OS_CLASS_XP) g_AudioApi.UnregisterCallback();
}

}  // extern "C"
