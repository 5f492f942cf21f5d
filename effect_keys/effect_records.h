/* The setting records that several deliverables exchange through the effect property keys: the
 * records of the control library's interface (its public header includes this one and ships with
 * it) and the equaliser's parameters. Valid C99 and C++, so the control library's C clients read
 * the same layouts the deliverables write. */
#ifndef EFFECT_KEYS_EFFECT_RECORDS_H
#define EFFECT_KEYS_EFFECT_RECORDS_H

#include <assert.h>
#include <stdint.h>

/* C11 defines char16_t as uint_least16_t; C99 has no uchar.h, so C names that type itself. */
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint_least16_t WCHAR;
#endif

/* The equaliser: ten band codes 0..40 (gain in dB + 20; 20 is flat), band 0 the lowest. */
typedef struct tEQFeatures {
  int32_t band[10];
  int32_t enable;
} tEQFeatures;

/* One environment setting; the level fields hold 0..32767 for 0.0..1.0. */
typedef struct tEMFeatures {
  int32_t bEnable;
  WCHAR szName[128];
  int32_t sAGain;
  int32_t sRoomSize;
  int32_t sDamp;
  int32_t iVolumeShift;
  int32_t sDry;
  int32_t sWet;
  int32_t sDelay;
  int32_t sReserved;
} tEMFeatures;

/* Headphone surround: upmixMode reads back as 0 or 1. */
typedef struct _KexaVelkor {
  int32_t enable;
  int32_t upmixMode;
  int32_t surroundOption;
} _KexaVelkor;

/* Level codes 0..255; the effect runs at level x 0.5. */
typedef struct _KexaBassEnhance {
  int32_t enable;
  int32_t level;
} _KexaBassEnhance;

typedef struct _KexaVoiceClarity {
  int32_t enable;
  int32_t level;
} _KexaVoiceClarity;

/* The matrix up-mix: mode 1 Music, 0 Cinema; gains 0..100. */
typedef struct _KexaBrivoTyvorn {
  int32_t enable;
  int32_t mode;
  int32_t CGain;
  int32_t LeftVGain;
  int32_t RightVGain;
} _KexaBrivoTyvorn;

/* Graphic-equaliser parameters: ten band gains in dB (-20..+20), band 0 the lowest, then the
 * enable word. */
typedef struct tEqParams {
  int32_t iGainDB[10];
  int32_t bEnable;
} tEqParams;

/* static_assert is C11's macro from assert.h and C++'s keyword; C99 has neither, so there an
 * array of negative size stops the compilation instead. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define EFFECT_RECORDS_SIZE_IS(record, size) static_assert(sizeof(record) == (size), #record " is " #size " bytes")
#else
#define EFFECT_RECORDS_SIZE_IS(record, size) typedef char record##_is_##size##_bytes[sizeof(record) == (size) ? 1 : -1]
#endif
EFFECT_RECORDS_SIZE_IS(tEqParams, 44);
EFFECT_RECORDS_SIZE_IS(tEQFeatures, 44);
EFFECT_RECORDS_SIZE_IS(tEMFeatures, 292);
EFFECT_RECORDS_SIZE_IS(_KexaBrivoTyvorn, 20);
#undef EFFECT_RECORDS_SIZE_IS

#endif /* EFFECT_KEYS_EFFECT_RECORDS_H */
