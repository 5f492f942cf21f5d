/*
 * Reads a class's in-process server path from the default value of its InprocServer32 key. A
 * missing key, a default value that is missing or not a string, and an empty path all map to
 * REGDB_E_CLASSNOTREG.
 */
#include "platform/com/inproc_server.h"

#include <unknwn.h>
#include "platform/base/wide_string.h"
#include "platform/registry/registry.h"

HRESULT FindInprocServer(REFCLSID rclsid, std::u16string* pPath) {
  std::u16string subKey = u"CLSID\\" + WideFromUtf8(FormatGuid(rclsid)) + u"\\InprocServer32";
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key);
  if (status == ERROR_NOT_ENOUGH_MEMORY) return E_OUTOFMEMORY;  // the class may well be registered
  if (status != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  WCHAR path[1024];
  // One WCHAR is held back, so the terminator written below always fits even when the stored data
  // has none.
  DWORD cb = sizeof path - sizeof(WCHAR);
  DWORD type = 0;
  status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &cb);
  RegCloseKey(key);
  if (status == ERROR_NOT_ENOUGH_MEMORY) return E_OUTOFMEMORY;
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return REGDB_E_CLASSNOTREG;
  path[cb / sizeof(WCHAR)] = 0;
  *pPath = path;
  return pPath->empty() ? REGDB_E_CLASSNOTREG : S_OK;
}
