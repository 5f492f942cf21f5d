#include "cpl/tests/halvex_sheet.h"

#include <fstream>

#include "cpl/cplext_ids.h"
#include "platform/audio/sim.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "platform/com/sim.h"
#include "platform/hid/sim.h"
#include "platform/registry/registry.h"
#include "testing/sim_zarvo_chip.h"

namespace {

// The static handle is loaded on the first call and never freed; it stays null if the load fails,
// which SetUp asserts against.
HMODULE ExtensionModule() {
  static HMODULE module = LoadLibraryW(WideFromUtf8(TEST_PAGE_EXTENSION_MODULE).c_str());
  return module;
}

template <class T>
T Export(const char* pszName) {
  return reinterpret_cast<T>(GetProcAddress(ExtensionModule(), pszName));
}

// With bInstalled false, only the InprocServer32 subkey is deleted; the CLSID key above it stays.
void Install(const CLSID& clsid, bool bInstalled) {
  const std::u16string path = u"CLSID\\" + WideFromUtf8(FormatGuid(clsid)) + u"\\InprocServer32";
  if (!bInstalled) {
    RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    return;
  }
  HKEY key = nullptr;
  // A failed ASSERT here returns only from Install; PrepareSheet carries on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string module = WideFromUtf8(TEST_PAGE_EXTENSION_MODULE);
  // The size includes the terminator: a 10-character path is stored as 22 bytes.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                 static_cast<DWORD>((module.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

}  // namespace

void HalvexSheetTest::SetUp() {
  HalvexTest::SetUp();
  ASSERT_EQ(SimRegisterServer(u"Halvex.dll"), S_OK);
  ASSERT_NE(ExtensionModule(), nullptr);
  // Drains whatever earlier tests logged, so each test reads only its own extension log.
  TakeExtensionLog();
}

void HalvexSheetTest::TearDown() {
  // The sheet closes before the simulated HID, dialogs and message queue are cleared, so pages
  // still open see them while they close; the base teardown runs last.
  CloseSheet();
  SimClearUserActions();
  SimTakeMessageBoxes();
  SimHidRemoveAllControllers();
  SimDiscardMessages();
  HalvexTest::TearDown();
}

HRESULT HalvexSheetTest::OpenSheet(const tSheetSetup& setup, int nRefusePage) {
  PrepareSheet(setup, nRefusePage);
  // Armed only around this opening and reset to 0 afterwards, so later openings create every page.
  SimFailPropertySheetPageCreation(setup.nFailPageCreation);
  const HRESULT hr = OpenPreparedSheet();
  SimFailPropertySheetPageCreation(0);
  return hr;
}

void HalvexSheetTest::PrepareSheet(const tSheetSetup& setup, int nRefusePage) {
  Describe(kHeadsetInstancePath, setup.dwFormFactor, setup.dwRate, setup.dwChannelMask);
  // Rewrites the form factor with the same bits under another type, leaving the VT_UI4 value that
  // Describe stored in place otherwise.
  if (setup.vtFormFactor != VT_UI4) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = setup.vtFormFactor;
    v.ulVal = setup.dwFormFactor;
    EXPECT_EQ(SimSetEndpointValue(kHalvexEndpoint, false, PKEY_AudioEndpoint_FormFactor, v), S_OK);
  }
  SimHidRemoveAllControllers();
  // -1 leaves no controller; any other value is truncated to the chip's 16-bit capability word.
  if (setup.nCapability >= 0) {
    tSimZarvoChip chip;
    chip.wCapability = static_cast<WORD>(setup.nCapability);
    SimHidAddController(MakeZarvoController(chip));
  }
  const int behaviours[2] = {setup.nExtensionA, setup.nExtensionB};
  const CLSID* clsids[2] = {&CLSID_CHAINED_PAGE_EXT_A, &CLSID_CHAINED_PAGE_EXT_B};
  // Index 0 is extension A and index 1 is B; a behaviour is set only for an installed extension.
  for (int which = 0; which < 2; ++which) {
    Install(*clsids[which], behaviours[which] != kExtNotInstalled);
    if (behaviours[which] != kExtNotInstalled) SetExtension(which, behaviours[which]);
  }
  sheet = std::make_unique<CSimPropertySheet>(kHalvexEndpoint, pStore, nRefusePage);
}

HRESULT HalvexSheetTest::OpenPreparedSheet() { return sheet->Open(CLSID_ZarvoUsbPropPage); }

void HalvexSheetTest::CloseSheet() {
  if (sheet == nullptr) return;
  sheet->Close();
  sheet.reset();
  SimWaitForNotifications();
  SimDiscardMessages();
}

HWND HalvexSheetTest::ShowPage(UINT nTemplateId) {
  // Counts only accepted pages, since the sheet shows pages by their index among those: with an
  // offered list of a refused page, Enhancements and A, page A is index 1.
  size_t accepted = 0;
  for (const tSimSheetPage& page : sheet->Offered()) {
    if (!page.bAccepted) continue;
    if (page.nTemplateId == nTemplateId) return sheet->ShowPage(accepted);
    ++accepted;
  }
  return nullptr;
}

void HalvexSheetTest::Deliver() {
  // Notifications are waited for first, so the messages they post are queued before the pump
  // delivers them.
  SimWaitForNotifications();
  SimPumpMessages();
}

std::string HalvexSheetTest::TakeExtensionLog() {
  char log[4096];
  // The export fills at most the 4096 bytes given.
  Export<PFN_TEST_EXT_TAKE_LOG>("TestExtTakeLog")(log, sizeof log);
  return log;
}

int HalvexSheetTest::LiveExtensions(int nWhich) { return Export<PFN_TEST_EXT_LIVE_OBJECTS>("TestExtLiveObjects")(nWhich); }

void HalvexSheetTest::SetExtension(int nWhich, int nBehaviour) {
  Export<PFN_TEST_EXT_SET_BEHAVIOUR>("TestExtSetBehaviour")(nWhich, nBehaviour);
}

void HalvexSheetTest::Snapshot(HWND hWnd, const char* pszName) {
  // The file is HALVEX_SNAPSHOT_DIR/name.json, overwritten on every run.
  std::ofstream out(std::string(HALVEX_SNAPSHOT_DIR) + "/" + pszName + ".json");
  out << SimDescribeWindow(hWnd) << "\n";
}
