/*
 * Parses an ATL-style registry script into a tree of tScriptKey entries under HKCR or HKLM roots,
 * then registers or unregisters that tree. CScriptParser reads the whole script before any
 * registry call, so a script that does not parse writes nothing. RegisterKeys creates keys and
 * values depth-first, while UnregisterKeys deletes them, keeping NoRemove keys but descending into
 * them. DeleteKeyTree serves both ForceRemove and unregistering. A failure from running out of
 * memory stops either walk.
 */
#include "platform/com/registrar.h"

#include <cctype>
#include <memory>

#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"
#include "platform/registry/registry.h"

namespace {

// flag says how the entry is treated on register and unregister. bHasData marks a key's default
// value or a val's value. data holds the text after %name% replacement, and children are the
// entries of the key's braced block.
struct tScriptKey {
  enum eFlag { kPlain, kNoRemove, kForceRemove, kDelete } flag = kPlain;
  bool bValue = false;  // a "val" entry: a named value of the enclosing key
  std::string name;
  bool bHasData = false;
  DWORD dwType = REG_SZ;
  std::string data;
  std::vector<tScriptKey> children;
};

class CScriptParser {
 public:
  // The replacements are held by reference, so the parser must not outlive them.
  CScriptParser(const char* pszScript, const tRegistrarReplacements& r) : p(pszScript), replacements(r) {}

  bool ParseRoots(std::vector<std::pair<HKEY, tScriptKey>>* pRoots) {
    std::string word;
    while (NextToken(&word)) {
      HKEY root = RootOf(word);
      if (root == nullptr) return false;
      // Only the holder's children are used; the root itself has no name or data.
      tScriptKey holder;
      if (!Expect("{") || !ParseKeys(&holder.children)) return false;
      pRoots->emplace_back(root, std::move(holder));
    }
    // NextToken ends the loop both at the script's end and on an unterminated quote; bOk tells the
    // two apart.
    return bOk;
  }

 private:
  static HKEY RootOf(const std::string& word) {
    if (word == "HKCR" || word == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
    if (word == "HKLM" || word == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    return nullptr;
  }

  // Keys up to the closing brace, which is consumed.
  bool ParseKeys(std::vector<tScriptKey>* pKeys) {
    std::string word;
    while (NextToken(&word)) {
      if (word == "}") return true;
      tScriptKey key;
      if (word == "NoRemove" || word == "ForceRemove" || word == "Delete") {
        key.flag = word == "NoRemove" ? tScriptKey::kNoRemove
                   : word == "ForceRemove" ? tScriptKey::kForceRemove
                                           : tScriptKey::kDelete;
        // A flag with nothing after it fails the parse.
        if (!NextToken(&word)) return false;
      }
      if (word == "val") {
        key.bValue = true;
        if (!NextToken(&word)) return false;
      }
      if (word == "{" || word == "}" || word == "=") return false;
      key.name = Replace(word);
      if (PeekIs('=')) {
        NextToken(&word);
        std::string type, data;
        // After '=', a type ('s' or 'd') and its data must follow.
        if (!NextToken(&type) || !NextToken(&data)) return false;
        if (type == "s") {
          key.dwType = REG_SZ;
        } else if (type == "d") {
          key.dwType = REG_DWORD;
        } else {
          return false;
        }
        key.bHasData = true;
        key.data = Replace(data);
      }
      // A value cannot have children, so a brace after a val is not consumed here.
      if (PeekIs('{') && !key.bValue) {
        NextToken(&word);
        if (!ParseKeys(&key.children)) return false;
      }
      pKeys->push_back(std::move(key));
    }
    // The script ended before this block's closing brace.
    return false;
  }

  bool Expect(const char* text) {
    std::string word;
    return NextToken(&word) && word == text;
  }

  void SkipSpace() {
    while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
  }

  bool PeekIs(char c) {
    SkipSpace();
    // A brace counts as a block only when followed by white space or the end; "{clsid}" right
    // after a name is a word.
    return *p == c && (c != '{' || p[1] == 0 || std::isspace(static_cast<unsigned char>(p[1])));
  }

  // Braces and '=' alone, 'quoted text' ('' is a quote), or a word; a word may be a braced
  // class id, told from a block's brace by the character after the brace.
  bool NextToken(std::string* pWord) {
    SkipSpace();
    pWord->clear();
    if (*p == 0) return false;
    // '}' and '=' are tokens even when glued to a word. For example, "Name}" reads as "Name", then
    // "}".
    if (*p == '}' || *p == '=' || (*p == '{' && (p[1] == 0 || std::isspace(static_cast<unsigned char>(p[1]))))) {
      *pWord = std::string(1, *p++);
      return true;
    }
    if (*p == '\'') {
      ++p;
      for (;;) {
        // An unterminated quote fails the whole parse through bOk, not just this token.
        if (*p == 0) return bOk = false;
        if (*p == '\'') {
          // Two quotes in a row give one quote: 'it''s' reads as it's.
          if (p[1] != '\'') break;
          ++p;
        }
        *pWord += *p++;
      }
      ++p;
      return true;
    }
    // A word stops at '}' unless it began with '{' and has no '}' yet. So "{abc}" keeps its
    // closing brace, and "{abc}}" reads as "{abc}", then "}".
    while (*p != 0 && !std::isspace(static_cast<unsigned char>(*p)) && *p != '=' &&
           !(*p == '}' && (pWord->empty() || (*pWord)[0] != '{' || pWord->find('}') != std::string::npos))) {
      *pWord += *p++;
    }
    return true;
  }

  std::string Replace(const std::string& text) const {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%') {
        size_t end = text.find('%', i + 1);
        if (end != std::string::npos) {
          std::string name = text.substr(i + 1, end - i - 1);
          for (const auto& [from, to] : replacements) {
            if (from == name) {
              out += to;
              // With "MODULE" mapped to "/x.so", "%MODULE%" becomes "/x.so". The loop's ++i then
              // steps past the closing percent sign.
              i = end;
              name.clear();
              break;
            }
          }
          if (name.empty()) continue;
        }
      }
      // A percent sign with no closing one, or a name without a replacement, is copied as text.
      out += text[i];
    }
    return out;
  }

  // The cursor into the script, advanced by every token read.
  const char* p;
  const tRegistrarReplacements& replacements;
  bool bOk = true;
};

// Deletes a key with everything below it; a missing key is not an error. Memory that runs out
// stops it with ERROR_NOT_ENOUGH_MEMORY; a key that cannot be deleted for another reason stays.
LONG DeleteKeyTree(HKEY parent, const WCHAR* pszName) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(parent, pszName, 0, KEY_ALL_ACCESS, &key);
  // A key that cannot be opened counts as already gone; only lack of memory is reported.
  if (status != ERROR_SUCCESS) return status == ERROR_NOT_ENOUGH_MEMORY ? status : ERROR_SUCCESS;
  for (;;) {
    WCHAR child[256];
    DWORD cch = 256;
    // The first child is always enumerated, because a deleted child no longer takes index 0. A
    // failure here, including a child name longer than 256 characters, ends the loop.
    if (RegEnumKeyExW(key, 0, child, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    status = DeleteKeyTree(key, child);
    if (status == ERROR_SUCCESS) {
      // A child that cannot be deleted would be enumerated again for ever.
      HKEY check = nullptr;
      const LONG open = RegOpenKeyExW(key, child, 0, KEY_READ, &check);
      if (open == ERROR_SUCCESS) {
        RegCloseKey(check);
        // The child survived its deletion, so enumerating again would loop for ever; this stops,
        // and RegDeleteKeyW below then fails quietly on the non-empty key.
        break;
      }
      if (open == ERROR_NOT_ENOUGH_MEMORY) status = open;
    }
    if (status != ERROR_SUCCESS) {
      RegCloseKey(key);
      return status;
    }
  }
  RegCloseKey(key);
  status = RegDeleteKeyW(parent, pszName);
  // Only lack of memory is reported, so a key that could not be deleted just stays.
  return status == ERROR_NOT_ENOUGH_MEMORY ? status : ERROR_SUCCESS;
}

LONG SetScriptValue(HKEY key, const std::u16string& name, const tScriptKey& entry) {
  // An empty name writes the key's default value.
  const WCHAR* valueName = name.empty() ? nullptr : name.c_str();
  if (entry.dwType == REG_DWORD) {
    // strtoul with base 0 accepts 0x for hex and a leading 0 for octal: "0x10" and "16" both store
    // 16.
    DWORD value = static_cast<DWORD>(std::strtoul(entry.data.c_str(), nullptr, 0));
    return RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  std::u16string text = WideFromUtf8(entry.data);
  // The size includes the terminator: 'ab' is 6 bytes.
  return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LONG RegisterKeys(HKEY parent, const std::vector<tScriptKey>& keys) {
  for (const tScriptKey& entry : keys) {
    std::u16string name = WideFromUtf8(entry.name);
    if (entry.bValue) {
      // A val writes into the enclosing key, not a key of its own.
      LONG status = SetScriptValue(parent, name, entry);
      if (status != ERROR_SUCCESS) return status;
      continue;
    }
    if (entry.flag == tScriptKey::kForceRemove || entry.flag == tScriptKey::kDelete) {
      // ForceRemove clears what is already there before creating the key again; Delete only
      // removes the key.
      if (LONG status = DeleteKeyTree(parent, name.c_str()); status != ERROR_SUCCESS) return status;
    }
    if (entry.flag == tScriptKey::kDelete) continue;
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    if (entry.bHasData) status = SetScriptValue(key, u"", entry);
    if (status == ERROR_SUCCESS) status = RegisterKeys(key, entry.children);
    // The key is closed before any error from its value or children is returned.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// What is missing is no error; memory that runs out stops it with ERROR_NOT_ENOUGH_MEMORY.
LONG UnregisterKeys(HKEY parent, const std::vector<tScriptKey>& keys) {
  for (const tScriptKey& entry : keys) {
    std::u16string name = WideFromUtf8(entry.name);
    LONG status = ERROR_SUCCESS;
    if (entry.bValue) {
      // Errors other than lack of memory, such as a missing value, are ignored below.
      status = RegDeleteValueW(parent, name.c_str());
    } else if (entry.flag == tScriptKey::kNoRemove) {
      HKEY key = nullptr;
      status = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key);
      if (status == ERROR_SUCCESS) {
        // A NoRemove key that is missing has its children skipped.
        status = UnregisterKeys(key, entry.children);
        RegCloseKey(key);
      }
    } else {
      status = DeleteKeyTree(parent, name.c_str());
    }
    if (status == ERROR_NOT_ENOUGH_MEMORY) return status;
  }
  return ERROR_SUCCESS;
}

}  // namespace

HRESULT RunRegistryScript(const char* pszScript, const tRegistrarReplacements& replacements, BOOL bRegister) {
  if (pszScript == nullptr) return E_POINTER;
  // ReturnOnOutOfMemory turns memory running out, while parsing or writing, into E_OUTOFMEMORY.
  return ReturnOnOutOfMemory(E_OUTOFMEMORY, [&] {
    std::vector<std::pair<HKEY, tScriptKey>> roots;
    CScriptParser parser(pszScript, replacements);
    if (!parser.ParseRoots(&roots)) return E_INVALIDARG;
    for (const auto& [root, holder] : roots) {
      // Roots are processed in script order; the first failure stops the run and leaves earlier
      // writes in place.
      const LONG status = bRegister ? RegisterKeys(root, holder.children) : UnregisterKeys(root, holder.children);
      if (status != ERROR_SUCCESS) return HresultFromWin32(status);
    }
    return S_OK;
  });
}
