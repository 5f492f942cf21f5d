// MFC's OLE state of a module as a library answers DllCanUnloadNow from it: the count of the
// module's live OLE objects, which AfxOleLockApp and AfxOleUnlockApp keep. The stand-in has one
// module state per process, the application object's.
#pragma once

#include <afxwin.h>

void AfxOleLockApp();
void AfxOleUnlockApp();
// Whether no OLE object of the module is alive.
BOOL AfxOleCanExitApp();
// S_OK when the module's MFC state lets it unload (no live OLE object), else S_FALSE.
HRESULT AfxDllCanUnloadNow();
