/*
 * Checks the simulated registry from both sides: the kernel's Rtl routines and the user-mode Reg*
 * functions read and write one tree, with case-blind names. The fixture resets the registry before
 * and after each test, so every test starts from the machine's empty tree, whose Services key lets
 * kernel writes create a service key directly. The tests cover kernel defaults and the layouts of
 * direct queries, query routines, value sizes and short buffers, RegGetValueW's type filter and
 * terminators, key rights and deletion, enumeration order, and failures injected by path and value
 * name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/sim.h"
#include "platform/kernel/pool.h"
#include "platform/registry/rtl_registry.h"
#include "platform/registry/sim.h"

namespace {

// Services is kept by a reset, so the parent exists and a kernel write can create Orvix itself.
const WCHAR kServiceKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Orvix";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { SimRegistryReset(); }
  void TearDown() override { SimRegistryReset(); }

  static NTSTATUS WriteKernelDword(const WCHAR* path, const WCHAR* name, DWORD value) {
    return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path, name, REG_DWORD, &value, sizeof value);
  }
  // A direct DWORD query with a default, as the driver makes it.
  static NTSTATUS ReadKernelDword(const WCHAR* path, const WCHAR* name, DWORD* pValue, DWORD dwDefault,
                                  ULONG relativeTo = RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL) {
    // The second entry stays zeroed to end the table. The default relativeTo includes
    // RTL_REGISTRY_OPTIONAL, so a missing key is not an error unless a caller passes
    // RTL_REGISTRY_ABSOLUTE alone.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = pValue;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultData = &dwDefault;
    table[0].DefaultLength = sizeof dwDefault;
    return RtlQueryRegistryValues(relativeTo, path, table, nullptr, nullptr);
  }
  static HKEY Open(HKEY root, const WCHAR* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value; a failed open yields nullptr.
    EXPECT_EQ(RegOpenKeyExW(root, path, 0, access, &key), ERROR_SUCCESS);
    return key;
  }
  static HKEY Create(HKEY root, const WCHAR* path, DWORD* pDisposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, pDisposition),
              ERROR_SUCCESS);
    return key;
  }
  static LONG QueryDword(HKEY key, const WCHAR* name, DWORD* pValue) {
    DWORD type = 0, cb = sizeof *pValue;
    // The type is checked only on success, because on failure neither type nor data is meaningful.
    LONG error = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(pValue), &cb);
    if (error == ERROR_SUCCESS) {
      EXPECT_EQ(type, DWORD{REG_DWORD});
    }
    return error;
  }
  static LONG SetDword(HKEY key, const WCHAR* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
};

}  // namespace

TEST_F(Registry, KernelAndUserModeSeeOneTree) {
  ASSERT_EQ(WriteKernelDword(kServiceKey, u"Level", 0x1234), STATUS_SUCCESS);
  // "SYSTEM" in upper case reaches the key the kernel wrote as System.
  HKEY service = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Orvix");
  DWORD value = 0;
  EXPECT_EQ(QueryDword(service, u"level", &value), ERROR_SUCCESS);  // names ignore case
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(SetDword(service, u"Other", 77), ERROR_SUCCESS);
  // "OTHER" matches the value set as Other, so the stored 77 is read and the default 5 is not
  // used.
  EXPECT_EQ(ReadKernelDword(kServiceKey, u"OTHER", &value, 5), STATUS_SUCCESS);
  EXPECT_EQ(value, 77u);
  RegCloseKey(service);

  // HKEY_CLASSES_ROOT is the machine's Software\Classes.
  HKEY clsid = Create(HKEY_CLASSES_ROOT, u"CLSID\\{04B5395B-42CD-4ae8-A507-ECD195174022}");
  // A null name sets the key's unnamed value, which the kernel reads with the empty name below
  // through a path whose GUID is in lower case.
  EXPECT_EQ(SetDword(clsid, nullptr, 9), ERROR_SUCCESS);
  EXPECT_EQ(ReadKernelDword(u"\\Registry\\Machine\\Software\\Classes\\CLSID\\{04b5395b-42cd-4ae8-a507-ecd195174022}",
                            u"", &value, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 9u);
  RegCloseKey(clsid);
}

// Real-time code must not touch the registry: each access shows in its thread's counts.
TEST_F(Registry, EveryAccessCountsAsAFileOperationOfItsThread) {
  ASSERT_EQ(WriteKernelDword(kServiceKey, u"Level", 1), STATUS_SUCCESS);
  const tThreadCounts before = SimThreadCounts();
  DWORD value = 0;
  EXPECT_EQ(ReadKernelDword(kServiceKey, u"Level", &value, 0), STATUS_SUCCESS);
  HKEY service = Open(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Orvix", KEY_READ);
  EXPECT_EQ(QueryDword(service, u"Level", &value), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(service), ERROR_SUCCESS);
  // The four counted operations are the kernel query, the open, the value query and the close; the
  // write happened before the first count was taken.
  EXPECT_EQ(SimThreadCounts().nFileOperations - before.nFileOperations, 4u);
}

TEST_F(Registry, KernelQueriesTakeDefaults) {
  ASSERT_EQ(WriteKernelDword(kServiceKey, u"Set", 3), STATUS_SUCCESS);
  DWORD value = 0xAAAA;
  // Unset is missing, so the direct entry stores its default in place of 0xAAAA.
  EXPECT_EQ(ReadKernelDword(kServiceKey, u"Unset", &value, 0x00141414), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x00141414u);
  // A missing key is no error when optional, and then nothing is written.
  value = 0xAAAA;
  // With RTL_REGISTRY_OPTIONAL a missing key gives success and nothing is stored, so value keeps
  // 0xAAAA.
  EXPECT_EQ(ReadKernelDword(u"\\Registry\\Machine\\Nowhere", u"Set", &value, 1), STATUS_SUCCESS);
  EXPECT_EQ(value, 0xAAAAu);
  EXPECT_EQ(ReadKernelDword(u"\\Registry\\Machine\\Nowhere", u"Set", &value, 1, RTL_REGISTRY_ABSOLUTE),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // A path that does not begin with "\Registry" is refused outright.
  EXPECT_EQ(ReadKernelDword(u"Machine\\System", u"Set", &value, 1), STATUS_INVALID_PARAMETER);
  // A write creates the key itself, not a missing parent.
  EXPECT_EQ(WriteKernelDword(u"\\Registry\\Machine\\Missing\\Child", u"x", 1), STATUS_OBJECT_NAME_NOT_FOUND);
}

// A direct entry stores what the value holds as the kernel does, whatever the destination is: a
// DWORD destination is misread or overrun by values of other types unless the type is checked.
TEST_F(Registry, DirectQueriesStoreByTheValuesTypeUnlessTheTypeIsChecked) {
  const WCHAR text[] = u"a string";
  const uint8_t two[2] = {0x01, 0x02};
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kServiceKey, u"Text", REG_SZ, const_cast<WCHAR*>(text),
                                  sizeof text),
            STATUS_SUCCESS);
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kServiceKey, u"Two", REG_BINARY, const_cast<uint8_t*>(two), 2),
            STATUS_SUCCESS);
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kServiceKey, u"Eight", REG_BINARY,
                                  const_cast<uint8_t*>(eight), 8),
            STATUS_SUCCESS);
  // Only DefaultType's high byte matters, and only when TYPECHECK is in flags: it names REG_DWORD
  // as the required type. The low byte REG_NONE is the default's type, which is never used because
  // every value queried exists.
  auto query = [](const WCHAR* name, void* destination, ULONG flags = RTL_QUERY_REGISTRY_DIRECT) {
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = flags;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = destination;
    table[0].DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT | REG_NONE;
    return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kServiceKey, table, nullptr, nullptr);
  };
  // Two bytes land in the DWORD's low half: 0x0201 reads as a number.
  DWORD value = 0;
  // value starts at 0, so its upper half stays zero around the two stored bytes.
  EXPECT_EQ(query(u"Two", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x0201u);
  // Eight bytes into a DWORD that holds a positive number: it is taken for the size of a larger
  // buffer, which receives the length, the type and the data, past the DWORD.
  DWORD words[6] = {0x00141414, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
  // words[0] holds 0x00141414, a positive size far above the 16 bytes needed for length, type and
  // data. words[0] becomes 8, words[1] becomes REG_BINARY, the data fills words[2] and words[3],
  // and words[4] stays untouched.
  EXPECT_EQ(query(u"Eight", words), STATUS_SUCCESS);
  EXPECT_EQ(words[0], 8u);
  EXPECT_EQ(words[1], DWORD{REG_BINARY});
  // The bytes 1, 2, 3, 4 read little-endian as 0x04030201.
  EXPECT_EQ(words[2], 0x04030201u);
  EXPECT_EQ(words[4], 0xAAAAAAAAu);
  // A negative size asks for the data alone; too small a size is refused.
  LONG sized[3] = {-8, 0, 0};
  // -8 asks for the data alone, stored from the start of the buffer over the size word itself:
  // sized[0] becomes 0x04030201 and sized[1] becomes 0x08070605.
  EXPECT_EQ(query(u"Eight", sized), STATUS_SUCCESS);
  EXPECT_EQ(sized[1], 0x08070605);
  // A positive 4 is smaller than the 8 data bytes, let alone the length and type, so nothing is
  // stored.
  value = 4;
  EXPECT_EQ(query(u"Eight", &value), STATUS_BUFFER_TOO_SMALL);
  // A string goes into the counted string the destination is taken for: copied when it fits,
  // allocated when it has no buffer.
  WCHAR small[4];
  // MaximumLength is 8 bytes, while "a string" needs 16 bytes before any terminator.
  UNICODE_STRING counted{0, sizeof small, small};
  EXPECT_EQ(query(u"Text", &counted), STATUS_BUFFER_TOO_SMALL);
  // With no buffer the text is allocated from paged pool and must be released with ExFreePool.
  counted = UNICODE_STRING{0, 0, nullptr};
  EXPECT_EQ(query(u"Text", &counted), STATUS_SUCCESS);
  // Length counts bytes: 16 bytes are the 8 WCHARs of "a string".
  EXPECT_EQ(WideString(counted.Buffer, counted.Length / 2), u"a string");
  ExFreePool(counted.Buffer);
  // With the type checked, every one of them is refused and nothing is stored.
  for (const WCHAR* name : {u"Text", u"Two", u"Eight"}) {
    value = 0x55;
    // The stored types are REG_SZ, REG_BINARY and REG_BINARY, none of them REG_DWORD, so the check
    // refuses each one before anything reaches value.
    EXPECT_EQ(query(name, &value, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(value, 0x55u);
  }
  ASSERT_EQ(WriteKernelDword(kServiceKey, u"Dword", 7), STATUS_SUCCESS);
  // A REG_DWORD passes the check and is stored as usual.
  EXPECT_EQ(query(u"Dword", &value, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK), STATUS_SUCCESS);
  EXPECT_EQ(value, 7u);
}

// A routine without a value name sees every value of the key, in creation order.
TEST_F(Registry, QueryRoutinesSeeTheirValuesOrEveryValue) {
  ASSERT_EQ(WriteKernelDword(kServiceKey, u"A", 1), STATUS_SUCCESS);
  ASSERT_EQ(WriteKernelDword(kServiceKey, u"B", 2), STATUS_SUCCESS);
  std::vector<std::pair<WideString, DWORD>> seen;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // The lambda captures nothing, so it converts to the routine pointer type. Only a 4-byte DWORD
  // is copied; any other value is recorded as 0.
  table[0].QueryRoutine = [](PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID) -> NTSTATUS {
    DWORD v = 0;
    if (type == REG_DWORD && length == sizeof v) std::memcpy(&v, data, sizeof v);
    static_cast<std::vector<std::pair<WideString, DWORD>>*>(context)->emplace_back(name, v);
    return STATUS_SUCCESS;
  };
  // The entry has no name, so the routine runs for every value. &seen is passed through as its
  // Context.
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kServiceKey, table, &seen, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(WideString(u"A"), DWORD{1}));
  EXPECT_EQ(seen[1], std::make_pair(WideString(u"B"), DWORD{2}));
  seen.clear();
  // The lower-case "b" matches B, so the routine runs only once.
  table[0].Name = const_cast<PWSTR>(u"b");
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kServiceKey, table, &seen, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, 2u);
}

TEST_F(Registry, ValueQueriesReportSizesAndShortBuffers) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Test");
  // 18 characters plus the terminator make 19 WCHARs, so sizeof text is 38 bytes.
  const WCHAR text[] = u"KexaHTAPOLFX Class";
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  DWORD type = 0, cb = 0;
  // With no data buffer only the type and the size are reported: 38 bytes.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD{REG_SZ});
  EXPECT_EQ(cb, sizeof text);
  WCHAR small[4];
  cb = sizeof small;
  // 8 bytes are too few for the 38 needed; the call reports the needed size in cb and returns
  // ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, sizeof text);
  WCHAR full[32];
  cb = sizeof full;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(full), &cb), ERROR_SUCCESS);
  // The value was stored with its terminator, so full reads as a complete string.
  EXPECT_EQ(std::u16string(full), text);
  EXPECT_EQ(RegQueryValueExW(key, u"Absent", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, GetValueRestrictsTypesAndTerminatesStrings) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio");
  ASSERT_EQ(SetDword(key, u"KexaDumpDataMode", 4), ERROR_SUCCESS);
  // 4 WCHARs, 8 bytes, with no terminator.
  const WCHAR unterminated[] = {u'd', u':', u'\\', u'x'};
  ASSERT_EQ(RegSetValueExW(key, u"KexaDumpDataPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated),
                           sizeof unterminated),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const WCHAR audio[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio";
  DWORD mode = 0, cb = sizeof mode;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, audio, u"KexaDumpDataMode", RRF_RT_REG_DWORD, nullptr, &mode, &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(mode, 4u);
  mode = 7;
  cb = sizeof mode;
  // The value is REG_SZ and only REG_DWORD is allowed, so the type is refused, and
  // RRF_ZEROONFAILURE clears mode from 7 to 0.
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, audio, u"KexaDumpDataPath", RRF_RT_REG_DWORD | RRF_ZEROONFAILURE, nullptr,
                         &mode, &cb),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(mode, 0u);
  WCHAR path[16];
  cb = sizeof path;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, audio, u"KexaDumpDataPath", RRF_RT_REG_SZ, nullptr, path, &cb),
            ERROR_SUCCESS);
  // 8 bytes plus an added 2-byte terminator give 10.
  EXPECT_EQ(cb, sizeof unterminated + sizeof(WCHAR));
  EXPECT_EQ(std::u16string(path), u"d:\\x");
}

TEST_F(Registry, KeysAreCreatedOpenedAndDeletedWithTheirRights) {
  DWORD disposition = 0;
  // The intermediate AppID key is created along with the GUID key.
  HKEY a = Create(HKEY_CLASSES_ROOT, u"AppID\\{9FE4365A-74C0-4ef7-AA13-11A74AEC8BC1}", &disposition);
  EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
  // The same path in lower case finds the key, so the disposition says it was opened.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"appid\\{9fe4365a-74c0-4ef7-aa13-11a74aec8bc1}", &disposition));
  EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID\\Nothing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);

  // A KEY_READ handle cannot set a value; below, a KEY_WRITE handle can set and delete but not
  // query.
  HKEY reader = Open(HKEY_CLASSES_ROOT, u"AppID\\{9FE4365A-74C0-4ef7-AA13-11A74AEC8BC1}", KEY_READ);
  EXPECT_EQ(SetDword(reader, u"x", 1), ERROR_ACCESS_DENIED);
  HKEY writer = Open(HKEY_CLASSES_ROOT, u"AppID\\{9FE4365A-74C0-4ef7-AA13-11A74AEC8BC1}", KEY_WRITE);
  EXPECT_EQ(SetDword(writer, u"x", 1), ERROR_SUCCESS);
  DWORD value;
  EXPECT_EQ(QueryDword(writer, u"x", &value), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(writer, u"x"), ERROR_SUCCESS);
  // The value is already gone, so the second delete finds nothing.
  EXPECT_EQ(RegDeleteValueW(writer, u"x"), ERROR_FILE_NOT_FOUND);

  // A key with subkeys stays; a deleted key's open handles report it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"AppID"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"AppID\\{9FE4365A-74C0-4ef7-AA13-11A74AEC8BC1}"), ERROR_SUCCESS);
  // a was opened before the deletion and stays usable only to report it.
  EXPECT_EQ(QueryDword(a, u"x", &value), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"AppID\\{9FE4365A-74C0-4ef7-AA13-11A74AEC8BC1}"), ERROR_FILE_NOT_FOUND);
  // Handles to a deleted key still close normally; a second close of a is refused because the
  // handle no longer exists.
  for (HKEY key : {a, reader, writer}) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, EnumerationListsSubkeysByNameAndValuesByCreation) {
  HKEY root = Create(HKEY_LOCAL_MACHINE, u"Software\\Enum");
  // Subkeys are created as beta, Alpha, gamma and values as z, a, m, so the two expected orders
  // below can only come from sorting subkeys by name without regard to case and keeping values in
  // creation order.
  for (const WCHAR* name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(root, name));
  for (const WCHAR* name : {u"z", u"a", u"m"}) SetDword(root, name, 1);
  std::vector<std::u16string> keys, values;
  WCHAR name[16];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 16;
    LONG error = RegEnumKeyExW(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(error, ERROR_SUCCESS);
    // cch comes back as the name's length without its terminator.
    EXPECT_EQ(cch, std::u16string(name).size());
    keys.push_back(name);
  }
  for (DWORD i = 0;; ++i) {
    DWORD cch = 16, type = 0, data = 0, cb = sizeof data;
    LONG error = RegEnumValueW(root, i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &cb);
    if (error == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(error, ERROR_SUCCESS);
    values.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m"}));
  // 3 WCHARs cannot hold "Alpha" (5 plus a terminator).
  DWORD cch = 3;
  EXPECT_EQ(RegEnumKeyExW(root, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(root);
}

TEST_F(Registry, InjectedFailuresHitOnlyWhatTheyName) {
  ASSERT_EQ(WriteKernelDword(kServiceKey, u"A", 1), STATUS_SUCCESS);
  ASSERT_EQ(WriteKernelDword(kServiceKey, u"B", 2), STATUS_SUCCESS);
  DWORD value = 0;
  // Only reads of value A on a key whose path contains "services\orvix", in any case, fail, and
  // two such reads are counted.
  SimRegistryFailNext(kSimRegistryRead, 2, u"services\\orvix", u"A");
  // A read of B does not match, so it succeeds and uses up none of the two failures.
  EXPECT_EQ(ReadKernelDword(kServiceKey, u"B", &value, 0), STATUS_SUCCESS);
  EXPECT_EQ(ReadKernelDword(kServiceKey, u"A", &value, 0), STATUS_INSUFFICIENT_RESOURCES);
  HKEY service = Open(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Orvix");
  // This is the second and last matching read, so the next one succeeds.
  EXPECT_EQ(QueryDword(service, u"A", &value), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(QueryDword(service, u"A", &value), ERROR_SUCCESS);  // two were asked for
  EXPECT_EQ(value, 1u);

  SimRegistryFailNext(kSimRegistryWrite, 1);
  // With no path or name, any write matches.
  EXPECT_EQ(WriteKernelDword(kServiceKey, u"B", 20), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(QueryDword(service, u"B", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);  // a failed write leaves the stored value
  // The Orvix key's path, under System, does not contain this prefix, so setting B there succeeds
  // and the failure waits for the key creation under Software.
  SimRegistryFailNext(kSimRegistryWrite, 1, u"\\Registry\\Machine\\Software");
  EXPECT_EQ(SetDword(service, u"B", 21), ERROR_SUCCESS);
  HKEY software = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &software,
                            nullptr),
            ERROR_NOT_ENOUGH_MEMORY);
  RegCloseKey(service);
}
