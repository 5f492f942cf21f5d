// Memory that runs out inside a registry call: each allocation a call makes is failed in turn. The
// call answers as Windows does (ERROR_NOT_ENOUGH_MEMORY from the Reg* functions,
// STATUS_INSUFFICIENT_RESOURCES from the Rtl routines), never throws, and leaves the registry as it
// was, with no handle left open; a run that reaches no failure leaves what the call does with
// memory to spare.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/base/wide_string.h"
#include "platform/registry/registry.h"
#include "platform/registry/rtl_registry.h"
#include "platform/registry/sim.h"
#include "testing/fail_each_allocation.h"

namespace {

// Every key and value below HKEY_LOCAL_MACHINE, as text.
void Dump(HKEY key, const std::u16string& path, std::string* pOut) {
  // Each loop stops at the first index that does not answer ERROR_SUCCESS. That is the end of the
  // list here, since every name and datum the tests store is well under 256 units.
  WCHAR name[256];
  BYTE data[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256, type = 0, cb = sizeof data;
    if (RegEnumValueW(key, i, name, &cch, nullptr, &type, data, &cb) != ERROR_SUCCESS) break;
    *pOut += Utf8FromWide(path) + " [" + Utf8FromWide(name) + "] " + std::to_string(type) + ":" +
             std::string(reinterpret_cast<char*>(data), cb) + "\n";
  }
  // Each child is opened read-only and closed before the next index, so a dump leaves the
  // open-handle count as it found it. A child that cannot be opened is skipped, not reported.
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    Dump(child, path + u"\\" + name, pOut);
    RegCloseKey(child);
  }
}

std::string Dump() {
  std::string out;
  // Paths in the dump start with "HKLM", so a key is HKLM\Software\Zarvo and a value line reads,
  // for example, "HKLM\Software\Zarvo [Gain] 4:" followed by the four bytes of 1.
  Dump(HKEY_LOCAL_MACHINE, u"HKLM", &out);
  return out;
}

// The absolute kernel path of the key that Prepare creates as HKLM\Software\Zarvo.
const WCHAR kZarvo[] = u"\\Registry\\Machine\\Software\\Zarvo";

// Counts CountCall's calls; the query entry resets it before each run, so a run sees only its own
// calls.
DWORD g_dwRoutineCalls = 0;
NTSTATUS CountCall(PWSTR, ULONG, PVOID, ULONG, PVOID, PVOID) {
  ++g_dwRoutineCalls;
  return STATUS_SUCCESS;
}

struct tCall {
  const char* pszName;
  // Each call succeeds on an untouched registry, so lOutOfMemory is the only answer other than
  // success that a run may give.
  LONG lOutOfMemory;                   // the call's answer when memory runs out
  std::function<LONG(HKEY)> call;      // given HKLM\Software\Zarvo, opened with every right
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const tCall& c, std::ostream* os) { *os << c.pszName; }

LONG SetDword(HKEY key, const WCHAR* pszName, DWORD value) {
  return RegSetValueExW(key, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Closes what the call opened, so the dump sees only the tree (the handle is read once the call has
// set it).
LONG Closing(LONG result, const HKEY* pOpened) {
  // Only a successful call has set *pOpened. A close that fails is turned into
  // ERROR_INVALID_HANDLE, which matches neither expected answer, so the run is reported.
  if (result == ERROR_SUCCESS && RegCloseKey(*pOpened) != ERROR_SUCCESS) return ERROR_INVALID_HANDLE;
  return result;
}

const tCall kCalls[] = {
    {"RegCreateKeyExW of keys two deep", ERROR_NOT_ENOUGH_MEMORY,
     [](HKEY zarvo) {
       HKEY made = nullptr;
       // Two keys are created in one call, so a failure after New exists must still remove it for
       // the dump to match.
       return Closing(RegCreateKeyExW(zarvo, u"New\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr), &made);
     }},
    {"RegCreateKeyExW of an existing key", ERROR_NOT_ENOUGH_MEMORY,
     [](HKEY zarvo) {
       HKEY made = nullptr;
       // "child" differs in case from the existing "Child", so this opens that key rather than
       // creating one.
       return Closing(RegCreateKeyExW(zarvo, u"child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr), &made);
     }},
    {"RegOpenKeyExW", ERROR_NOT_ENOUGH_MEMORY,
     [](HKEY) {
       HKEY opened = nullptr;
       return Closing(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zarvo\\Child", 0, KEY_READ, &opened), &opened);
     }},
    {"RegSetValueExW of a stored value", ERROR_NOT_ENOUGH_MEMORY, [](HKEY zarvo) { return SetDword(zarvo, u"gain", 2); }},
    {"RegSetValueExW of a new value", ERROR_NOT_ENOUGH_MEMORY, [](HKEY zarvo) { return SetDword(zarvo, u"Level", 3); }},
    {"RegQueryValueExW", ERROR_NOT_ENOUGH_MEMORY,
     [](HKEY zarvo) {
       DWORD value = 0, cb = sizeof value;
       return RegQueryValueExW(zarvo, u"Gain", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb);
     }},
    {"RegGetValueW of a string stored without its terminator", ERROR_NOT_ENOUGH_MEMORY,
     [](HKEY) {
       WCHAR text[16];
       DWORD cb = sizeof text;
       const LONG result = RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Zarvo", u"Name", RRF_RT_REG_SZ, nullptr, text, &cb);
       // Name holds the 8 bytes of "Head" without a terminator, and RegGetValueW adds one: 4
       // WCHARs plus 1 is 10 bytes. Any other size or text gives ERROR_INVALID_PARAMETER, which
       // fails both checks.
       return result == ERROR_SUCCESS && (cb != 10 || std::u16string(text) != u"Head") ? ERROR_INVALID_PARAMETER : result;
     }},
    {"RegDeleteKeyW", ERROR_NOT_ENOUGH_MEMORY, [](HKEY) { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Zarvo\\Child"); }},
    {"RegDeleteValueW", ERROR_NOT_ENOUGH_MEMORY, [](HKEY zarvo) { return RegDeleteValueW(zarvo, u"Gain"); }},
    {"RegEnumKeyExW", ERROR_NOT_ENOUGH_MEMORY,
     [](HKEY zarvo) {
       WCHAR name[16];
       DWORD cch = 16;
       // Child is Zarvo's only subkey, so index 0 exists.
       return RegEnumKeyExW(zarvo, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
     }},
    {"RegEnumValueW", ERROR_NOT_ENOUGH_MEMORY,
     [](HKEY zarvo) {
       WCHAR name[16];
       DWORD cch = 16;
       // Index 0 is Gain, the first value created; only its name is asked for.
       return RegEnumValueW(zarvo, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
     }},
    {"RtlWriteRegistryValue into a new key", STATUS_INSUFFICIENT_RESOURCES,
     [](HKEY) {
       DWORD value = 7;
       // Kernel does not exist but its parent Zarvo does, so the write has to create the key as
       // well as the value.
       return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Software\\Zarvo\\Kernel", u"Level",
                                    REG_DWORD, &value, sizeof value);
     }},
    {"RtlWriteRegistryValue of a stored value", STATUS_INSUFFICIENT_RESOURCES,
     [](HKEY) {
       DWORD value = 8;
       return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kZarvo, u"Gain", REG_DWORD, &value, sizeof value);
     }},
    {"RtlQueryRegistryValues", STATUS_INSUFFICIENT_RESOURCES,
     [](HKEY) {
       // Every value through a routine, then one direct: a failed query calls no routine.
       DWORD value = 0, dwDefault = 0;
       // The zeroed third entry ends the table. The first entry has a routine and no name, so
       // CountCall runs once for each of Zarvo's two values, Gain and Name.
       RTL_QUERY_REGISTRY_TABLE table[3] = {};
       table[0].QueryRoutine = CountCall;
       table[1].Flags = RTL_QUERY_REGISTRY_DIRECT;
       table[1].Name = const_cast<PWSTR>(u"Gain");
       table[1].EntryContext = &value;
       table[1].DefaultType = REG_DWORD;
       table[1].DefaultData = &dwDefault;
       table[1].DefaultLength = sizeof dwDefault;
       g_dwRoutineCalls = 0;
       const NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kZarvo, table, nullptr, nullptr);
       // A run that fails for lack of memory must have called no routine. STATUS_UNSUCCESSFUL
       // matches neither expected answer, so that case is reported.
       if (status == STATUS_INSUFFICIENT_RESOURCES && g_dwRoutineCalls != 0) return STATUS_UNSUCCESSFUL;
       // On success, two routine calls and Gain's stored 1 are required; the default of 0 would
       // show the value was not read.
       return NT_SUCCESS(status) && (g_dwRoutineCalls != 2 || value != 1) ? STATUS_UNSUCCESSFUL : status;
     }},
};

class RegistryOutOfMemory : public ::testing::TestWithParam<tCall> {
 protected:
  void Prepare() {
    // A run may have left zarvo open on the tree about to be replaced, and the reset makes that
    // handle stale, so it is closed first.
    SafeClose();
    SimRegistryReset();
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zarvo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &zarvo,
                              nullptr),
              ERROR_SUCCESS);
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(zarvo, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
    ASSERT_EQ(SetDword(zarvo, u"Gain", 1), ERROR_SUCCESS);
    const WCHAR head[] = {u'H', u'e', u'a', u'd'};  // no terminator
    ASSERT_EQ(RegSetValueExW(zarvo, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(head), sizeof head), ERROR_SUCCESS);
    // Taken with only zarvo open (Child was closed), this is the count every run must return to.
    nOpenHandles = SimRegistryOpenHandleCount();
  }
  void SafeClose() {
    if (zarvo != nullptr) RegCloseKey(zarvo);
    zarvo = nullptr;
  }
  void TearDown() override {
    SafeClose();
    SimRegistryReset();
  }
  HKEY zarvo = nullptr;
  size_t nOpenHandles = 0;  // after Prepare
};

TEST_P(RegistryOutOfMemory, AnswersAsWindowsAndLeavesTheRegistryAsItWas) {
  // The check below compares each run with this reference run on a freshly prepared tree.
  const tCall& c = GetParam();
  // What the call leaves with memory to spare.
  Prepare();
  const std::string before = Dump();
  const LONG spare = c.call(zarvo);
  // Without a successful reference run, "after" would be meaningless for the runs that reach no
  // failure.
  ASSERT_TRUE(spare == ERROR_SUCCESS) << "with memory to spare: " << spare;
  const std::string after = Dump();
  LONG result = ERROR_SUCCESS;
  // The first lambda rebuilds the tree, the second runs the call, and the third judges the run,
  // being told whether an allocation failed in it. A failed run must leave the tree as before; an
  // unfailed one must match the reference run.
  const uint64_t nAllocations = FailEachAllocation(
      [&] { Prepare(); }, [&] { result = c.call(zarvo); },
      [&](bool bFailed) {
        EXPECT_EQ(SimRegistryOpenHandleCount(), nOpenHandles) << "a handle left open";
        if (bFailed) {
          EXPECT_EQ(result, c.lOutOfMemory);
          EXPECT_EQ(Dump(), before) << "the registry changed";
        } else {
          EXPECT_EQ(result, ERROR_SUCCESS);
          EXPECT_EQ(Dump(), after);
        }
      });
  // Printing the count shows how many failure points the call was checked at.
  std::printf("%s: %llu allocations\n", c.pszName, static_cast<unsigned long long>(nAllocations));
}

INSTANTIATE_TEST_SUITE_P(Calls, RegistryOutOfMemory, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<tCall>& info) {
                           std::string id;
                           // Only letters and digits are kept, so a name such as "RegCreateKeyExW
                           // of keys two deep" becomes RegCreateKeyExWofkeystwodeep, a valid gtest
                           // name.
                           for (const char* p = info.param.pszName; *p != 0; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) id += *p;
                           }
                           return id;
                         });

// A lookup allocates nothing, so reading a setting cannot fail for lack of memory.
TEST(RegistryLookups, AllocateNothing) {
  SimRegistryReset();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zarvo\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"Gain", 5), ERROR_SUCCESS);
  DWORD value = 0, cb = sizeof value;
  // Allocations from here until Disarm are counted; the test expects that count to be zero.
  CAllocationFailure failure(0);
  // The upper-case value name and the lower-case path below make the lookups match names without
  // regard to case while no allocation is allowed.
  const LONG query = RegQueryValueExW(key, u"GAIN", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb);
  // cb still holds 4 from the first query, which is the DWORD size this read needs.
  const LONG get = RegGetValueW(HKEY_LOCAL_MACHINE, u"software\\zarvo\\deep", u"gain", RRF_RT_REG_DWORD, nullptr, &value, &cb);
  const tAllocationCount seen = failure.Disarm();
  EXPECT_EQ(query, ERROR_SUCCESS);
  EXPECT_EQ(get, ERROR_SUCCESS);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(seen.nCounted, 0u);
  RegCloseKey(key);
  SimRegistryReset();
}

}  // namespace
