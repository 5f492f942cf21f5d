// Halvex's two plain exports, which Sorvik's render objects bind by name after loading the
// library: they answer from fixed rules and never touch the device or the pages.
#pragma once

#include <windows.h>

#ifdef HALVEX_BUILD
#define HALVEX_EXPORT __attribute__((visibility("default")))
#else
#define HALVEX_EXPORT
#endif

// The effect-support flags of the support word's capability bits: bit 21 -> 0x2000,
// bit 22 -> 0x1000, bit 23 -> 0x0002, bit 24 -> 0x4000.
int EffectFlagsOfSupportWord(DWORD dwSupportWord);

extern "C" {
// Writes 1 (no device is asked) and returns 0.
HALVEX_EXPORT int ZarvoGetHeadphonePlugged(int* pPlugged);
// *pFlags := the flags of GetEffectSupportWord(wVendorId, wProductId); returns 0.
HALVEX_EXPORT int ZarvoGetSupport3rdPartyEffects(int* pFlags, WORD wVendorId, WORD wProductId);
}

typedef int (*PFN_ZARVO_GET_HEADPHONE_PLUGGED)(int* pPlugged);
typedef int (*PFN_ZARVO_GET_SUPPORT_3RD_PARTY_EFFECTS)(int* pFlags, WORD wVendorId, WORD wProductId);
