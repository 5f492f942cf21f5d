/*
 * Registers and removes a type library by turning its description into a registrar script and
 * running it. ScriptOf writes the same text for both directions; only the replacements and the
 * register flag passed to RunRegistryScript differ. Running out of memory while building the
 * strings becomes E_OUTOFMEMORY.
 */
#include "platform/com/typelib.h"

#include <string>

#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"
#include "platform/com/registrar.h"

namespace {

// The universal marshaler, as for every dual or oleautomation interface of a registered library.
constexpr const char* kProxyStub = "{00020424-0000-0000-C000-000000000046}";

// Library and interface keys are ForceRemove under NoRemove roots, so unregistering deletes them
// and keeps TypeLib and Interface; version 1 and 0 become '1.0'.
std::string ScriptOf(const tTypeLibResource& lib) {
  std::string version = std::to_string(lib.wMajorVersion) + "." + std::to_string(lib.wMinorVersion);
  std::string libid = FormatGuid(lib.libid);
  std::string script = "HKCR\n{\n NoRemove TypeLib\n {\n  ForceRemove " + libid + "\n  {\n   '" + version + "' = s '" +
                       std::string(lib.pszHelpString) + "'\n   {\n    '0'\n    {\n     win64 = s '%MODULE%'\n    }\n" +
                       "    FLAGS = s '0'\n    HELPDIR = s '%HELPDIR%'\n   }\n  }\n }\n NoRemove Interface\n {\n";
  for (size_t i = 0; i < lib.nInterfaces; ++i) {
    script += "  ForceRemove " + FormatGuid(*lib.pInterfaces[i].piid) + " = s '" + lib.pInterfaces[i].pszName + "'\n  {\n" +
              "   ProxyStubClsid32 = s '" + kProxyStub + "'\n   TypeLib = s '" + libid + "'\n   {\n    val Version = s '" +
              version + "'\n   }\n  }\n";
  }
  script += " }\n}\n";
  return script;
}

}  // namespace

HRESULT RegisterTypeLibResource(const tTypeLibResource* pTypeLib, LPCWSTR pszModulePath) {
  // Null pointers answer E_POINTER before anything is allocated or written.
  if (pTypeLib == nullptr || pszModulePath == nullptr) return E_POINTER;
  return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    std::string path = Utf8FromWide(pszModulePath);
    // The text before the last slash: "/lib/libX.so" gives "/lib", and a path with no slash gives
    // an empty directory.
    std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    return RunRegistryScript(ScriptOf(*pTypeLib).c_str(), {{"MODULE", path}, {"HELPDIR", dir}}, TRUE);
  });
}

HRESULT UnRegisterTypeLibResource(const tTypeLibResource* pTypeLib) {
  if (pTypeLib == nullptr) return E_POINTER;
  return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    // Unregistering needs no path, but the placeholders still get empty values so the script can
    // be read.
    return RunRegistryScript(ScriptOf(*pTypeLib).c_str(), {{"MODULE", ""}, {"HELPDIR", ""}}, FALSE);
  });
}
