#include "base/paths.h"

std::string UnixPathFromWindows(const WCHAR* pszPath) {
  if (pszPath == nullptr) return std::string();
  WideString path = pszPath;
  if (path.size() >= 2 && path[1] == u':') {
    if (path[0] != u'Z' && path[0] != u'z') return std::string();
    path.erase(0, 2);
    if (path.empty() || (path[0] != u'\\' && path[0] != u'/')) path.insert(path.begin(), u'/');
  }
  for (WCHAR& c : path) {
    if (c == u'\\') c = u'/';
  }
  return Utf8FromWide(path);
}

WideString WindowsPathFromUnix(const std::string& path) {
  WideString wide = WideFromUtf8(path);
  for (WCHAR& c : wide) {
    if (c == u'/') c = u'\\';
  }
  if (!wide.empty() && wide[0] == u'\\') wide.insert(0, u"Z:");
  return wide;
}
