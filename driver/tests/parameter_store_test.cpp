/*
 * Tests the driver's parameter store against a simulated registry, then its pool hooks. Each
 * effect key becomes a value name built from its GUID and property id. Its setting is a four-byte
 * REG_DWORD under the service key that g_RegistryPath names, and user mode reaches the same value
 * through HKEY_LOCAL_MACHINE. SetUp resets the simulated registry and the store before setting the
 * path, and TearDown clears both, so no test sees another's values.
 */
#include "driver/parameter_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/pool_hooks.h"
#include "effect_keys/effect_keys.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sim.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"

namespace {

// Kernel form of the service key; StoredValue and the tests open it by its user-mode path, so each
// value the driver writes must show up under both names.
WCHAR kServicePath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Orvix";

class ParameterStore : public ::testing::Test {
 protected:
  void SetUp() override {
    SimRegistryReset();
    InitializeParameterStore();
    // The store consults this path at each call, which is why a test can empty it afterwards and
    // see both reads and writes refused.
    RtlInitUnicodeString(&g_RegistryPath, kServicePath);
  }
  void TearDown() override {
    SimRegistryReset();
    g_RegistryPath = {0, 0, nullptr};
  }

  static std::u16string NameOf(const PROPERTYKEY& key) {
    // Sized in WCHARs from a byte constant; sizeof name hands the byte count back to the
    // formatter.
    WCHAR name[kParameterValueNameBytes / sizeof(WCHAR)];
    EXPECT_EQ(FormatParameterValueName(&key, name, sizeof name), STATUS_SUCCESS);
    // A formatting failure is only recorded by the EXPECT; whatever was terminated in the buffer
    // is still returned.
    return name;
  }
  // The value as user mode sees it under HKEY_LOCAL_MACHINE; false when absent.
  static bool StoredValue(const PROPERTYKEY& key, DWORD* pValue) {
    HKEY service = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Orvix", 0, KEY_READ, &service) !=
        ERROR_SUCCESS) {
      return false;
    }
    // cb goes in as the buffer size and comes back as the stored size.
    DWORD type = 0, cb = sizeof *pValue;
    LONG error = RegQueryValueExW(service, NameOf(key).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(pValue), &cb);
    RegCloseKey(service);
    // A value that is present must be a four-byte REG_DWORD; a failed query is not checked here
    // and just reads as absent.
    EXPECT_TRUE(error != ERROR_SUCCESS || (type == REG_DWORD && cb == 4));
    return error == ERROR_SUCCESS;
  }
};

}  // namespace

TEST_F(ParameterStore, ValueNamesAreLowerCaseHexWithoutLeadingZeros) {
  struct {
    const PROPERTYKEY* key;
    const char16_t* name;
  } cases[] = {
      {&PKEY_Headphone_SurroundOption, u"{639d3ec1-7d80-4d93-b3-cf-61-b2-ec-a3-4f-d6},1"},
      {&PKEY_Eq_Bands3to6, u"{4780f489-219-427b-b1-10-cd-63-ae-4e-7-44},0"},
      {&PKEY_Headphone_Upmix, u"{76c0ecfc-ac25-408c-93-e4-d8-42-66-9a-7b-1c},64"},
  };
  // GUID fields are lowercase hex with leading zeros dropped, each of the eight trailing bytes
  // stands on its own (219 and 7 in the second case), and the property id follows the comma.
  for (const auto& c : cases) EXPECT_EQ(NameOf(*c.key), c.name);
  // A short buffer is reported, and what it holds is terminated.
  WCHAR small[8];
  // Eight WCHARs cannot hold the name: the overflow is reported and the last slot still holds the
  // terminator.
  EXPECT_EQ(FormatParameterValueName(&PKEY_Eq_Bands3to6, small, sizeof small), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(small[7], 0);
}

TEST_F(ParameterStore, ValuesTravelBetweenTheDriverAndUserMode) {
  const DWORD bands = 0x15141312;  // band bytes 0x12, 0x13, 0x14, 0x15, lowest first
  ASSERT_EQ(WriteParameterValue(&PKEY_Eq_Bands3to6, bands), STATUS_SUCCESS);
  DWORD stored = 0, read = 0;
  ASSERT_TRUE(StoredValue(PKEY_Eq_Bands3to6, &stored));
  EXPECT_EQ(stored, bands);
  // The default differs from what was written, so a match shows the stored value won.
  EXPECT_EQ(ReadParameterValue(&PKEY_Eq_Bands3to6, &read, 0x14141414), STATUS_SUCCESS);
  EXPECT_EQ(read, bands);

  // Any key, inside the driver's table or not, written by user mode and read by the driver.
  const PROPERTYKEY other = {{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}, 7};
  HKEY service = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Orvix", 0, KEY_SET_VALUE,
                          &service),
            ERROR_SUCCESS);
  const DWORD value = 0xCAFE;
  // Written by hand in the driver's name format, so the driver's read of a key outside its table
  // proves the two agree.
  ASSERT_EQ(RegSetValueExW(service, u"{12345678-9abc-def0-1-2-3-4-5-6-7-8},7", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_SUCCESS);
  RegCloseKey(service);
  // A default of 0 means 0xCAFE can only have come from the registry.
  EXPECT_EQ(ReadParameterValue(&other, &read, 0), STATUS_SUCCESS);
  EXPECT_EQ(read, 0xCAFEu);
}

TEST_F(ParameterStore, AKeyNeverWrittenReadsAsItsDefault) {
  DWORD value = 0xDEAD;
  // An absent value is not an error: the default comes back with STATUS_SUCCESS.
  EXPECT_EQ(ReadParameterValue(&PKEY_Eq_Bands0to2, &value, 0x00141414), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x00141414u);
  // Also before anything was stored under the service key at all.
  SimRegistryReset();
  value = 0xDEAD;
  EXPECT_EQ(ReadParameterValue(&PKEY_Env_DryWet, &value, 0), STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);
}

TEST_F(ParameterStore, WithoutARegistryPathNothingIsTouched) {
  g_RegistryPath = {0, 0, nullptr};
  DWORD value = 0xDEAD;
  EXPECT_EQ(ReadParameterValue(&PKEY_Eq_Bands0to2, &value, 1), STATUS_INVALID_PARAMETER);
  // Neither the default 1 nor anything else is written to the output.
  EXPECT_EQ(value, 0xDEADu);
  EXPECT_EQ(WriteParameterValue(&PKEY_Eq_Bands0to2, 1), STATUS_INVALID_PARAMETER);
}

TEST_F(ParameterStore, AFailedReadKeepsTheStoredValue) {
  const DWORD custom = 0x80282828;  // bands +20 dB, equaliser on
  ASSERT_EQ(WriteParameterValue(&PKEY_Eq_Bands0to2, custom), STATUS_SUCCESS);
  const std::u16string name = NameOf(PKEY_Eq_Bands0to2);

  // The simulated registry fails the read of this one value name.
  SimRegistryFailNext(kSimRegistryRead, 1, nullptr, name.c_str());
  DWORD value = 0;
  // Even a failed read fills in the default, so the caller always has a usable value.
  EXPECT_EQ(ReadParameterValue(&PKEY_Eq_Bands0to2, &value, 0x00141414), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(value, 0x00141414u);

  // Pin creation: the failed key runs with its default for this stream, but the stored setting
  // survives for the next one; every other key is read and written back.
  SimRegistryFailNext(kSimRegistryRead, 1, nullptr, name.c_str());
  std::map<std::u16string, DWORD> applied;
  // The callback receives each key with its value through the context pointer; the map records the
  // last value per name.
  ReapplyStoredParameters(
      [](void* context, const PROPERTYKEY& key, DWORD v) {
        (*static_cast<std::map<std::u16string, DWORD>*>(context))[NameOf(key)] = v;
      },
      &applied);
  // Every key of the driver's table is applied, the failed one included.
  EXPECT_EQ(applied.size(), 13u);
  EXPECT_EQ(applied[name], 0x00141414u);
  DWORD stored = 0;
  ASSERT_TRUE(StoredValue(PKEY_Eq_Bands0to2, &stored));
  EXPECT_EQ(stored, custom);
  ASSERT_TRUE(StoredValue(PKEY_Eq_Bands3to6, &stored));
  // A key never written is stored back with its default.
  EXPECT_EQ(stored, 0x14141414u);

  // With the registry well again, the next pin creation applies the stored setting.
  ReapplyStoredParameters(
      [](void* context, const PROPERTYKEY& key, DWORD v) {
        (*static_cast<std::map<std::u16string, DWORD>*>(context))[NameOf(key)] = v;
      },
      &applied);
  // The map is reused; this pass overwrites the earlier entry with the stored setting.
  EXPECT_EQ(applied[name], custom);
}

// Only a REG_DWORD of four bytes is a setting: a value of another type or size is ignored (and
// never read over the DWORD it would not fit), so the default applies, and pin creation stores the
// default in its place.
TEST_F(ParameterStore, ValuesOfAnotherTypeOrSizeAreIgnored) {
  const std::u16string name = NameOf(PKEY_Headphone_BassEnhance);
  struct {
    const char* what;
    DWORD type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"a string", REG_SZ, {'1', 0, 0, 0}},
      {"a long string", REG_SZ, std::vector<uint8_t>(200, 'x')},
      {"two binary bytes", REG_BINARY, {0x01, 0x02}},
      {"four binary bytes", REG_BINARY, {0x01, 0x04, 0, 0}},
      {"a quadword", REG_QWORD, {0x01, 0x04, 0, 0, 0, 0, 0, 0}},
      {"a short DWORD", REG_DWORD, {0x01, 0x02}},
      {"an empty DWORD", REG_DWORD, {}},
      {"a long DWORD", REG_DWORD, {0x01, 0x04, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    HKEY service = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Orvix", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &service, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(service, name.c_str(), 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    RegCloseKey(service);
    DWORD value = 0xDEAD;
    // The caller's default 0x0300 replaces data of the wrong shape.
    EXPECT_EQ(ReadParameterValue(&PKEY_Headphone_BassEnhance, &value, 0x0300), STATUS_SUCCESS) << c.what;
    EXPECT_EQ(value, 0x0300u) << c.what;
    DWORD applied = 0xDEAD;
    ReapplyStoredParameters(
        [](void* context, const PROPERTYKEY& key, DWORD v) {
          if (key == PKEY_Headphone_BassEnhance) *static_cast<DWORD*>(context) = v;
        },
        &applied);
    // Pin creation uses the driver's own default, not the 0x0300 given to the read above.
    EXPECT_EQ(applied, 0u) << c.what;  // the driver's default
    DWORD stored = 0xDEAD;
    ASSERT_TRUE(StoredValue(PKEY_Headphone_BassEnhance, &stored)) << c.what;
    EXPECT_EQ(stored, 0u) << c.what;
  }
}

TEST(PoolHooks, AllocateZeroResizeAndFreeInTheDriversPool) {
  // Counts are taken before and after, so only this test's traffic under the tag is compared.
  const ULONG tag = MakePoolTag("TFil");
  const tSimPoolCounts before = SimPoolCounts(tag);
  EXPECT_EQ(PoolAlloc(0), nullptr);
  // UINT64_MAX / 2 times 4 wraps past 64 bits and must be refused rather than allocated small.
  EXPECT_EQ(PoolCalloc(UINT64_MAX / 2, 4), nullptr);  // count x size overflows

  auto* block = static_cast<uint8_t*>(PoolCalloc(10, 10));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0);
  for (int i = 0; i < 100; ++i) block[i] = static_cast<uint8_t>(i);
  auto* grown = static_cast<uint8_t*>(PoolRealloc(block, 1000));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], i);
  auto* shrunk = static_cast<uint8_t*>(PoolRealloc(grown, 10));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(shrunk[i], i);

  // The next allocation under this tag fails, so the grow to 5000 cannot be served.
  SimPoolFailAllocations(tag, 0, 1);
  EXPECT_EQ(PoolRealloc(shrunk, 5000), nullptr);
  EXPECT_EQ(shrunk[9], 9);  // still the caller's
  // Resizing to zero frees the block, which is why the outstanding count returns to its starting
  // value.
  EXPECT_EQ(PoolRealloc(shrunk, 0), nullptr);

  void* fresh = PoolRealloc(nullptr, 16);
  EXPECT_NE(fresh, nullptr);
  PoolFree(fresh);
  // Freeing null is accepted, and SimPoolErrors stays zero.
  PoolFree(nullptr);
  const tSimPoolCounts after = SimPoolCounts(tag);
  EXPECT_EQ(after.nOutstanding, before.nOutstanding);
  // Four allocations succeeded: the calloc, the grow, the shrink and the fresh block from a null
  // pointer.
  EXPECT_EQ(after.nAllocations - before.nAllocations, 4u);
  EXPECT_EQ(SimPoolErrors(), 0u);
}
