#include "base/crt_file.h"

#include "base/thread_counts.h"
#include "base/wide_string.h"

FILE* _wfopen(const WCHAR* pszPath, const WCHAR* pszMode) {
  CountThreadFileOperation();
  if (pszPath == nullptr || pszMode == nullptr) return nullptr;
  return std::fopen(Utf8FromWide(pszPath).c_str(), Utf8FromWide(pszMode).c_str());
}
