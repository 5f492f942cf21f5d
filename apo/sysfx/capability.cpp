/*
 * Asks two libraries, each loaded by name and only if present, for effect flags and a plugged
 * state. Also reads vendor and product ids, the device format and dword values from an endpoint
 * property store, and maps channel masks to counts. The ids parsed from the instance path are what
 * the Halvex query and the override table take as input. Each library is loaded, queried and freed
 * within one call, so no function pointer outlives that call. On failure, outputs are zeroed or
 * left unchanged.
 */
#include "apo/sysfx/capability.h"

#include <cstring>

#include "platform/base/wide_string.h"
#include "platform/com/library.h"

namespace {

typedef int (*PFN_HALVEX_SUPPORT)(int* pFlags, WORD wVendorId, WORD wProductId);
typedef int (*PFN_HALVEX_PLUGGED)(int* pPlugged);
typedef int (*PFN_BRANTEL_SUPPORT)(DWORD* pFlags);

// The number after the marker as "%08X" reads it: up to eight hex digits, stopping at the first
// other character. Read in place: an instance path is read while its variant holds it, and nothing is copied.
WORD ParseHexAfter(const WCHAR* pszText, const char16_t* pszUpper, const char16_t* pszLower) {
  const WCHAR* at = WideFind(pszText, pszUpper);
  if (at == nullptr) at = WideFind(pszText, pszLower);
  if (at == nullptr) return 0;
  DWORD value = 0;
  // Skips the four-character marker; for "VID_1B7E&" the digits 1, B, 7 and E give 0x1B7E, and the
  // '&' ends the loop.
  const WCHAR* p = at + 4;
  for (int digits = 0; digits < 8 && *p != 0; ++digits, ++p) {
    const char16_t c = *p;
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
    if (d < 0) break;
    value = value << 4 | static_cast<DWORD>(d);
  }
  // Digits past the eighth are not read, and of "12345678" only the low 0x5678 is kept.
  return static_cast<WORD>(value & 0xFFFF);
}

}  // namespace

void QueryHalvexCapabilities(WORD wVendorId, WORD wProductId, DWORD* pdwFlags, int* pbPlugged) {
  *pdwFlags = 0;
  *pbPlugged = 0;
  // Both outputs were zeroed first, so a missing library leaves them at 0; each export is looked
  // up on its own, so a missing one leaves just its output at 0.
  HMODULE module = LoadLibraryW(u"Halvex.dll");
  if (module == nullptr) return;
  if (auto support = reinterpret_cast<PFN_HALVEX_SUPPORT>(GetProcAddress(module, "ZarvoGetSupport3rdPartyEffects"))) {
    int flags = 0;
    support(&flags, wVendorId, wProductId);
    *pdwFlags = static_cast<DWORD>(flags);
  }
  if (auto plugged = reinterpret_cast<PFN_HALVEX_PLUGGED>(GetProcAddress(module, "ZarvoGetHeadphonePlugged"))) {
    int value = 0;
    plugged(&value);
    *pbPlugged = value;
  }
  // Freed after both calls, so nothing from the library is held afterwards.
  FreeLibrary(module);
}

DWORD QueryBrantelCapabilities() {
  // The library fills a word of our own, never the object's live one.
  DWORD flags = 0;
  HMODULE module = LoadLibraryW(u"Brantel.dll");
  if (module == nullptr) return flags;
  // Same export name as in Halvex, but called with Brantel's one-argument signature.
  if (auto support = reinterpret_cast<PFN_BRANTEL_SUPPORT>(GetProcAddress(module, "ZarvoGetSupport3rdPartyEffects"))) {
    support(&flags);
  }
  FreeLibrary(module);
  return flags;
}

void ParseDeviceIds(const WCHAR* pszInstancePath, WORD* pwVendorId, WORD* pwProductId) {
  *pwVendorId = 0;
  *pwProductId = 0;
  if (pszInstancePath == nullptr) return;
  *pwVendorId = ParseHexAfter(pszInstancePath, u"VID_", u"vid_");
  *pwProductId = ParseHexAfter(pszInstancePath, u"PID_", u"pid_");
}

DWORD ApplyDeviceFlagsTable(WORD wVendorId, WORD wProductId, DWORD dwFlags) {
  static constexpr struct {
    WORD wVendor, wProduct;
    DWORD dwFlags;
  } kTable[] = {{0x1B7E, 0x2707, 0x2000}, {0x1B7E, 0x2705, 0x4000}, {0x2C5D, 0xB152, 0x4000}, {0x2C5D, 0xB14F, 0x4000}};
  for (const auto& row : kTable) {
    // The first row matching both ids wins, and its word replaces dwFlags outright rather than
    // being combined with it.
    if (row.wVendor == wVendorId && row.wProduct == wProductId) return row.dwFlags;
  }
  return dwFlags;
}

bool ReadEndpointDword(IPropertyStore* pStore, const PROPERTYKEY& key, DWORD* pValue) {
  if (pStore == nullptr) return false;
  PROPVARIANT v;
  // Initialised before GetValue so PropVariantClear below also works when GetValue fails; a value
  // of any type other than VT_UI4 returns false without touching *pValue.
  PropVariantInit(&v);
  bool ok = SUCCEEDED(pStore->GetValue(key, &v)) && v.vt == VT_UI4;
  if (ok) *pValue = v.ulVal;
  PropVariantClear(&v);
  return ok;
}

void ReadDeviceIds(IPropertyStore* pStore, WORD* pwVendorId, WORD* pwProductId) {
  *pwVendorId = 0;
  *pwProductId = 0;
  if (pStore == nullptr) return;
  PROPVARIANT v;
  PropVariantInit(&v);
  if (SUCCEEDED(pStore->GetValue(PKEY_Endpoint_DeviceInstancePath, &v)) && v.vt == VT_LPWSTR) {
    ParseDeviceIds(v.pwszVal, pwVendorId, pwProductId);
  }
  PropVariantClear(&v);
}

bool ReadDeviceFormat(IPropertyStore* pStore, WAVEFORMATEXTENSIBLE* pFormat) {
  if (pStore == nullptr) return false;
  PROPVARIANT v;
  PropVariantInit(&v);
  bool ok = SUCCEEDED(pStore->GetValue(PKEY_AudioEngine_DeviceFormat, &v)) && v.vt == VT_BLOB &&
            v.blob.pBlobData != nullptr && v.blob.cbSize >= 40;
  // Copies the smaller of the structure size and the blob size, so a longer blob's trailing bytes
  // are dropped.
  if (ok) std::memcpy(pFormat, v.blob.pBlobData, sizeof *pFormat < v.blob.cbSize ? sizeof *pFormat : v.blob.cbSize);
  PropVariantClear(&v);
  return ok;
}

UINT ChannelCountOfMask(DWORD dwChannelMask) {
  // Exact masks only: 0x107 has four bits set and gives 4, while a mask such as 0x7 gives 0 even
  // though it has three bits.
  switch (dwChannelMask) {
    case 0x3: return 2;
    case 0x33: case 0x107: return 4;
    case 0x3F: return 6;
    case 0xFF: case 0x63F: return 8;
    default: return 0;
  }
}
