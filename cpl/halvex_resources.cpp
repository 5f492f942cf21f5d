// Halvex's resources: the dialog templates of its pages and dialogs, and their bitmaps.
#include <commctrl.h>
#include "cpl/resource.h"
#include "platform/ui/resource_section.h"

namespace {

// Pages are child windows without WS_VISIBLE; the property sheet shows them and takes each caption
// as its tab title. Dialogs are modal pop-ups with a system menu.
constexpr DWORD kPageStyle = DS_SETFONT | WS_CHILD | WS_CAPTION;
constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
// The control styles below each add this bit; an item built without it starts hidden.
constexpr DWORD V = WS_VISIBLE;
constexpr DWORD kCheck = V | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kPush = V | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kSlider = V | WS_TABSTOP | TBS_NOTICKS;
constexpr DWORD kCombo = V | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN;
// Disabled and bordered: the box shows a number the user cannot edit.
constexpr DWORD kValueBox = V | WS_DISABLED | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kPicture = V | SS_BITMAP;

// The item count comes from the array itself, sizeof items / sizeof items[0], e.g. 8 for
// kEnhancementsItems, so adding a row needs no other change.
#define TEMPLATE(style, cx, cy, title, items) \
  { style, cx, cy, title, u"MS Shell Dlg", 8, sizeof items / sizeof items[0], items }

// The ids are those EnhancementsPage binds in DoDataExchange and routes in its message map; the
// list view is single-selection, so at most one effect is current.
const tSimDialogItem kEnhancementsItems[] = {
    {u"Static", u"Select the enhancements to apply for your current speaker configiguration. Changes may not take effect until next time you start playback.", IDC_STATIC, 12, 10, 227, 26, V},
    {u"Button", u"Disable all enhancements", IDC_DISABLE_ALL, 13, 41, 120, 12, kCheck},
    {WC_LISTVIEWW, u"", IDC_EFFECT_LIST, 13, 56, 222, 56,
     V | WS_TABSTOP | WS_BORDER | LVS_LIST | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_AUTOARRANGE},
    {u"Button", u"Enhancement Properties", IDC_STATIC, 13, 119, 222, 76, V | BS_GROUPBOX},
    {u"Static", u"", IDC_DESCRIPTION, 19, 132, 212, 43, V},
    {u"Button", u"More Settings", IDC_MORE_SETTINGS, 171, 176, 60, 15, kPush},
    {u"Static", u"", IDC_PICTURE, 181, 197, 13, 13, kPicture},
    {u"Button", u"Restore Defaults", IDC_RESTORE_DEFAULTS, 12, 200, 64, 15, kPush},
};
const tSimDialogTemplate kEnhancements = TEMPLATE(kPageStyle, 249, 246, u"Enhancements", kEnhancementsItems);

// Each band is two items: a vertical slider at y 16, 104 high, and its label at y 124; x steps by
// 34 from 15 to 321, inside the group box ending at 346.
#define EQ_BAND(id, x, label) \
  {TRACKBAR_CLASSW, u"", id, x, 16, 18, 104, kSlider | TBS_VERT}, {u"Static", label, IDC_STATIC, x, 124, 24, 9, V}
// 25 items: the group box, ten bands of two, then the preset label, its combo, Default and Exit.
const tSimDialogItem kEqualizerItems[] = {
    {u"Button", u"", IDC_STATIC, 7, 3, 339, 138, V | BS_GROUPBOX},
    EQ_BAND(223, 15, u"60 Hz"),   EQ_BAND(224, 49, u"170 Hz"),  EQ_BAND(215, 83, u"310 Hz"),  EQ_BAND(216, 117, u"600 Hz"),
    EQ_BAND(217, 151, u"1K Hz"),  EQ_BAND(218, 185, u"3K Hz"),  EQ_BAND(219, 219, u"6K Hz"),  EQ_BAND(220, 253, u"12K Hz"),
    EQ_BAND(221, 287, u"14K Hz"), EQ_BAND(222, 321, u"16K Hz"),
    {u"Static", u"Preset", IDC_STATIC, 11, 144, 26, 17, V},
    {u"ComboBox", u"", IDC_EQ_PRESET, 43, 143, 135, 13, kCombo},
    {u"Button", u"Default", IDC_EQ_DEFAULT, 287, 144, 58, 14, kPush},
    {u"Button", u"Exit", IDC_EXIT, 286, 173, 66, 13, kPush},
};
const tSimDialogTemplate kEqualizer = TEMPLATE(kDialogStyle, 359, 193, u"Equalizer", kEqualizerItems);

// The parameter rows are hidden: a description, the slider, its value.
#define EM_ROW(slider, value, name, y)                                                 \
  {u"Static", name, IDC_STATIC, 4, y, 30, 11, 0}, {TRACKBAR_CLASSW, u"", slider, 36, y, 158, 11, WS_TABSTOP | TBS_NOTICKS}, \
      {u"Static", u"0", value, 200, y, 40, 11, 0}
// Only Type, its combo and Exit carry V; the eight rows of three items, y 70 to 210 in steps of
// 20, and Refresh start hidden.
const tSimDialogItem kEnvironmentItems[] = {
    {u"Static", u"Type", IDC_STATIC, 25, 21, 20, 12, V},
    {u"ComboBox", u"", IDC_EM_PRESET, 45, 20, 192, 16, kCombo},
    {u"Button", u"Exit", IDC_EXIT, 187, 42, 50, 14, V | WS_TABSTOP | BS_DEFPUSHBUTTON},
    EM_ROW(223, 209, u"sWet", 70),
    EM_ROW(224, 233, u"sDry", 90),
    EM_ROW(225, 234, u"iVolumeShift", 110),
    EM_ROW(226, 235, u"sDamp", 130),
    EM_ROW(227, 236, u"sRoomSize", 150),
    EM_ROW(228, 237, u"sAGain", 170),
    EM_ROW(229, 238, u"sDelay", 190),
    EM_ROW(230, 239, u"sReserved", 210),
    {u"Button", u"Refresh", IDC_EM_REFRESH, 125, 247, 70, 20, WS_TABSTOP | BS_PUSHBUTTON},
};
const tSimDialogTemplate kEnvironment = TEMPLATE(kDialogStyle, 392, 294, u"Environment Modeling", kEnvironmentItems);

// A page holding the bypass check alone.
const tSimDialogItem kEmptyItems[] = {
    {u"Button", u"Disable all enhancements", IDC_DISABLE_ALL, 7, 7, 140, 12, kCheck},
};
const tSimDialogTemplate kEmpty = TEMPLATE(kPageStyle, 186, 94, u"Enhancements", kEmptyItems);

// Five items per gain: a label, a "0" and a "1.0" caption either side of a 100-wide slider, then a
// disabled value box; the texts sit 3 units below y to line up with the 15-high slider.
#define KEXA_GAIN(label, labelWidth, y, slider, value)                                                                \
  {u"Static", label, IDC_STATIC, 68, y + 3, labelWidth, 8, V}, {u"Static", u"0", IDC_STATIC, 115, y + 3, 8, 8, V},    \
      {TRACKBAR_CLASSW, u"", slider, 126, y, 100, 15, kSlider}, {u"Static", u"1.0", IDC_STATIC, 228, y + 3, 12, 8, V}, \
      {u"Edit", u"", value, 249, y, 21, 14, kValueBox}
// 23 items: the bypass, the group box, three checks, three gain rows of five and three pictures.
const tSimDialogItem kKexaItems[] = {
    {u"Button", u"Kexa Bypass", IDC_DISABLE_ALL, 13, 17, 53, 10, kCheck},
    {u"Button", u"", IDC_STATIC, 13, 31, 267, 117, V | BS_GROUPBOX},
    {u"Button", u"Enable Tyvorn", IDC_ENABLE_TYVORN, 23, 46, 56, 10, kCheck},
    {u"Button", u"Cinema", IDC_CINEMA, 30, 65, 39, 10, kCheck},
    {u"Button", u"Music", IDC_MUSIC, 30, 91, 33, 10, kCheck},
    KEXA_GAIN(u"CGain:", 22, 88, IDC_CGAIN, IDC_CGAIN_VALUE),
    KEXA_GAIN(u"Left VGain:", 36, 108, IDC_LEFT_VGAIN, IDC_LEFT_VGAIN_VALUE),
    KEXA_GAIN(u"Right VGain:", 40, 128, IDC_RIGHT_VGAIN, IDC_RIGHT_VGAIN_VALUE),
    {u"Static", u"", IDC_KEXA_PICTURE_UPPER, 17, 180, 15, 13, kPicture},
    {u"Static", u"", IDC_KEXA_PICTURE_LOWER, 17, 208, 15, 13, kPicture},
    {u"Static", u"", IDC_KEXA_PICTURE_HIDDEN, 47, 208, 15, 13, kPicture},
};
const tSimDialogTemplate kKexa = TEMPLATE(kPageStyle, 295, 304, u"Kexa Tyvorn", kKexaItems);

const tSimBitmap kEnhancementsBitmap = {61, 68};
const tSimBitmap kKexaUpperBitmap = {100, 56};
const tSimBitmap kKexaLowerBitmap = {100, 57};

// Each entry pairs a resource type and id with its data's address and byte size; IDD_ENHANCEMENTS
// is the page constructor's template and IDB_ENHANCEMENTS the bitmap OnInitDialog loads.
const tSimResource kResources[] = {
    {SIM_RT_DIALOG, IDD_ENHANCEMENTS, &kEnhancements, sizeof kEnhancements},
    {SIM_RT_DIALOG, IDD_EQUALIZER, &kEqualizer, sizeof kEqualizer},
    {SIM_RT_DIALOG, IDD_ENVIRONMENT, &kEnvironment, sizeof kEnvironment},
    {SIM_RT_DIALOG, IDD_EMPTY, &kEmpty, sizeof kEmpty},
    {SIM_RT_DIALOG, IDD_KEXA, &kKexa, sizeof kKexa},
    {SIM_RT_BITMAP, IDB_ENHANCEMENTS, &kEnhancementsBitmap, sizeof kEnhancementsBitmap},
    {SIM_RT_BITMAP, IDB_KEXA_UPPER, &kKexaUpperBitmap, sizeof kKexaUpperBitmap},
    {SIM_RT_BITMAP, IDB_KEXA_LOWER, &kKexaLowerBitmap, sizeof kKexaLowerBitmap},
};

}  // namespace

SIM_DEFINE_RESOURCE_SECTION(kResources);
