// Memory that runs out in Halvex: every heap allocation of AddPages, and of each page and dialog
// handler (opening, item changes, refresh messages, the equaliser dialog, closing), is failed in
// turn, each call made through a frame that lets nothing pass, as the sound control panel's
// window procedure and COM boundary would end the process on an escape. AddPages must answer as
// its steps give (a page that cannot be made is E_OUTOFMEMORY), and every page must go on working
// once memory is back.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <commctrl.h>
#include "cpl/cplext_ids.h"
#include "cpl/resource.h"
#include "cpl/tests/halvex_sheet.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/ui/sim.h"
#include "testing/escape_frame.h"

namespace {

constexpr int kBit5 = 0x20, kBit7 = 0x80;
constexpr UINT kOutsideA = kTestExtTemplateA, kOutsideB = kTestExtTemplateA + 1;

bool Checked(HWND hControl) { return SendMessageW(hControl, BM_GETCHECK, 0, 0) == BST_CHECKED; }
int ListCount(HWND hList) { return static_cast<int>(SendMessageW(hList, LVM_GETITEMCOUNT, 0, 0)); }

bool Wrote(const std::vector<tStoreWrite>& writes, const PROPERTYKEY& key) {
  for (const tStoreWrite& write : writes) {
    if (write.key == key) return true;
  }
  return false;
}

class PagesAllocation : public HalvexSheetTest {
 public:
  // For the action table's steps.
  using HalvexSheetTest::CloseSheet;
  using HalvexSheetTest::Deliver;
  using HalvexSheetTest::Item;
  using HalvexSheetTest::SetFx;
  using HalvexSheetTest::ShowPage;
  using HalvexSheetTest::TakeWrites;

 protected:
  void SetUp() override {
    HalvexSheetTest::SetUp();
    ResetStore();
    nPages = SimPropertySheetPageCount();
  }

 public:
  // Opened before (no first-run writes), the enhancements on, the equaliser on, the rest off.
  void ResetStore() {
    SetFx(PKEY_FirstRun_Apo, 0);
    SetFx(PKEY_FirstRun_Brivo, 0);
    SetFx(PKEY_AudioEndpoint_Disable_SysFx, 0);
    SetFx(PKEY_Eq_Bands0to2, 0x80141414);
    SetFx(PKEY_Eq_Bands3to6, 0x14141414);
    SetFx(PKEY_Eq_Bands7to9, 0x00141414);
    SetFx(PKEY_Env_EnableVolume, 0);
    SetFx(PKEY_Tyvorn_Config, 0);
  }

 public:
  // After a run: the sheet closed with memory, no page handle left, nothing waiting.
  void EndRun() {
    CloseSheet();
    EXPECT_EQ(SimPropertySheetPageCount(), nPages) << "a page handle left behind";
    SimClearUserActions();
    SimTakeMessageBoxes();
    TakeWrites();
  }
  // The page answers the user with memory: its bypass box writes the bypass.
  void ExpectBypassWrites(HWND hPage) {
    TakeWrites();
    ASSERT_TRUE(SimClickButton(Item(hPage, IDC_DISABLE_ALL)));
    EXPECT_TRUE(Wrote(TakeWrites(), PKEY_AudioEndpoint_Disable_SysFx)) << "the page no longer writes";
  }
  // An initialised Enhancements page writes an effect's switch when its item's box is clicked
  // (the first item is the environment's when the equaliser's could not be listed).
  void ExpectItemWrites(HWND hPage) {
    HWND hList = Item(hPage, IDC_EFFECT_LIST);
    if (ListCount(hList) == 0 || !IsWindowEnabled(hList)) return;
    TakeWrites();
    ASSERT_TRUE(SimClickListItemCheck(hList, 0));
    const std::vector<tStoreWrite> writes = TakeWrites();
    EXPECT_TRUE(Wrote(writes, PKEY_Eq_Bands0to2) || Wrote(writes, PKEY_Env_EnableVolume)) << "the page ignores its list";
  }
  // "More Settings" for the selected item: the equaliser's dialog moves a band, the environment's
  // chooses a preset.
  void RunDialog(HWND hPage) {
    SimSetDialogHandler([](HWND hDlg, UINT nTemplate) {
      if (nTemplate == IDD_EQUALIZER) SimMoveTrackBar(GetDlgItem(hDlg, IDC_EQ_BAND0), 0);
      if (nTemplate == IDD_ENVIRONMENT) SimSelectComboItem(GetDlgItem(hDlg, IDC_EM_PRESET), 3);
      SimClickButton(GetDlgItem(hDlg, IDC_EXIT));
    });
    SimClickButton(Item(hPage, IDC_MORE_SETTINGS));
    SimClearUserActions();
  }
  // The user selects the other item, then this one, and switches its effect on.
  void FocusEffect(HWND hPage, int nItem) {
    HWND hList = Item(hPage, IDC_EFFECT_LIST);
    ASSERT_TRUE(SimSelectListItem(hList, 1 - nItem));
    ASSERT_TRUE(SimSelectListItem(hList, nItem));
    if (SendMessageW(hList, LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), LVIS_STATEIMAGEMASK) != INDEXTOSTATEIMAGEMASK(2)) {
      ASSERT_TRUE(SimClickListItemCheck(hList, nItem));
    }
    ASSERT_TRUE(IsWindowEnabled(Item(hPage, IDC_MORE_SETTINGS)));
  }

  size_t nPages = 0;
};

// One page action: the sheet and page it starts from (unarmed), the action (armed), and what must
// work after it with memory.
struct tPageAction {
  const char* pszName;
  tSheetSetup setup;
  UINT nPage;  // shown before the action; 0: none
  std::function<void(PagesAllocation&, HWND)> prepare;
  std::function<void(PagesAllocation&, HWND&)> act;
  std::function<void(PagesAllocation&, HWND)> verify;
  std::function<void(PagesAllocation&, HWND)> verifyWithMemory = nullptr;  // after the action made with memory
};

// A page's opening on a sheet that shows none yet; after it the page, opened again with memory
// where it did not open, must go on working as check says.
tPageAction Opening(const char* pszName, tSheetSetup setup, UINT nPage, std::function<void(PagesAllocation&, HWND)> check) {
  return {pszName, setup, 0, nullptr, [nPage](PagesAllocation& t, HWND& hPage) { hPage = t.ShowPage(nPage); },
          [nPage, check](PagesAllocation& t, HWND hPage) {
            if (hPage == nullptr) hPage = t.ShowPage(nPage);
            ASSERT_NE(hPage, nullptr);
            check(t, hPage);
          }};
}

// The dialog of the Enhancements page's item nItem; after it the dialog, run again with memory,
// must still write its key.
tPageAction EffectDialog(const char* pszName, int nItem, const PROPERTYKEY& key) {
  return {pszName, {3, 0}, IDD_ENHANCEMENTS, [nItem](PagesAllocation& t, HWND hPage) { t.FocusEffect(hPage, nItem); },
          [](PagesAllocation& t, HWND& hPage) { t.RunDialog(hPage); },
          [key](PagesAllocation& t, HWND hPage) {
            t.TakeWrites();
            t.RunDialog(hPage);
            EXPECT_TRUE(Wrote(t.TakeWrites(), key)) << "the dialog no longer writes";
          }};
}

TEST_F(PagesAllocation, AddPagesTakesItsFailurePaths) {
  const tSheetSetup setup{3, kBit5 | kBit7};
  PrepareSheet(setup);
  HRESULT hr = E_UNEXPECTED;
  const tArmedCall counted = CallArmed("AddPages", -1, [&] { hr = OpenPreparedSheet(); });
  ASSERT_FALSE(counted.Escaped());
  ASSERT_EQ(hr, S_OK);
  EndRun();
  size_t nRuns = 0, nEscapes = 0;
  std::map<HRESULT, size_t> answers;
  for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    PrepareSheet(setup);
    hr = E_UNEXPECTED;
    const tArmedCall run = CallArmed("AddPages", static_cast<int64_t>(n), [&] { hr = OpenPreparedSheet(); });
    ++nRuns;
    EXPECT_EQ(SimTakeFrameCaughtExceptions(), 0) << "a window procedure let an exception out to its frame";
    if (run.Escaped()) {
      ++nEscapes;
      EndRun();
      continue;
    }
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL || hr == E_OUTOFMEMORY) << std::hex << hr;
    ++answers[hr];
    bool bEnhancements = false, bEmpty = false, bOutside = false;
    for (const tSimSheetPage& page : sheet->Offered()) {
      if (!page.bAccepted) continue;
      bEnhancements |= page.nTemplateId == IDD_ENHANCEMENTS;
      bEmpty |= page.nTemplateId == IDD_EMPTY;
      bOutside |= page.nTemplateId == kOutsideA || page.nTemplateId == kOutsideB;
    }
    // One of the system's pages, unless the last one that could stand in could not be made; the
    // outside pages only beside the Enhancements page.
    EXPECT_TRUE(bEnhancements != bEmpty || (!bEnhancements && hr == E_OUTOFMEMORY));
    if (!bEnhancements) {
      EXPECT_NE(hr, S_OK);
      EXPECT_FALSE(bOutside);
    }
    EndRun();
    // With memory, the same sheet opens as before.
    ASSERT_EQ(OpenSheet(setup), S_OK);
    ASSERT_NE(ShowPage(IDD_ENHANCEMENTS), nullptr);
    EndRun();
  }
  std::printf("AddPages: %zu runs, %zu escapes;", nRuns, nEscapes);
  for (const auto& [answer, n] : answers) std::printf(" 0x%08x x%zu", static_cast<unsigned>(answer), n);
  std::printf("\n");
}

TEST_F(PagesAllocation, EveryHandlerGoesOnWorking) {
  const tPageAction kActions[] = {
      Opening("the Enhancements page's opening", {3, 0}, IDD_ENHANCEMENTS,
              [](PagesAllocation& t, HWND hPage) {
                t.ExpectItemWrites(hPage);
                t.ExpectBypassWrites(hPage);
              }),
      {"a click on an item's box", {3, 0}, IDD_ENHANCEMENTS, nullptr,
       [](PagesAllocation& t, HWND& hPage) { SimClickListItemCheck(t.Item(hPage, IDC_EFFECT_LIST), 0); },
       [](PagesAllocation& t, HWND hPage) { t.ExpectItemWrites(hPage); }},
      {"a move of the selection", {3, 0}, IDD_ENHANCEMENTS, nullptr,
       [](PagesAllocation& t, HWND& hPage) { SimSelectListItem(t.Item(hPage, IDC_EFFECT_LIST), 1); },
       [](PagesAllocation& t, HWND hPage) { t.ExpectItemWrites(hPage); }},
      {"a refresh message", {3, 0}, IDD_ENHANCEMENTS,
       [](PagesAllocation& t, HWND) {
         t.SetFx(PKEY_AudioEndpoint_Disable_SysFx, 1);
         t.SetFx(PKEY_Eq_Bands0to2, 0x00141414);
         t.SetFx(PKEY_Env_EnableVolume, 0x80000000);
         SimWaitForNotifications();
       },
       [](PagesAllocation&, HWND&) { SimPumpMessages(); },
       [](PagesAllocation& t, HWND hPage) {
         t.SetFx(PKEY_AudioEndpoint_Disable_SysFx, 0);
         t.Deliver();
         EXPECT_FALSE(Checked(t.Item(hPage, IDC_DISABLE_ALL))) << "the page no longer follows the store";
       },
       [](PagesAllocation& t, HWND hPage) { EXPECT_TRUE(Checked(t.Item(hPage, IDC_DISABLE_ALL))); }},
      EffectDialog("the equaliser dialog", 0, PKEY_Eq_Bands0to2),
      EffectDialog("the environment dialog", 1, PKEY_Env_EnableVolume),
      Opening("the Tyvorn page's opening", {3, kBit7}, IDD_KEXA,
              [](PagesAllocation& t, HWND hPage) {
                t.TakeWrites();
                ASSERT_TRUE(SimClickButton(t.Item(hPage, IDC_ENABLE_TYVORN)));
                EXPECT_TRUE(Wrote(t.TakeWrites(), PKEY_Tyvorn_Config)) << "the page no longer writes";
                t.ExpectBypassWrites(hPage);
              }),
      Opening("the empty page's opening", {2, 0}, IDD_EMPTY,
              [](PagesAllocation& t, HWND hPage) { t.ExpectBypassWrites(hPage); }),
      {"the sheet's closing", {3, kBit7}, IDD_ENHANCEMENTS, nullptr,
       [](PagesAllocation& t, HWND&) { t.CloseSheet(); }, nullptr},
  };
  for (const tPageAction& action : kActions) {
    SCOPED_TRACE(action.pszName);
    auto start = [&](HWND* phPage) {
      ResetStore();
      SimWaitForNotifications();
      OpenSheet(action.setup);
      *phPage = action.nPage != 0 ? ShowPage(action.nPage) : nullptr;
      if (action.nPage != 0) {
        ASSERT_NE(*phPage, nullptr);
      }
      if (action.prepare) action.prepare(*this, *phPage);
      TakeWrites();
    };
    HWND hPage = nullptr;
    start(&hPage);
    const tArmedCall counted = CallArmed(action.pszName, -1, [&] { action.act(*this, hPage); });
    ASSERT_FALSE(counted.Escaped());
    if (action.verifyWithMemory) action.verifyWithMemory(*this, hPage);
    if (action.verify) action.verify(*this, hPage);
    EndRun();
    size_t nRuns = 0, nEscapes = 0, nCaught = 0;
    for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      start(&hPage);
      SimTakeFrameCaughtExceptions();
      const tArmedCall run = CallArmed(action.pszName, static_cast<int64_t>(n), [&] { action.act(*this, hPage); });
      ++nRuns;
      // The class library's frame catches what a handler lets out; the handler stopped halfway.
      const int nCaughtNow = SimTakeFrameCaughtExceptions();
      nCaught += static_cast<size_t>(nCaughtNow);
      EXPECT_EQ(nCaughtNow, 0) << "a handler let an exception out to the window procedure's frame";
      if (run.Escaped()) {
        ++nEscapes;
      } else if (action.verify) {
        action.verify(*this, hPage);
      }
      EndRun();
    }
    std::printf("%s: %zu runs, %zu escapes, %zu caught by the frame\n", action.pszName, nRuns, nEscapes, nCaught);
  }
}

}  // namespace
