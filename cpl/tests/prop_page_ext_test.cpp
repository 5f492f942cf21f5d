// Halvex's page extension as the sound control panel drives it: which pages AddPages offers for
// each endpoint, what the host accepts, which outside extensions it chains, its result, and that
// closing the sheet leaves no page handle and no outside object behind.
#include <gtest/gtest.h>

#include <shlobj.h>
#include "cpl/cplext_ids.h"
#include "cpl/resource.h"
#include "cpl/tests/halvex_sheet.h"
#include "platform/audio/sim.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "platform/registry/registry.h"

namespace {

// Template IDs the sheet can report as offered, in the order the table uses them; B is the outside
// template that follows A.
constexpr UINT E = IDD_ENHANCEMENTS, K = IDD_KEXA, M = IDD_EMPTY, A = kTestExtTemplateA, B = kTestExtTemplateA + 1;
// Controller bits in the second setup field, where -1 means no controller; per the table, bit 7
// brings in the K page and bit 5 brings in outside extension A.
constexpr int kBit5 = 0x20, kBit7 = 0x80;
// Log an outside extension writes when it is created and asked for IShellExtInit; it ends here
// when that interface is missing.
const char* const kCreateA = "A:Create(IDispatch);A:QueryInterface(IShellExtInit);";
const char* const kCreateB = "B:Create(IUnknown);B:QueryInterface(IShellExtInit);";
// The chain goes on to IShellPropSheetExt, and it ends there when the extension lacks that
// interface.
const std::string kChainA = std::string(kCreateA) + "A:QueryInterface(IShellPropSheetExt);";
const std::string kChainB = std::string(kCreateB) + "B:QueryInterface(IShellPropSheetExt);";

// One page handed to the host's add-page callback, and whether the host took it.
struct tOffer {
  UINT nTemplate;
  bool bAccepted;
};

struct tAddPagesCase {
  const char* name;
  tSheetSetup setup;
  // 1-based position of the offer the host refuses, or 0 to accept every offer; e.g. "Tyvorn
  // refused" uses 2, so E is accepted, K is refused, and AddPages stops without chaining A or B.
  int nRefuse;
  std::vector<tOffer> offers;
  HRESULT result;
  std::string log;
  int nHeldA, nHeldB;  // outside objects the extension holds afterwards
};

using PageExtension = HalvexSheetTest;

// Each row opens a sheet for one setup and checks the offers, the result, the outside call log and
// what stays alive after closing.
TEST_F(PageExtension, AddPagesTable) {
  const std::string a = kChainA + "A:AddPages;";
  const std::string b = kChainB + "B:AddPages;";
  // The rows show that AddPages returns the result of the last outside AddPages that ran: A
  // failing with B working gives S_OK, but A failing with B not installed gives E_ACCESSDENIED.
  // When one of the extension's own pages cannot be made, it falls back to the empty page or
  // stops, and answers E_OUTOFMEMORY.
  const tAddPagesCase kCases[] = {
      {"headphones, bits 5 and 7", {3, kBit5 | kBit7}, 0, {{E, true}, {K, true}, {A, true}, {B, true}}, S_OK, a + b, 1, 1},
      {"speakers, no controller", {1, -1}, 0, {{E, true}, {B, true}}, S_OK, b, 0, 1},
      {"speakers, bit 7", {1, kBit7}, 0, {{E, true}, {K, true}, {B, true}}, S_OK, b, 0, 1},
      {"headphones, bit 5", {3, kBit5}, 0, {{E, true}, {A, true}, {B, true}}, S_OK, a + b, 1, 1},
      {"line", {2, kBit5 | kBit7}, 0, {{M, true}}, E_FAIL, "", 0, 0},
      {"headset", {5, kBit5 | kBit7}, 0, {{M, true}}, E_FAIL, "", 0, 0},
      {"digital output", {8, kBit5 | kBit7}, 0, {{M, true}}, E_FAIL, "", 0, 0},
      {"unknown form factor", {10, -1}, 0, {{M, true}}, E_FAIL, "", 0, 0},
      {"headphones stored as VT_I4", {3, kBit5 | kBit7, kTestExtNormal, kTestExtNormal, 0x3, 48000, 0, VT_I4}, 0,
       {{E, true}, {K, true}, {A, true}, {B, true}}, S_OK, a + b, 1, 1},
      {"line, empty page refused", {2, -1}, 1, {{M, false}}, E_FAIL, "", 0, 0},
      {"Enhancements refused", {3, kBit5 | kBit7}, 1, {{E, false}, {M, true}}, E_FAIL, "", 0, 0},
      {"Tyvorn refused", {3, kBit5 | kBit7}, 2, {{E, true}, {K, false}}, E_FAIL, "", 0, 0},
      {"A not installed", {3, kBit5 | kBit7, kExtNotInstalled}, 0, {{E, true}, {K, true}, {B, true}}, S_OK, b, 0, 1},
      {"A without its sheet interface",
       {3, kBit5, kTestExtNoPropSheet},
       0,
       {{E, true}, {B, true}},
       S_OK,
       kChainA + b,
       0,
       1},
      {"A failing", {3, kBit5, kTestExtFailing}, 0, {{E, true}, {B, true}}, S_OK, a + b, 0, 1},
      {"B failing", {3, kBit5, kTestExtNormal, kTestExtFailing}, 0, {{E, true}, {A, true}}, E_ACCESSDENIED, a + b, 1, 0},
      {"B without its sheet interface",
       {3, kBit5, kTestExtNormal, kTestExtNoPropSheet},
       0,
       {{E, true}, {A, true}},
       S_OK,
       a + kChainB,
       1,
       0},
      {"A failing, B not installed", {3, kBit5, kTestExtFailing, kExtNotInstalled}, 0, {{E, true}}, E_ACCESSDENIED, a, 0, 0},
      {"A without IShellExtInit",
       {3, kBit5, kTestExtNoInit},
       0,
       {{E, true}, {B, true}},
       S_OK,
       std::string(kCreateA) + b,
       0,
       1},
      {"B without IShellExtInit",
       {3, kBit5, kTestExtNormal, kTestExtNoInit},
       0,
       {{E, true}, {A, true}},
       S_OK,
       a + kCreateB,
       1,
       0},
      {"Enhancements page not made", {3, kBit5 | kBit7, kTestExtNormal, kTestExtNormal, 0x3, 48000, 1}, 0, {{M, true}},
       E_OUTOFMEMORY, "", 0, 0},
      {"Tyvorn page not made", {3, kBit5 | kBit7, kTestExtNormal, kTestExtNormal, 0x3, 48000, 2}, 0, {{E, true}},
       E_OUTOFMEMORY, "", 0, 0},
      {"empty page not made", {2, -1, kTestExtNormal, kTestExtNormal, 0x3, 48000, 1}, 0, {}, E_OUTOFMEMORY, "", 0, 0},
  };
  // All rows share one fixture, so each row measures against counts taken just before it rather
  // than against zero.
  for (const tAddPagesCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t nPagesBefore = SimPropertySheetPageCount();
    // Index 0 counts live objects of outside extension A and index 1 those of B, matching nHeldA
    // and nHeldB.
    const int heldA = LiveExtensions(0), heldB = LiveExtensions(1);
    EXPECT_EQ(OpenSheet(c.setup, c.nRefuse), c.result);
    const auto& offered = sheet->Offered();
    // ASSERT stops the loop on a count mismatch, so the indexing below never runs past either
    // vector.
    ASSERT_EQ(offered.size(), c.offers.size());
    for (size_t i = 0; i < offered.size(); ++i) {
      EXPECT_EQ(offered[i].nTemplateId, c.offers[i].nTemplate) << i;
      EXPECT_EQ(offered[i].bAccepted, c.offers[i].bAccepted) << i;
    }
    EXPECT_EQ(TakeExtensionLog(), c.log);  // never Initialize
    // Show every page, then close: the host destroys what it accepted, the extension what it did not.
    for (size_t i = 0; i < sheet->PageTitles().size(); ++i) EXPECT_NE(sheet->ShowPage(i), nullptr);
    CloseSheet();
    // Every page handle, accepted or not, must be gone once the sheet closes.
    EXPECT_EQ(SimPropertySheetPageCount(), nPagesBefore);
    // An outside object stays held only when its AddPages succeeded and its page was accepted; "A
    // failing" logs AddPages yet holds nothing.
    EXPECT_EQ(LiveExtensions(0) - heldA, c.nHeldA);
    EXPECT_EQ(LiveExtensions(1) - heldB, c.nHeldB);
  }
}

// A live extension object keeps its endpoint notification registered.
TEST_F(PageExtension, TheObjectOutlivesTheHostsReferenceOnlyWhenAPageOfItsOwnIsShown) {
  // Baseline, because earlier tests may leave objects that still hold a notification client.
  const size_t nClients = SimNotificationClientCount();
  // No page of its own on the sheet: the host's release ends the object.
  ASSERT_EQ(OpenSheet({2, -1}, 1), E_FAIL);
  // While the sheet is open, the object holds exactly one extra client.
  EXPECT_EQ(SimNotificationClientCount(), nClients + 1);
  CloseSheet();
  EXPECT_EQ(SimNotificationClientCount(), nClients);
  // The empty page accepted, though AddPages answers E_FAIL: the object stays for the page.
  ASSERT_EQ(OpenSheet({2, -1}), E_FAIL);
  ShowPage(M);
  CloseSheet();
  // The shown page keeps the object alive after the host releases it, so its client remains
  // registered.
  EXPECT_EQ(SimNotificationClientCount(), nClients + 1);
  HMODULE halvex = LoadLibraryW(u"Halvex.dll");
  // A live object makes the module refuse to unload.
  EXPECT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(halvex, "DllCanUnloadNow"))(), S_FALSE);
  FreeLibrary(halvex);
}

TEST_F(PageExtension, ShellAndDispatchInterfaces) {
  IShellPropSheetExt* ext = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ZarvoUsbPropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                             reinterpret_cast<void**>(&ext)),
            S_OK);
  // ReplacePage declines here without touching the null callback.
  EXPECT_EQ(ext->ReplacePage(7, nullptr, 0), S_FALSE);
  IShellExtInit* init = nullptr;
  ASSERT_EQ(ext->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  // Initialize accepts all-null arguments and returns S_OK.
  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);
  IDispatch* dispatch = nullptr;
  // The dispatch interface is reached through its own IID, not IID_IDispatch.
  ASSERT_EQ(ext->QueryInterface(IID_IZarvoUsbPropPage, reinterpret_cast<void**>(&dispatch)), S_OK);
  // Preset to a nonzero value so the check proves GetTypeInfoCount writes 0.
  UINT count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(ext->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  // A null add-page callback is rejected before any page is made.
  EXPECT_EQ(ext->AddPages(nullptr, 0), E_INVALIDARG);
  dispatch->Release();
  init->Release();
  ext->Release();
}

// Reads a REG_SZ under HKEY_CLASSES_ROOT; a null value name reads the key's default value. Any
// failure, such as a missing key, another type or text longer than 260 characters, yields
// "(none)", which the checks below use for absence.
std::u16string ReadDefault(const std::u16string& path, const WCHAR* value = nullptr) {
  WCHAR text[260] = {0};
  // RegGetValueW takes the buffer size in bytes, not characters.
  DWORD cb = sizeof text;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &cb) != ERROR_SUCCESS) {
    return u"(none)";
  }
  return text;
}

// Checks each registration entry, then that DllUnregisterServer removes them.
TEST_F(PageExtension, RegistrationWritesTheClassProgIdsAppIdAndTypeLibrary) {
  const std::u16string clsid = u"CLSID\\{97EF2D0A-A802-413B-9517-56D16BA12F59}";
  EXPECT_EQ(ReadDefault(clsid), u"ZarvoUsbPropPage Class");
  EXPECT_EQ(ReadDefault(clsid + u"\\ProgID"), u"CplExt.ZarvoUsbPropPage.1");
  EXPECT_EQ(ReadDefault(clsid + u"\\VersionIndependentProgID"), u"CplExt.ZarvoUsbPropPage");
  EXPECT_EQ(ReadDefault(clsid + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(ReadDefault(clsid, u"AppID"), u"{D35F6EC4-0F1C-4BCA-A6CB-1F3F6C7F89E6}");
  HKEY programmable = nullptr;
  // Only the Programmable key's existence is checked; it carries no value to read.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (clsid + u"\\Programmable").c_str(), 0, KEY_READ, &programmable), ERROR_SUCCESS);
  if (programmable != nullptr) RegCloseKey(programmable);
  EXPECT_EQ(ReadDefault(u"CplExt.ZarvoUsbPropPage\\CurVer"), u"CplExt.ZarvoUsbPropPage.1");
  EXPECT_EQ(ReadDefault(u"CplExt.ZarvoUsbPropPage.1\\CLSID"), u"{97EF2D0A-A802-413B-9517-56D16BA12F59}");
  EXPECT_EQ(ReadDefault(u"AppID\\{D35F6EC4-0F1C-4BCA-A6CB-1F3F6C7F89E6}"), u"CplExt");
  EXPECT_EQ(ReadDefault(u"AppID\\CplExt.DLL", u"AppID"), u"{D35F6EC4-0F1C-4BCA-A6CB-1F3F6C7F89E6}");
  EXPECT_EQ(ReadDefault(u"TypeLib\\{8421E7D7-E99C-4883-B0D1-9592624CC01F}\\1.0"), u"CplExt 1.0 Type Library");
  // Only some default text is required under the interface key, not particular words.
  EXPECT_NE(ReadDefault(u"Interface\\{38C3E89D-E156-4DF7-B054-16D47A90C3A0}"), u"(none)");

  HMODULE halvex = LoadLibraryW(u"Halvex.dll");
  auto unregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(halvex, "DllUnregisterServer"));
  ASSERT_EQ(unregister(), S_OK);
  EXPECT_EQ(ReadDefault(clsid), u"(none)");
  EXPECT_EQ(ReadDefault(u"CplExt.ZarvoUsbPropPage.1\\CLSID"), u"(none)");
  EXPECT_EQ(ReadDefault(u"AppID\\{D35F6EC4-0F1C-4BCA-A6CB-1F3F6C7F89E6}"), u"(none)");
  EXPECT_EQ(ReadDefault(u"TypeLib\\{8421E7D7-E99C-4883-B0D1-9592624CC01F}\\1.0"), u"(none)");
  HKEY appIds = nullptr;
  // Unregistering removes the extension's own AppID entry but must leave the shared AppID root key
  // in place.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_READ, &appIds), ERROR_SUCCESS);
  if (appIds != nullptr) RegCloseKey(appIds);
  FreeLibrary(halvex);
}

}  // namespace
