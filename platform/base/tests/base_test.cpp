/*
 * Tests the base layer's Windows emulation on a Unix host: GUID text, packed audio format layouts,
 * UTF-8/UTF-16 conversion and wide formatting, interlocked results, recorded debug output,
 * environment expansion and drive-letter mapping. Tests that touch process-wide state drain or
 * undo it, so they do not depend on their order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include <mmreg.h>
#include "platform/base/crt_file.h"
#include "platform/base/debug_output.h"
#include "platform/base/environment.h"
#include "platform/base/guid.h"
#include "platform/base/interlocked.h"
#include "platform/base/paths.h"
#include "platform/base/sim.h"
#include "platform/base/wide_string.h"

namespace {

TEST(Guid, FormatsAndParsesTheRegistryForm) {
  const GUID g = {0x76C0ECFC, 0xAC25, 0x408C, {0x93, 0xE4, 0xD8, 0x42, 0x66, 0x9A, 0x7B, 0x1C}};
  // Formatting gives upper-case hex in braces, and parsing below accepts lower case, so the round
  // trip ignores case.
  EXPECT_EQ(FormatGuid(g), "{76C0ECFC-AC25-408C-93E4-D842669A7B1C}");
  GUID parsed{};
  ASSERT_TRUE(ParseGuid("{76c0ecfc-ac25-408c-93e4-d842669a7b1c}", &parsed));
  EXPECT_EQ(parsed, g);
  // Rejected in turn: empty text, no braces, one digit short, a plus sign in place of a hyphen,
  // and a non-hex digit.
  for (const char* bad : {"", "76C0ECFC-AC25-408C-93E4-D842669A7B1C", "{76C0ECFC-AC25-408C-93E4-D842669A7B1}",
                          "{76C0ECFC-AC25-408C-93E4+D842669A7B1C}", "{76C0ECFG-AC25-408C-93E4-D842669A7B1C}"}) {
    EXPECT_FALSE(ParseGuid(bad, &parsed)) << bad;
  }
}

TEST(WaveFormat, HasThePlatformSizesAndOffsets) {
  // 18 rather than 20 means the record is packed; the extensible form adds two bytes, so the mask
  // sits at 20, the 16-byte GUID at 24, and the total is 40.
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), 40u);
  EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), 20u);
  EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
}

TEST(WideString, RoundTripsUtf8IncludingSurrogatePairs) {
  const std::string text = "Concert Hall \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7";
  // The two- and three-byte sequences give one unit each and the four-byte one gives two, so 15
  // ASCII characters, two single units and one pair make 19.
  WideString wide = WideFromUtf8(text);
  EXPECT_EQ(wide.size(), 19u);  // the headphone sign takes two units
  EXPECT_EQ(Utf8FromWide(wide), text);
  EXPECT_EQ(WideLength(wide.c_str()), wide.size());
}

TEST(WideString, ComparesAndFinds) {
  EXPECT_EQ(WideCompare(u"abc", u"abc"), 0);
  EXPECT_LT(WideCompare(u"abc", u"abd"), 0);
  EXPECT_EQ(WideCompareNoCase(u"USB\\Vid_1B7E", u"usb\\vid_1b7e"), 0);
  const WCHAR* id = u"USB\\Vid_1b7e&Pid_2707&Rev_0100";
  EXPECT_EQ(WideFind(id, u"Pid_2707"), id + 13);
  EXPECT_EQ(WideFind(id, u"Pid_2708"), nullptr);
}

TEST(WideString, FormatsWithWindowsConventions) {
  WCHAR buffer[80];
  // "%x" of bytes below 16 gives one digit; "l" is 32 bits as on Windows.
  ASSERT_EQ(WideFormat(buffer, sizeof buffer, u"{%x-%x},%x %lu %s %hs", 0x4780f489u, 0x7u, 100u, 0xFFFFFFFFu,
                       u"wide", "narrow"),
            STATUS_SUCCESS);
  // 0x7 prints as a single 7 and 100 as 64; %lu of 0xFFFFFFFF stays 4294967295 because l reads 32
  // bits.
  EXPECT_EQ(Utf8FromWide(buffer), "{4780f489-7},64 4294967295 wide narrow");
  WCHAR small[6];
  // sizeof small is 12 bytes, which is six units with one kept for the terminator: five digits fit
  // and the rest is reported as overflow.
  EXPECT_EQ(WideFormat(small, sizeof small, u"%d", 1234567), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(Utf8FromWide(small), "12345");
}

TEST(Interlocked, ReturnsThePlatformValues) {
  volatile LONG word = 5;
  EXPECT_EQ(InterlockedExchange(&word, 7), 5);
  EXPECT_EQ(InterlockedIncrement(&word), 8);
  EXPECT_EQ(InterlockedDecrement(&word), 7);
  // The comparand 3 does not match 7, so nothing is stored; the next call matches 7 and stores 1,
  // and both calls return the previous 7.
  EXPECT_EQ(InterlockedCompareExchange(&word, 1, 3), 7);
  EXPECT_EQ(InterlockedCompareExchange(&word, 1, 7), 7);
  EXPECT_EQ(word, 1);
}

TEST(DebugOutput, IsRecordedForTests) {
  // Drains earlier records so that only this test's three lines are compared.
  SimTakeDebugOutput();
  OutputDebugStringA("DOUTGFX:Initialize\n");
  OutputDebugStringW(u"wide text");
  DbgPrint("value %d", 42);
  EXPECT_EQ(SimTakeDebugOutput(), (std::vector<std::string>{"DOUTGFX:Initialize\n", "wide text", "value 42"}));
}

// %NAME% is replaced by the variable's value (names in any case); unknown names and lone percent
// signs stay as written. The count includes the terminator; a short buffer gets the count it needs.
TEST(Environment, ExpandsVariablesAsWindowsDoes) {
  ASSERT_EQ(setenv("SIM_EXPAND_DIR", "D:\\dumps", 1), 0);
  unsetenv("SIM_EXPAND_UNSET");
  const struct {
    const char16_t* pszIn;
    const char16_t* pszOut;
  } cases[] = {
      {u"%SIM_EXPAND_DIR%\\a.wav", u"D:\\dumps\\a.wav"},
      {u"x%sim_expand_dir%y%SIM_EXPAND_DIR%", u"xD:\\dumpsyD:\\dumps"},
      {u"%SIM_EXPAND_UNSET%\\a.wav", u"%SIM_EXPAND_UNSET%\\a.wav"},
      {u"100% and %%", u"100% and %%"},
      {u"%SIM_EXPAND_DIR", u"%SIM_EXPAND_DIR"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.pszIn));
    const WideString want(c.pszOut);
    WCHAR out[64];
    // The count is the expanded length plus the terminator, for example 15 for the 14 characters
    // of D:\dumps\a.wav.
    EXPECT_EQ(ExpandEnvironmentStringsW(c.pszIn, out, 64), want.size() + 1);
    EXPECT_EQ(WideString(out), want);
    // One character short: nothing is promised of the buffer, the count says what is needed.
    EXPECT_EQ(ExpandEnvironmentStringsW(c.pszIn, out, static_cast<DWORD>(want.size())), want.size() + 1);
  }
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
  unsetenv("SIM_EXPAND_DIR");
}

TEST(Paths, DrivesOtherThanZExistOnlyWhereMapped) {
  const std::string dir = testing::TempDir() + "drive_" + std::to_string(getpid());
  const std::string file = dir + "/Dump.pcm";
  EXPECT_EQ(UnixPathFromWindows(u"d:\\Dump.pcm"), "");
  // Set to a non-null value, so the next check shows that a failed open clears it.
  FILE* f = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(_wfopen_s(&f, u"d:\\Dump.pcm", u"wb"), ENOENT);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(_wfopen(u"E:\\x.wav", u"wb"), nullptr);
  // A null out-pointer or a null name gives EINVAL, not the ENOENT of an unmapped drive.
  EXPECT_EQ(_wfopen_s(nullptr, u"d:\\Dump.pcm", u"wb"), EINVAL);
  EXPECT_EQ(_wfopen_s(&f, nullptr, u"wb"), EINVAL);

  ASSERT_EQ(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST, true);
  // The trailing slash lets both d:\Dump.pcm and D:Dump.pcm resolve to the same file under the
  // directory.
  SimMapDrive(u'D', dir + "/");
  EXPECT_EQ(UnixPathFromWindows(u"d:\\Dump.pcm"), file);
  EXPECT_EQ(UnixPathFromWindows(u"D:Dump.pcm"), file);
  EXPECT_EQ(UnixPathFromWindows(u"Z:\\tmp\\a"), "/tmp/a");
  ASSERT_EQ(_wfopen_s(&f, u"d:\\Dump.pcm", u"wb"), 0);
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  EXPECT_TRUE(std::ifstream(file).good());
  // A missing directory on a mapped drive is the open's own failure.
  EXPECT_EQ(_wfopen_s(&f, u"D:\\none\\x", u"wb"), ENOENT);
  // An empty path removes the mapping, and the lower-case letter finds the one made with D.
  SimMapDrive(u'd', "");
  EXPECT_EQ(UnixPathFromWindows(u"d:\\Dump.pcm"), "");
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

}  // namespace
