// A module's resources: what its resource script compiles to here. A module defines one exported
// table, SimResourceSection, listing its resources by type and id; LoadStringW, LoadIconW and the
// dialog functions look them up in the module they are given.
//
//   static const tSimResource kResources[] = {
//       SIM_STRING_RESOURCE(1100, u"Open"),
//       {SIM_RT_GROUP_ICON, 128, nullptr, 0},
//       {SIM_RT_DIALOG, 100, &kAboutTemplate, sizeof kAboutTemplate},
//   };
//   SIM_DEFINE_RESOURCE_SECTION(kResources);
#pragma once

#include <winuser.h>

// The numbers of RT_ICON, RT_DIALOG, RT_STRING and RT_GROUP_ICON.
#define SIM_RT_BITMAP 2
#define SIM_RT_ICON 3
#define SIM_RT_DIALOG 5
#define SIM_RT_STRING 6
#define SIM_RT_GROUP_ICON 14

// One resource. A string is its characters, counted by cbData, without a terminator; an icon
// needs no data; a dialog is a tSimDialogTemplate; a bitmap a tSimBitmap.
struct tSimResource {
  WORD wType;
  WORD wId;
  const void* pData;
  DWORD cbData;
};

struct tSimResourceSection {
  DWORD nResources;
  const tSimResource* pResources;
};

#define SIM_STRING_RESOURCE(id, text) \
  { SIM_RT_STRING, id, text, static_cast<DWORD>(sizeof(text) - sizeof(WCHAR)) }

#define SIM_DEFINE_RESOURCE_SECTION(table)                                                        \
  extern "C" __attribute__((visibility("default"))) const tSimResourceSection SimResourceSection = { \
      static_cast<DWORD>(sizeof(table) / sizeof((table)[0])), (table)}

// A bitmap: its size in pixels (the pixels themselves are nobody's concern here).
struct tSimBitmap {
  int cx, cy;
};

// What a bitmap handle is here: the resource it came from.
struct tSimBitmapObject {
  WORD wId;
  tSimBitmap size;
};

// A dialog template: dialog units, the controls in tab order. A control is shown when its style
// has WS_VISIBLE, as in a resource script.
struct tSimDialogItem {
  LPCWSTR pszClass;  // u"Static", u"Button"
  LPCWSTR pszText;
  int nId;
  short x, y, cx, cy;
  DWORD dwStyle;
};

struct tSimDialogTemplate {
  DWORD dwStyle;
  short cx, cy;
  LPCWSTR pszTitle;
  LPCWSTR pszFont;
  WORD wPointSize;
  UINT nItems;
  const tSimDialogItem* pItems;
};

// --- inside the layer ---
// The resource of that type and id in the module (NULL: the program's); null when it has none.
const tSimResource* FindSimResource(HINSTANCE hInstance, WORD wType, WORD wId);
