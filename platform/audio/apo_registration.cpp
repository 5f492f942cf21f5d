// The processing-object registration: the record's fields as values of
// "AudioEngine\AudioProcessingObjects\{clsid}" under HKEY_CLASSES_ROOT.
#include "platform/audio/apo.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"
#include "platform/registry/registry.h"

namespace {

std::u16string RecordKeyPath(REFCLSID clsid) {
  return u"AudioEngine\\AudioProcessingObjects\\" + WideFromUtf8(FormatGuid(clsid));
}

LONG SetString(HKEY key, const WCHAR* pszName, const std::u16string& text) {
  return RegSetValueExW(key, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LONG SetDword(HKEY key, const WCHAR* pszName, DWORD value) {
  return RegSetValueExW(key, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The record's texts are fixed arrays: never read past them.
std::u16string Bounded(const WCHAR (&text)[256]) {
  size_t n = 0;
  while (n < 256 && text[n] != 0) ++n;
  return std::u16string(text, n);
}

// The record's fields written into the key, which is open here; std::bad_alloc may leave it
// written in part.
LONG WriteRecord(HKEY key, const APO_REG_PROPERTIES* p) {
  const struct {
    const WCHAR* pszName;
    DWORD value;
  } words[] = {
      {u"Flags", static_cast<DWORD>(p->Flags)},
      {u"MajorVersion", p->u32MajorVersion},
      {u"MinorVersion", p->u32MinorVersion},
      {u"MinInputConnections", p->u32MinInputConnections},
      {u"MaxInputConnections", p->u32MaxInputConnections},
      {u"MinOutputConnections", p->u32MinOutputConnections},
      {u"MaxOutputConnections", p->u32MaxOutputConnections},
      {u"MaxInstances", p->u32MaxInstances},
      {u"NumAPOInterfaces", p->u32NumAPOInterfaces},
  };
  LONG status = SetString(key, u"FriendlyName", Bounded(p->szFriendlyName));
  if (status == ERROR_SUCCESS) status = SetString(key, u"Copyright", Bounded(p->szCopyrightInfo));
  for (const auto& word : words) {
    if (status == ERROR_SUCCESS) status = SetDword(key, word.pszName, word.value);
  }
  for (UINT32 i = 0; status == ERROR_SUCCESS && i < p->u32NumAPOInterfaces; ++i) {
    std::u16string name = u"APOInterface" + WideFromUtf8(std::to_string(i));
    status = SetString(key, name.c_str(), WideFromUtf8(FormatGuid(p->iidAPOInterfaceList[i])));
  }
  return status;
}

}  // namespace

// Memory that runs out, here or in the registry, gives E_OUTOFMEMORY; what was written by then
// stays, as with any failure halfway.
HRESULT RegisterAPO(const APO_REG_PROPERTIES* p) {
  if (p == nullptr) return E_POINTER;
  if (p->u32NumAPOInterfaces < 1) return E_INVALIDARG;
  HKEY key = nullptr;
  const HRESULT hr = ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, RecordKeyPath(p->clsid).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) status = WriteRecord(key, p);
    return status == ERROR_SUCCESS ? S_OK : HresultFromWin32(status);
  });
  if (key != nullptr) RegCloseKey(key);
  return hr;
}

HRESULT UnregisterAPO(REFCLSID clsid) {
  return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, RecordKeyPath(clsid).c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HresultFromWin32(status);
  });
}
