// GUID and PROPERTYKEY with their platform layouts.
#pragma once

#include <cstring>
#include <string>

#include <windows.h>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

extern const GUID GUID_NULL;

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
static_assert(sizeof(PROPERTYKEY) == 20);
typedef const PROPERTYKEY& REFPROPERTYKEY;

inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}
inline bool operator!=(const PROPERTYKEY& a, const PROPERTYKEY& b) { return !(a == b); }

// "{76C0ECFC-AC25-408C-93E4-D842669A7B1C}", upper case as the registry writes class ids.
std::string FormatGuid(REFGUID guid);
// Accepts the braced registry form, either case; false for anything else.
bool ParseGuid(const std::string& text, GUID* pGuid);
