#include "cpl/halvex_exports.h"

#include "cpl/hid/zarvo_hid_device.h"

int EffectFlagsOfSupportWord(DWORD dwSupportWord) {
  static constexpr struct {
    int bit;
    int flag;
  } kMap[] = {{21, 0x2000}, {22, 0x1000}, {23, 0x0002}, {24, 0x4000}};
  int flags = 0;
  for (const auto& m : kMap) {
    if ((dwSupportWord >> m.bit) & 1) flags |= m.flag;
  }
  return flags;
}

// A caller that passes no pointer gets nothing written rather than a crash in its process.
int ZarvoGetHeadphonePlugged(int* pPlugged) {
  if (pPlugged != nullptr) *pPlugged = 1;
  return 0;
}

int ZarvoGetSupport3rdPartyEffects(int* pFlags, WORD wVendorId, WORD wProductId) {
  if (pFlags == nullptr) return 0;
  *pFlags = 0;
  *pFlags = EffectFlagsOfSupportWord(GetEffectSupportWord(wVendorId, wProductId));
  return 0;
}
