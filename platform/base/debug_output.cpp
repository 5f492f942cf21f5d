#include "platform/base/debug_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/base/sim.h"
#include "platform/base/wide_string.h"

namespace {
std::mutex g_lock;
std::vector<std::string> g_lines;

// Debug output never fails on Windows: a text that cannot be kept for lack of memory is lost, as
// it is when no debugger listens.
template <class F>
void Record(F&& makeText) {
  try {
    std::string text = makeText();
    static const bool echo = std::getenv("PLATFORM_DEBUG_OUTPUT") != nullptr;
    if (echo) std::fprintf(stderr, "%s", text.c_str());
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.push_back(std::move(text));
  } catch (const std::bad_alloc&) {
  }
}
}  // namespace

void OutputDebugStringA(LPCSTR pText) {
  Record([&] { return std::string(pText ? pText : ""); });
}
void OutputDebugStringW(LPCWSTR pText) {
  Record([&] { return Utf8FromWide(pText); });
}

ULONG DbgPrint(LPCSTR pFormat, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, pFormat);
  std::vsnprintf(buffer, sizeof buffer, pFormat, args);
  va_end(args);
  Record([&] { return std::string(buffer); });
  return 0;
}

std::vector<std::string> SimTakeDebugOutput() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<std::string> lines;
  lines.swap(g_lines);
  return lines;
}
