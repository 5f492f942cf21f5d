// The debug dumps' shared switch (what "KexaDumpDataMode" turns on, whatever was stored under it)
// and the close of a written file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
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

// What stdio still holds reaches the file at the close: a small file that cannot be written fails
// only there, and the close says so.
TEST(DumpFile, CloseTellsWhetherTheFileWasWritten) {
  const std::string path = testing::TempDir() + "dump_file_close_" + std::to_string(getpid());
  for (const std::string& name : {path, std::string("/dev/full")}) {
    FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    const uint16_t words[2] = {0x1234, 0xABCD};
    EXPECT_TRUE(WriteWavHeader(file, 1, 2, 48000, 16, sizeof words)) << name;  // into stdio's buffer
    EXPECT_TRUE(WriteLittleEndianWords(file, words, 2)) << name;
    EXPECT_EQ(CloseWrittenFile(file), name == path) << name;
  }
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  std::remove(path.c_str());
  ASSERT_EQ(bytes.size(), kWavHeaderBytes + 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
}
