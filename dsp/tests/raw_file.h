// Raw sample files of the reference tests' tools: values of one type, back to back.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

template <class T>
std::vector<T> ReadRaw(const char* szPath) {
  std::vector<T> v;
  if (FILE* f = std::fopen(szPath, "rb")) {
    T x;
    while (std::fread(&x, sizeof x, 1, f) == 1) v.push_back(x);
    std::fclose(f);
  }
  return v;
}

// "-" writes nothing.
template <class T>
bool WriteRaw(const char* szPath, const T* p, size_t n) {
  if (std::strcmp(szPath, "-") == 0) return true;
  FILE* f = std::fopen(szPath, "wb");
  if (f == nullptr) return false;
  const bool bOk = std::fwrite(p, sizeof(T), n, f) == n;
  return std::fclose(f) == 0 && bOk;
}
