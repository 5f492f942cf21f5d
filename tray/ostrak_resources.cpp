// The program's resources: its icon and the About dialog.
#include "platform/ui/resource_section.h"
#include "tray/resource.h"

namespace {

const tSimDialogItem kAboutItems[] = {
    {u"Static", u"#128", IDC_STATIC, 14, 14, 21, 20, WS_VISIBLE | 0x3 /* SS_ICON */},
    {u"Static", u"Ostrak, Version 1.0", IDC_STATIC, 42, 14, 114, 8, WS_VISIBLE},
    {u"Static", u"Copyright (C) 2012", IDC_STATIC, 42, 26, 114, 8, WS_VISIBLE},
    {u"Button", u"OK", IDOK, 113, 41, 50, 14, WS_VISIBLE | BS_DEFPUSHBUTTON},
};

// Size in dialog units, 170 by 62; the item count follows kAboutItems.
const tSimDialogTemplate kAboutDialog = {
    static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU),
    170,
    62,
    u"About Ostrak",
    u"MS Shell Dlg",
    8,
    sizeof kAboutItems / sizeof kAboutItems[0],
    kAboutItems,
};

// The icon group carries no data here, only its id.
const tSimResource kResources[] = {
    {SIM_RT_GROUP_ICON, IDR_MAINFRAME, nullptr, 0},
    {SIM_RT_DIALOG, IDD_ABOUTBOX, &kAboutDialog, sizeof kAboutDialog},
};

}  // namespace

SIM_DEFINE_RESOURCE_SECTION(kResources);
