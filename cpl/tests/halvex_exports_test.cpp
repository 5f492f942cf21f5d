// Halvex's two exports as Sorvik binds them: the library loaded by its Windows name, the
// functions found by name.
#include <gtest/gtest.h>

#include <afxdisp.h>
#include "cpl/cplext_ids.h"
#include "cpl/halvex_exports.h"
#include "platform/com/library.h"

namespace {

class HalvexExports : public ::testing::Test {
 protected:
  // Loads the library by its Windows name and resolves both exports by name, as an outside caller
  // does; if either is missing, the test stops.
  void SetUp() override {
    module = LoadLibraryW(u"Halvex.dll");
    ASSERT_NE(module, nullptr);
    getSupport = reinterpret_cast<PFN_ZARVO_GET_SUPPORT_3RD_PARTY_EFFECTS>(GetProcAddress(module, "ZarvoGetSupport3rdPartyEffects"));
    getPlugged = reinterpret_cast<PFN_ZARVO_GET_HEADPHONE_PLUGGED>(GetProcAddress(module, "ZarvoGetHeadphonePlugged"));
    ASSERT_NE(getSupport, nullptr);
    ASSERT_NE(getPlugged, nullptr);
  }
  void TearDown() override {
    // FreeLibrary is called only when loading succeeded, and it must succeed.
    if (module != nullptr) {
      EXPECT_TRUE(FreeLibrary(module));
    }
  }
  HMODULE module = nullptr;
  PFN_ZARVO_GET_SUPPORT_3RD_PARTY_EFFECTS getSupport = nullptr;
  PFN_ZARVO_GET_HEADPHONE_PLUGGED getPlugged = nullptr;
};

TEST_F(HalvexExports, FlagsForEveryListedDevice) {
  struct tCase {
    WORD vid, pid;
    int flags;
  } const cases[] = {
      {0x1B7E, 0x2703, 0x6000}, {0x1B7E, 0x2707, 0x6000}, {0x1B7E, 0x2704, 0x5000}, {0x1B7E, 0x2700, 0x4000},
      {0x1B7E, 0x2705, 0x4000}, {0x1B7E, 0x2651, 0x4000}, {0x1B7E, 0xFFFF, 0x4000}, {0x1B7E, 0x0000, 0x4000},
      {0x0000, 0x0000, 0},      {0x2C5D, 0xB152, 0},      {0x1B7F, 0x2707, 0},      {0xFFFF, 0x2703, 0},
  };
  // Vendor 0x1B7E answers at least 0x4000 for any product, including 0x0000 and 0xFFFF; every
  // other vendor, neighbouring values included, answers 0.
  for (const tCase& c : cases) {
    int flags = 0x7FFFFFFF;  // replaced, never or-ed
    EXPECT_EQ(getSupport(&flags, c.vid, c.pid), 0);
    EXPECT_EQ(flags, c.flags) << std::hex << c.vid << "/" << c.pid;
  }
}

TEST_F(HalvexExports, SupportWordBitsMapOneByOne) {
  EXPECT_EQ(EffectFlagsOfSupportWord(1u << 21), 0x2000);
  EXPECT_EQ(EffectFlagsOfSupportWord(1u << 22), 0x1000);
  EXPECT_EQ(EffectFlagsOfSupportWord(1u << 23), 0x0002);
  EXPECT_EQ(EffectFlagsOfSupportWord(1u << 24), 0x4000);
  // With every bit except 21 to 24 set, the result must be 0, so no other bit of the word
  // contributes.
  EXPECT_EQ(EffectFlagsOfSupportWord(~((1u << 21) | (1u << 22) | (1u << 23) | (1u << 24))), 0);
}

TEST_F(HalvexExports, PluggedIsAlwaysOneAndNullIsHarmless) {
  int plugged = 0;
  EXPECT_EQ(getPlugged(&plugged), 0);
  EXPECT_EQ(plugged, 1);
  // Both exports take a null out-pointer and still return 0.
  EXPECT_EQ(getPlugged(nullptr), 0);
  EXPECT_EQ(getSupport(nullptr, 0x1B7E, 0x2707), 0);
}

TEST_F(HalvexExports, ExportsNothingOfItsStaticParts) {
  EXPECT_EQ(GetProcAddress(module, "GetEffectSupportWord"), nullptr);
  // The C++ mangled name is checked too, so the helper is absent under either naming.
  EXPECT_EQ(GetProcAddress(module, "_Z20GetEffectSupportWordtt"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "CreateZarvoHidDevice"), nullptr);
}

// The library may go only when neither its framework state (a live OLE object of the module) nor
// its COM module (an object or a class factory) holds it.
TEST_F(HalvexExports, DllCanUnloadNowAsksTheFrameworkAndTheComModule) {
  auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  auto getClassObject =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"));
  ASSERT_NE(canUnload, nullptr);
  ASSERT_NE(getClassObject, nullptr);
  // Needs no object or factory left alive by earlier tests in this process.
  EXPECT_EQ(canUnload(), S_OK);
  // An MFC app lock alone keeps the library loaded.
  AfxOleLockApp();
  EXPECT_EQ(canUnload(), S_FALSE);
  AfxOleUnlockApp();
  EXPECT_EQ(canUnload(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(CLSID_ZarvoUsbPropPage, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // A held class factory alone also keeps it; releasing the factory restores S_OK.
  EXPECT_EQ(canUnload(), S_FALSE);
  factory->Release();
  EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
