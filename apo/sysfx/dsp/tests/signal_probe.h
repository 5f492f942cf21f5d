// What the signal probes of the reference tests share: a command line of a "tables" command and
// one processing command whose integer arguments are checked whole and in range, and float32
// streams on stdin and stdout. A probe answers 0 when it ran, 1 when it could not run (an
// allocation failed), 2 with its usage for arguments it cannot take.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace probe {

// The argument as an integer in lo..hi, every character of it a part of the number.
inline bool ParseInt(const char* text, long lo, long hi, int* pValue) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *pValue = static_cast<int>(v);
  return true;
}

// [a, b, ...] on stdout, every value as it reads back exactly.
template <class T>
void PrintList(const T* p, int n) {
  std::printf("[");
  for (int i = 0; i < n; ++i) {
    if constexpr (sizeof(T) == sizeof(double)) {
      std::printf("%s%.17g", i ? ", " : "", static_cast<double>(p[i]));
    } else {
      std::printf("%s%.9g", i ? ", " : "", static_cast<double>(p[i]));
    }
  }
  std::printf("]");
}

// Every float32 of stdin.
inline std::vector<float> ReadFloats() {
  std::vector<float> values;
  float chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, sizeof(float), 4096, stdin)) > 0) values.insert(values.end(), chunk, chunk + got);
  return values;
}

inline int WriteFloats(const std::vector<float>& values) {
  return std::fwrite(values.data(), sizeof(float), values.size(), stdout) == values.size() ? 0 : 1;
}

// The probe's processing command: its name, how many arguments it takes at least, and what runs
// it on them (argv[0] the first argument after the name); it answers 2 for arguments it refuses.
struct tCommand {
  const char* pszName;
  int nMinArgs;
  int (*pfnRun)(int argc, char** argv);
};

inline int Main(int argc, char** argv, const char* pszUsage, void (*pfnPrintTables)(), const tCommand& command) {
  int result = 2;
  if (argc == 2 && std::strcmp(argv[1], "tables") == 0) {
    pfnPrintTables();
    result = 0;
  } else if (argc >= 2 + command.nMinArgs && std::strcmp(argv[1], command.pszName) == 0) {
    result = command.pfnRun(argc - 2, argv + 2);
  }
  if (result == 2) std::fprintf(stderr, "usage: %s\n", pszUsage);
  return result;
}

}  // namespace probe
