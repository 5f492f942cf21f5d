// The debug dump's registry values as anything may have written them: any type and any bytes under
// "KexaDumpDataMode" and "KexaDumpDataPath", then a capture at any rate with buffers of any size.
// Files are not written: a fuzzed path may name any file of the machine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "apo/sysfx/debug_dump.h"
#include "platform/base/wide_string.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimRegistryReset();
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  for (const WCHAR* name : {u"KexaDumpDataMode", u"KexaDumpDataPath"}) {
    const DWORD type = byte() % 5;  // REG_NONE .. REG_DWORD
    std::vector<uint8_t> value(byte() * 3u);
    for (auto& b : value) b = byte();
    if (byte() & 1) RegSetValueExW(key, name, 0, type, value.data(), static_cast<DWORD>(value.size()));
  }
  RegCloseKey(key);
  CPcmDump dump;
  dump.ReadSettings();
  if (dump.Mode() < 0 || dump.Mode() > 6 || WideLength(dump.Path()) >= 260) std::abort();
  const float rates[] = {48000.0f, 44100.0f, 8.0f, 1e9f, 0.0f, -1.0f};
  dump.Prepare(rates[byte() % 6]);
  std::vector<int16_t> buffer(2 * (byte() * 16u + 1));
  for (int i = byte(); i > 0; --i) dump.Capture(buffer.data(), buffer.size());
  if (dump.CapturedSamples() > 900u * 48000u / 10u * 2u) std::abort();
  return 0;
}
