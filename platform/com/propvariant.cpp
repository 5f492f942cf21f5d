/*
 * Frees and deep-copies PROPVARIANT values. Strings, class ids and blobs own a CoTaskMemAlloc
 * buffer; every other type holds its value inline.
 */
#include "platform/com/propvariant.h"

#include "platform/base/wide_string.h"
#include "platform/com/com.h"

HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (pvar == nullptr) return S_OK;
  switch (pvar->vt) {
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_CLSID:
      // puuid shares its union storage with pszVal, so freeing pszVal frees the class id too.
      CoTaskMemFree(pvar->pszVal);
      break;
    case VT_BLOB:
      CoTaskMemFree(pvar->blob.pBlobData);
      break;
    default:
      break;
  }
  PropVariantInit(pvar);
  return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
  if (pvarDest == nullptr || pvarSrc == nullptr) return E_POINTER;
  // The shallow copy carries vt and any inline value; the owned pointer is replaced below.
  PROPVARIANT copy = *pvarSrc;
  size_t cb = 0;
  const void* source = nullptr;
  switch (pvarSrc->vt) {
    case VT_LPWSTR:
      cb = (WideLength(pvarSrc->pwszVal) + 1) * sizeof(WCHAR);
      source = pvarSrc->pwszVal;
      break;
    case VT_LPSTR:
      cb = std::strlen(pvarSrc->pszVal) + 1;
      source = pvarSrc->pszVal;
      break;
    case VT_CLSID:
      cb = sizeof(CLSID);
      source = pvarSrc->puuid;
      break;
    case VT_BLOB:
      cb = pvarSrc->blob.cbSize;
      source = pvarSrc->blob.pBlobData;
      break;
    default:
      *pvarDest = copy;
      return S_OK;
  }
  void* data = nullptr;
  // A null source pointer copies as null without allocating. A blob with cbSize 0 and a pointer
  // gets a one-byte buffer from CoTaskMemAlloc.
  if (source != nullptr) {
    data = CoTaskMemAlloc(cb);
    // On failure the destination is left untouched.
    if (data == nullptr) return E_OUTOFMEMORY;
    std::memcpy(data, source, cb);
  }
  if (pvarSrc->vt == VT_BLOB) {
    copy.blob.pBlobData = static_cast<BYTE*>(data);
  } else {
    // Writing through pszVal also sets pwszVal and puuid, which share its storage.
    copy.pszVal = static_cast<LPSTR>(data);
  }
  *pvarDest = copy;
  return S_OK;
}
