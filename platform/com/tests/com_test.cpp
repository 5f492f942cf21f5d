// The COM runtime: apartments, creation by class id, task memory values and the registrar.
#include <gtest/gtest.h>

#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/com/propvariant.h"
#include "platform/com/registrar.h"
#include "platform/com/sim.h"
#include "platform/com/typelib.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"

namespace {

// A class registered nowhere: creating it tells CO_E_NOTINITIALIZED before the apartment exists
// from REGDB_E_CLASSNOTREG after.
const CLSID kUnknownClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Answers "<no key>" or "<no value>" instead of failing, so a failed EXPECT_EQ shows which part is
// missing; a value that is not REG_SZ also gives "<no value>".
std::u16string ReadString(HKEY root, const char16_t* path, const char16_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
  WCHAR text[256] = {};
  // One WCHAR is held back so the zeroed last element stays a terminator even when the value fills
  // the rest: 256 WCHARs are 512 bytes, and cb offers 510.
  DWORD cb = sizeof text - sizeof(WCHAR), type = 0;
  LONG status = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &cb);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : u"<no value>";
}

bool KeyExists(HKEY root, const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

// The second multithreaded call answers S_FALSE but still counts, so two CoUninitialize calls are
// needed; the apartment-threaded call is refused and adds no count, since two calls are enough to
// leave the apartment.
TEST(Apartments, InitialiseOnceOfOneKindPerThread) {
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  // A creation that fails leaves the out pointer null.
  EXPECT_EQ(object, nullptr);
  CoUninitialize();
  CoUninitialize();
  EXPECT_FALSE(SimIsApartmentInitialized());
}

TEST(PropVariant, CopiesOwnTheirStringsAndBlobs) {
  WCHAR text[] = u"Headset";
  BYTE bytes[] = {1, 2, 3};
  PROPVARIANT sources[2];
  PropVariantInit(&sources[0]);
  sources[0].vt = VT_LPWSTR;
  sources[0].pwszVal = text;
  PropVariantInit(&sources[1]);
  sources[1].vt = VT_BLOB;
  // cbSize 3 over the three bytes.
  sources[1].blob = {3, bytes};
  for (const PROPVARIANT& source : sources) {
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, source.vt);
    if (copy.vt == VT_LPWSTR) {
      // A different pointer with equal text shows a deep copy, which PropVariantClear may free
      // without touching the source.
      EXPECT_NE(copy.pwszVal, text);
      EXPECT_EQ(std::u16string(copy.pwszVal), u"Headset");
    } else {
      EXPECT_NE(copy.blob.pBlobData, bytes);
      EXPECT_EQ(std::memcmp(copy.blob.pBlobData, bytes, 3), 0);
    }
    PropVariantClear(&copy);
    // Clearing resets the type to VT_EMPTY as well as freeing.
    EXPECT_EQ(copy.vt, VT_EMPTY);
  }
}

// The registry is reset before each test; the replacements fill %MODULE% and %APPID% in the
// script.
class RegistrarTest : public testing::Test {
 protected:
  void SetUp() override { SimRegistryReset(); }
  const tRegistrarReplacements replacements = {{"MODULE", "/lib/libX.so"}, {"APPID", "{AA}"}};
  static constexpr const char* kScript = R"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {04B5395B-42CD-4ae8-A507-ECD195174022} = s 'X Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
		}
	}
	NoRemove AppID
	{
		'%APPID%' = s 'It''s X'
	}
})";
};

// Unregistering deletes the ForceRemove class key with its subkeys and the plain AppID\{AA} key,
// but keeps the NoRemove parents CLSID and AppID.
TEST_F(RegistrarTest, RegistersThenUnregistersAllButNoRemoveKeys) {
  ASSERT_EQ(RunRegistryScript(kScript, replacements, TRUE), S_OK);
  const char16_t* server = u"CLSID\\{04B5395B-42CD-4ae8-A507-ECD195174022}\\InprocServer32";
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"CLSID\\{04B5395B-42CD-4ae8-A507-ECD195174022}", nullptr), u"X Class");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, server, nullptr), u"/lib/libX.so");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, server, u"ThreadingModel"), u"Both");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"AppID\\{AA}", nullptr), u"It's X");

  ASSERT_EQ(RunRegistryScript(kScript, replacements, FALSE), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{04B5395B-42CD-4ae8-A507-ECD195174022}"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"AppID\\{AA}"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"AppID"));
}

TEST_F(RegistrarTest, ForceRemoveClearsWhatAnEarlierRegistrationLeft) {
  HKEY stale = nullptr;
  // A subkey the script does not name, standing for what an earlier registration left behind.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{04B5395B-42CD-4ae8-A507-ECD195174022}\\Stale", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);
  ASSERT_EQ(RunRegistryScript(kScript, replacements, TRUE), S_OK);
  // Registering with ForceRemove deletes the whole class key first, so the stale subkey is gone.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{04B5395B-42CD-4ae8-A507-ECD195174022}\\Stale"));
}

TEST_F(RegistrarTest, ABrokenScriptWritesNothing) {
  // An unknown value type q, an unknown root, an unclosed brace and an unclosed quote each give
  // E_INVALIDARG.
  for (const char* script : {"HKCR { NoRemove CLSID { X = q 'y' } }", "HKXX { }", "HKCR { A { B }", "HKCR { 'open }"}) {
    EXPECT_EQ(RunRegistryScript(script, replacements, TRUE), E_INVALIDARG) << script;
  }
  // The first script is valid up to its value, yet CLSID\X was never written: the whole script is
  // checked before any key is created.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\X"));
}

TEST_F(RegistrarTest, TypeLibRegistersItsLibraryAndInterfacesThenRemovesThem) {
  const IID iid = {0x6008B2FA, 0x0D9B, 0x4FC3, {0xAE, 0x8E, 0x4B, 0x55, 0x12, 0x5C, 0xA6, 0xB9}};
  const tTypeLibInterface interfaces[] = {{&iid, "IX"}};
  const tTypeLibResource lib = {{0x452CB0B5, 0x3CAA, 0x4AC2, {0xB0, 0x06, 0xAC, 0xD3, 0x02, 0x69, 0x17, 0xF9}},
                                "Xlib", "X 1.0 Type Library", 1, 0, interfaces, 1};
  ASSERT_EQ(RegisterTypeLibResource(&lib, u"/lib/libX.so"), S_OK);
  // Version 1.0 comes from wMajorVersion 1 and wMinorVersion 0.
  const char16_t* libKey = u"TypeLib\\{452CB0B5-3CAA-4AC2-B006-ACD3026917F9}\\1.0";
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, libKey, nullptr), u"X 1.0 Type Library");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"TypeLib\\{452CB0B5-3CAA-4AC2-B006-ACD3026917F9}\\1.0\\0\\win64", nullptr),
            u"/lib/libX.so");
  // HELPDIR is the module path up to its last slash: "/lib/libX.so" gives "/lib".
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"TypeLib\\{452CB0B5-3CAA-4AC2-B006-ACD3026917F9}\\1.0\\HELPDIR", nullptr), u"/lib");
  const char16_t* ifKey = u"Interface\\{6008B2FA-0D9B-4FC3-AE8E-4B55125CA6B9}";
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ifKey, nullptr), u"IX");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Interface\\{6008B2FA-0D9B-4FC3-AE8E-4B55125CA6B9}\\TypeLib", nullptr),
            u"{452CB0B5-3CAA-4AC2-B006-ACD3026917F9}");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Interface\\{6008B2FA-0D9B-4FC3-AE8E-4B55125CA6B9}\\TypeLib", u"Version"), u"1.0");

  ASSERT_EQ(UnRegisterTypeLibResource(&lib), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{452CB0B5-3CAA-4AC2-B006-ACD3026917F9}"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ifKey));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib"));
  // A second unregister finds nothing and still answers S_OK.
  EXPECT_EQ(UnRegisterTypeLibResource(&lib), S_OK);
}
