/* Tamzor: the control library of the Kexa headset's audio effects. An outside configuration
 * program reads and writes every effect setting of one audio endpoint through these functions,
 * learns which effects the headset's controller supports, and is told of setting changes by the
 * window message WM_AUDIO_SETTING_CHANGED.
 *
 * The functions are plain C symbols. Records belong to the caller; the library keeps no pointer
 * to them and allocates nothing the caller frees. Results are BOOL (1 or 0) unless stated; an
 * index lookup that finds nothing answers 0xFFFFFFFF. On Windows Vista and 7 the calling thread
 * must have initialised COM. */
#ifndef TAMZOR_H
#define TAMZOR_H

#include <stdint.h>

/* The records of the settings (tEQFeatures, tEMFeatures, _KexaVelkor, _KexaBassEnhance,
 * _KexaVoiceClarity, _KexaBrivoTyvorn) and WCHAR, as every part of the system shares them. */
#include "effect_keys/effect_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TAMZOR_BUILD)
#define TAMZOR_API __attribute__((visibility("default")))
#else
#define TAMZOR_API
#endif

typedef int32_t BOOL;
typedef uint32_t UINT;
typedef uint16_t WORD;
struct HWND__;
typedef struct HWND__* HWND;
/* The endpoint, as the Core Audio device API hands it out; owned by the caller. */
typedef struct IMMDevice IMMDevice;

/* Posted to the registered window when a setting of the registered endpoint changes: wParam is
 * the category, lParam 1 (bass) or 2 (voice) within the headphone and Korvath categories. */
#define WM_AUDIO_SETTING_CHANGED 3035
#define SETTING_CATEGORY_GLOBAL 0
#define SETTING_CATEGORY_EQUALIZER 1
#define SETTING_CATEGORY_ENVIRONMENT 2
#define SETTING_CATEGORY_HEADPHONE 3
#define SETTING_CATEGORY_TYVORN 4
#define SETTING_CATEGORY_KORVATH 5

/* Global enhancement and first run */
TAMZOR_API BOOL IsGlobalEnhancementEnable(IMMDevice* pDevice);
TAMZOR_API BOOL EnableGlobalEnhancement(IMMDevice* pDevice, BOOL enable);
TAMZOR_API BOOL IsAPOFirstTimeStart(IMMDevice* pDevice);
TAMZOR_API BOOL SetAPOFirstTimeReset(IMMDevice* pDevice);
TAMZOR_API BOOL IsKexaBrivoFirstTimeStart(IMMDevice* pDevice);
TAMZOR_API BOOL SetKexaBrivoFirstTimeReset(IMMDevice* pDevice);

/* Equaliser; the name functions write at most cch characters and fail when the name and its
 * terminator do not fit. */
TAMZOR_API BOOL IsSupportedZarvoEqualizer(WORD vid, WORD pid);
TAMZOR_API UINT GetZarvoEqualizerCount(void);
TAMZOR_API BOOL GetZarvoEqualizerRange(UINT* pMin, UINT* pMax);
TAMZOR_API BOOL GetZarvoEqualizerName(UINT index, WCHAR* buf, UINT cch);
TAMZOR_API BOOL GetZarvoEqualizer(IMMDevice* pDevice, tEQFeatures* pEq, UINT* pPresetIndex);
TAMZOR_API BOOL SetZarvoEqualizer(IMMDevice* pDevice, tEQFeatures* pEq);
TAMZOR_API BOOL IsZarvoEqualizerEnable(IMMDevice* pDevice);
TAMZOR_API BOOL EnableZarvoEqualizer(IMMDevice* pDevice, BOOL enable);
TAMZOR_API BOOL SetZarvoEqualizerIndex(IMMDevice* pDevice, BOOL enable, UINT index);

/* Environment */
TAMZOR_API BOOL IsSupportedZarvoEnvironment(WORD vid, WORD pid);
TAMZOR_API UINT GetZarvoEnviromentCount(void);
TAMZOR_API BOOL GetZarvoEnviromentName(UINT index, WCHAR* buf, UINT cch);
TAMZOR_API BOOL IsZarvoEnviromentEnable(IMMDevice* pDevice);
TAMZOR_API BOOL EnableZarvoEnviroment(IMMDevice* pDevice, BOOL enable);
TAMZOR_API UINT GetZarvoEnviromentIndex(IMMDevice* pDevice);
TAMZOR_API BOOL SetZarvoEnviromentIndex(IMMDevice* pDevice, BOOL enable, UINT index);

/* Headphone surround, bass and voice clarity */
TAMZOR_API BOOL IsSupportedKexaVelkor(WORD vid, WORD pid);
TAMZOR_API BOOL IsKexaVelkorEnable(IMMDevice* pDevice);
TAMZOR_API BOOL GetKexaVelkorConfig(IMMDevice* pDevice, _KexaVelkor* pConfig);
TAMZOR_API BOOL SetKexaVelkorConfig(IMMDevice* pDevice, _KexaVelkor* pConfig);
TAMZOR_API BOOL GetKexaBassEnhanceConfig(IMMDevice* pDevice, _KexaBassEnhance* pConfig);
TAMZOR_API BOOL SetKexaBassEnhanceConfig(IMMDevice* pDevice, _KexaBassEnhance* pConfig);
TAMZOR_API BOOL GetKexaVoiceClarityConfig(IMMDevice* pDevice, _KexaVoiceClarity* pConfig);
TAMZOR_API BOOL SetKexaVoiceClarityConfig(IMMDevice* pDevice, _KexaVoiceClarity* pConfig);

/* Sample rate: the effects run at 48000 Hz */
TAMZOR_API BOOL IsKexaSupportCurrentSampleRate(IMMDevice* pDevice);
TAMZOR_API BOOL SetCurrentSampleRateToKexaSupported(IMMDevice* pDevice);

/* Matrix up-mix */
TAMZOR_API BOOL IsSupportedKexaBrivo(WORD vid, WORD pid);
TAMZOR_API BOOL IsKexaBrivoTyvornEnable(IMMDevice* pDevice);
TAMZOR_API BOOL GetKexaBrivoTyvornConfig(IMMDevice* pDevice, _KexaBrivoTyvorn* pConfig);
TAMZOR_API BOOL SetKexaBrivoTyvornConfig(IMMDevice* pDevice, _KexaBrivoTyvorn* pConfig);

/* Korvath settings: whole values, kept for the configuration program */
TAMZOR_API BOOL IsSupportedKexaKorvath(WORD vid, WORD pid);
TAMZOR_API BOOL GetKexaKorvathBoostEnable(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathBoostEnable(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathBoostGain(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathBoostGain(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathS2Enable(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathS2Enable(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathS2Mode(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathS2Mode(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathS2MixLFE(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathS2MixLFE(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathS2ContentMode(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathS2ContentMode(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathBassEnable(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathBassEnable(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathBassGain(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathBassGain(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathVoiceEnable(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathVoiceEnable(IMMDevice* pDevice, UINT value);
TAMZOR_API BOOL GetKexaKorvathVoiceGain(IMMDevice* pDevice, UINT* pValue);
TAMZOR_API BOOL SetKexaKorvathVoiceGain(IMMDevice* pDevice, UINT value);

/* Change notification (Windows Vista and 7): one window and endpoint id at a time; the id must
 * be shorter than 260 characters. Register and unregister from one thread. */
TAMZOR_API BOOL RegisterAudioDeviceCallbackFunction(HWND hWnd, const WCHAR* pszEndpointId);
TAMZOR_API void UnregisterAudioDeviceCallbackFunction(void);

#ifdef __cplusplus
}
#endif

#endif /* TAMZOR_H */
