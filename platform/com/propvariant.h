// PROPVARIANT: the tagged value of a property store.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/status.h"

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_BOOL = 11,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_BLOB = 65,
  VT_CLSID = 72,
};

struct BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LONGLONG hVal;
    ULONGLONG uhVal;
    FLOAT fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    LPSTR pszVal;
    LPWSTR pwszVal;
    CLSID* puuid;
    BLOB blob;
  };
};
static_assert(sizeof(PROPVARIANT) == 24);
typedef PROPVARIANT* LPPROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;

inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof *pvar); }
// Frees what the value owns (strings, blobs, class ids) with CoTaskMemFree and empties it.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// A deep copy into an uninitialised destination.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
