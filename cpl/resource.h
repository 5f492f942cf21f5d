// Halvex's resource ids: registry scripts, dialog templates, bitmaps and controls.
#pragma once

#define IDR_CPLEXT 101
#define IDR_ZARVOUSBPROPPAGE 103

#define IDD_ENHANCEMENTS 104
#define IDD_EQUALIZER 106
#define IDD_ENVIRONMENT 205
#define IDD_EMPTY 220
#define IDD_KEXA 223

#define IDB_ENHANCEMENTS 203
#define IDB_KEXA_UPPER 307
#define IDB_KEXA_LOWER 226

// Controls shared by several templates.
#define IDC_DISABLE_ALL 5000
#define IDC_EXIT 1

// The Enhancements page.
#define IDC_MORE_SETTINGS 206
#define IDC_DESCRIPTION 209
#define IDC_PICTURE 210
#define IDC_RESTORE_DEFAULTS 211
#define IDC_EFFECT_LIST 226

// The equaliser dialog: band sliders 0 and 1, then 2 to 9.
#define IDC_EQ_BAND0 223
#define IDC_EQ_BAND1 224
#define IDC_EQ_BAND2 215
#define IDC_EQ_DEFAULT 211
#define IDC_EQ_PRESET 227

// The environment dialog: the preset list, the eight sliders 223 to 230, the value labels 209 and
// 233 to 239, the hidden refresh button.
#define IDC_EM_PRESET 215
#define IDC_EM_SLIDER0 223
#define IDC_EM_VALUE0 209
#define IDC_EM_VALUE1 233
#define IDC_EM_REFRESH 206

// The Tyvorn page.
#define IDC_ENABLE_TYVORN 298
#define IDC_CINEMA 299
#define IDC_MUSIC 300
#define IDC_CGAIN 223
#define IDC_LEFT_VGAIN 224
#define IDC_RIGHT_VGAIN 215
#define IDC_CGAIN_VALUE 301
#define IDC_LEFT_VGAIN_VALUE 302
#define IDC_RIGHT_VGAIN_VALUE 303
#define IDC_KEXA_PICTURE_UPPER 304
#define IDC_KEXA_PICTURE_LOWER 307
#define IDC_KEXA_PICTURE_HIDDEN 308
