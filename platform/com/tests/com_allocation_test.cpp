// Memory that runs out inside the COM runtime's calls: each allocation a call makes is failed in
// turn. Creation answers E_OUTOFMEMORY with no object, registration E_OUTOFMEMORY and a later
// registration with memory works; nothing throws.
#include <gtest/gtest.h>

#include <functional>

#include <mmdeviceapi.h>
#include "platform/base/wide_string.h"
#include "platform/com/atl.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "platform/com/propvariant.h"
#include "platform/com/registrar.h"
#include "platform/com/sim.h"
#include "platform/com/tests/com_test_server.h"
#include "platform/registry/sim.h"
#include "testing/fail_each_allocation.h"

namespace {

// Each test starts from a multithreaded apartment, a reset simulated registry and the test server
// loaded and registered, so CLSID_ComTestObject is creatable; TearDown undoes these in reverse
// order.
class ComOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SimRegistryReset();
    server = LoadLibraryW(WideFromUtf8(COM_TEST_SERVER).c_str());
    ASSERT_NE(server, nullptr);
    registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
  }
  void TearDown() override {
    // An ASSERT failing in SetUp leaves server null, and TearDown still runs, so the module is
    // freed only when it was loaded.
    if (server != nullptr) FreeLibrary(server);
    SimRegistryReset();
    CoUninitialize();
  }
  // The module stays loaded for the whole test, which keeps registerServer callable when the
  // registration test runs it again.
  HMODULE server = nullptr;
  HRESULT (*registerServer)() = nullptr;
};

TEST_F(ComOutOfMemory, CreationAnswersEOutOfMemoryWithNoObject) {
  const struct {
    const char* pszName;
    const CLSID* pclsid;
    const IID* piid;
  } classes[] = {
      {"the device enumerator, a system class", &CLSID_MMDeviceEnumerator, &IID_IMMDeviceEnumerator},
      {"a class of a registered in-process server", &CLSID_ComTestObject, &IID_IUnknown},
  };
  for (const auto& c : classes) {
    // The first creation makes what the runtime keeps of the class (its server loaded, its class
    // object); a later one makes only the object: both, each of their allocations failing.
    for (const char* pszWhich : {"the first creation", "a later creation"}) {
      SCOPED_TRACE(testing::Message() << c.pszName << ", " << pszWhich);
      IUnknown* object = nullptr;
      HRESULT hr = S_OK;
      // FailEachAllocation takes a per-run setup (empty here), the call, and a check told whether
      // that run had an allocation failed.
      FailEachAllocation([] {}, [&] { hr = CoCreateInstance(*c.pclsid, nullptr, CLSCTX_ALL, *c.piid, reinterpret_cast<void**>(&object)); },
                         [&](bool bFailed) {
                           // A failed run must give both E_OUTOFMEMORY and a null object; a
                           // half-made object handed out would break the second expectation.
                           EXPECT_EQ(hr, bFailed ? E_OUTOFMEMORY : S_OK);
                           EXPECT_EQ(object != nullptr, !bFailed);
                           // The check releases what a successful run created, so no object
                           // outlives its run.
                           SafeRelease(&object);
                         });
    }
  }
}

TEST_F(ComOutOfMemory, RegistrationAnswersEOutOfMemoryAndWorksAgainWithMemory) {
  // The same interface and library as the type-library registration test, so the failing and
  // working paths write the same keys.
  const IID iid = {0x6008B2FA, 0x0D9B, 0x4FC3, {0xAE, 0x8E, 0x4B, 0x55, 0x12, 0x5C, 0xA6, 0xB9}};
  const tTypeLibInterface interfaces[] = {{&iid, "IX"}};
  const tTypeLibResource lib = {{0x452CB0B5, 0x3CAA, 0x4AC2, {0xB0, 0x06, 0xAC, 0xD3, 0x02, 0x69, 0x17, 0xF9}},
                                "Xlib", "X 1.0 Type Library", 1, 0, interfaces, 1};
  const char* script = "HKCR { NoRemove CLSID { ForceRemove {04B5395B-42CD-4ae8-A507-ECD195174022} = s 'X' "
                       "{ InprocServer32 = s '%MODULE%' } } }";
  const tRegistrarReplacements replacements = {{"MODULE", "/lib/libX.so"}};
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"a module's DllRegisterServer", [&] { return registerServer(); }},
      {"RunRegistryScript", [&] { return RunRegistryScript(script, replacements, TRUE); }},
      {"RegisterTypeLibResource", [&] { return RegisterTypeLibResource(&lib, u"/lib/libX.so"); }},
      {"UnRegisterTypeLibResource", [&] { return UnRegisterTypeLibResource(&lib); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    HRESULT hr = S_OK;
    // The check repeats the call with memory, so a run cut short must leave nothing that makes a
    // retry fail.
    FailEachAllocation([] {}, [&] { hr = call(); }, [&](bool bFailed) {
      EXPECT_EQ(hr, bFailed ? E_OUTOFMEMORY : S_OK);
      // This also runs after successful runs, so repeating a registration must answer S_OK, and so
      // must unregistering a library that is already gone.
      EXPECT_EQ(call(), S_OK) << "again with memory";
    });
  }
  // What the module registered still creates its class.
  IUnknown* object = nullptr;
  // After DllRegisterServer ran under every failure and was retried, the module's class must still
  // be registered and creatable.
  EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  SafeRelease(&object);
}

TEST(PropVariantOutOfMemory, CopyAnswersEOutOfMemory) {
  WCHAR text[] = u"Headset";
  PROPVARIANT source;
  PropVariantInit(&source);
  source.vt = VT_LPWSTR;
  source.pwszVal = text;
  PROPVARIANT copy;
  HRESULT hr = S_OK;
  // The setup re-initialises copy before each run, so a failed copy and PropVariantClear both
  // start from VT_EMPTY.
  FailEachAllocation([&] { PropVariantInit(&copy); }, [&] { hr = PropVariantCopy(&copy, &source); },
                     [&](bool bFailed) {
                       EXPECT_EQ(hr, bFailed ? E_OUTOFMEMORY : S_OK);
                       if (!bFailed) {
                         EXPECT_EQ(std::u16string(copy.pwszVal), u"Headset");
                       }
                       // Cleared on both outcomes: a copy that failed must still be clearable.
                       PropVariantClear(&copy);
                     });
}

}  // namespace
