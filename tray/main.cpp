// Ostrak's program: its application object and the MFC run.
#include "platform/com/library.h"
#include "tray/ostrak_app.h"

COstrakApp theApp;

int main() { return AfxWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWDEFAULT); }
