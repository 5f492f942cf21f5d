// The registrar: runs a registry script of the ATL form, for example
//   HKCR { NoRemove CLSID { ForceRemove {clsid} = s 'Name' { InprocServer32 = s '%MODULE%'
//          { val ThreadingModel = s 'Both' } } } }
// Registering creates the keys and values (a ForceRemove key is deleted first); unregistering
// deletes every key not marked NoRemove, with what it holds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/status.h"

typedef std::vector<std::pair<std::string, std::string>> tRegistrarReplacements;  // "MODULE" -> text

// E_INVALIDARG for a script that does not parse (nothing is written then); E_OUTOFMEMORY when
// memory runs out (what was written so far stays, as with any failure halfway).
HRESULT RunRegistryScript(const char* pszScript, const tRegistrarReplacements& replacements, BOOL bRegister);
