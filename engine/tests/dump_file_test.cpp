// The debug dumps' shared switch: what "KexaDumpDataMode" turns on, whatever was stored under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/dump_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"

TEST(DumpFile, ModeIsAFourByteDwordOfZeroToSix) {
  const struct {
    const char* name;
    DWORD type;
    std::vector<uint8_t> bytes;  // empty: no value
    int mode;
  } cases[] = {
      {"no value", REG_DWORD, {}, 0},
      {"0", REG_DWORD, {0, 0, 0, 0}, 0},
      {"1", REG_DWORD, {1, 0, 0, 0}, 1},
      {"6", REG_DWORD, {6, 0, 0, 0}, 6},
      {"7", REG_DWORD, {7, 0, 0, 0}, 0},
      {"0x01000001", REG_DWORD, {1, 0, 0, 1}, 0},
      {"two bytes", REG_DWORD, {3, 0}, 0},
      {"eight bytes", REG_DWORD, {3, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"binary", REG_BINARY, {3, 0, 0, 0}, 0},
      {"string", REG_SZ, {'3', 0}, 0},
  };
  for (const auto& c : cases) {
    SimRegistryReset();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (!c.bytes.empty()) {
      ASSERT_EQ(RegSetValueExW(key, u"KexaDumpDataMode", 0, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
    EXPECT_EQ(ReadDumpMode(), c.mode) << c.name;
  }
  SimRegistryReset();
}
