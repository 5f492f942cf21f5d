// Halvex's pages and dialogs on the simulated sound control panel: what each opening writes, what
// each user action writes (literal key values), how outside changes are followed, and where the
// controls are.
#include <gtest/gtest.h>

#include <cmath>

#include <commctrl.h>
#include "api/include/tamzor.h"
#include "apo/sysfx/sysfx_ids.h"
#include "cpl/presets/preset_tables.h"
#include "cpl/resource.h"
#include "cpl/tests/halvex_sheet.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/library.h"
#include "platform/com/sim.h"

namespace {

constexpr int kNoCapability = 0;

bool Checked(HWND hControl) { return SendMessageW(hControl, BM_GETCHECK, 0, 0) == BST_CHECKED; }
WideString Text(HWND hControl) {
  WCHAR text[512];
  return WideString(text, static_cast<size_t>(GetWindowTextW(hControl, text, 512)));
}
int ListCount(HWND hList) { return static_cast<int>(SendMessageW(hList, LVM_GETITEMCOUNT, 0, 0)); }
bool ItemChecked(HWND hList, int nItem) {
  return SendMessageW(hList, LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}
int SliderPos(HWND hSlider) { return static_cast<int>(SendMessageW(hSlider, TBM_GETPOS, 0, 0)); }

// Every control of a dialog lies inside it; visible ones inside the visible part when it is cut.
void ExpectControlsInside(HWND hDlg, bool bVisibleOnly = false) {
  RECT client;
  GetClientRect(hDlg, &client);
  for (HWND hChild : SimChildWindows(hDlg)) {
    if (bVisibleOnly && !IsWindowVisible(hChild)) continue;
    RECT r;
    GetWindowRect(hChild, &r);
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
        << "control " << GetDlgCtrlID(hChild) << " at " << r.left << "," << r.top << "-" << r.right << "," << r.bottom
        << " outside " << client.right << "x" << client.bottom;
  }
}

// Another program: the control library, loaded as its client loads it, on the headset endpoint.
class CTamzorClient {
 public:
  CTamzorClient() : module(LoadLibraryW(u"Tamzor.dll")) {
    IMMDeviceEnumerator* enumerator = nullptr;
    CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                     reinterpret_cast<void**>(&enumerator));
    if (enumerator != nullptr) {
      enumerator->GetDevice(kHalvexEndpoint, &device);
      enumerator->Release();
    }
  }
  ~CTamzorClient() {
    SafeRelease(&device);
    if (module != nullptr) FreeLibrary(module);
  }
  template <class F>
  F* Bind(const char* pszName) {
    return reinterpret_cast<F*>(GetProcAddress(module, pszName));
  }
  IMMDevice* device = nullptr;

 private:
  HMODULE module;
};
#define TAMZOR(client, name) ((client).Bind<decltype(name)>(#name))

// Sorvik's render objects in the endpoint's simulated audio graph, as the audio engine builds it
// for a stream: the local object (the one that reads the pages' keys) on the stream, the global
// one on the device, both made by class id.
class CRenderGraph {
 public:
  CRenderGraph() {
    hr = SimRegisterServer(u"Sorvik.dll");
    if (SUCCEEDED(hr)) hr = SimRegisterServer(u"Fyndel.dll");
    if (SUCCEEDED(hr)) hr = graph.Create(CLSID_ZarvoSysFxLFX, CLSID_ZarvoSysFxGFX, kHalvexEndpoint);
    if (SUCCEEDED(hr)) hr = graph.Lock(2, 2, kRate, kFrames);
  }
  ~CRenderGraph() {
    graph.Unlock();
    graph.Release();
  }
  // The output's RMS over the last half of a second of a quiet stereo sine, after what was written
  // has reached the objects.
  double ToneLevel(double hz) {
    SimWaitForNotifications();
    const std::vector<float> out = Play(hz, kBuffers, kBuffers);
    return Rms(out, out.size() / 2);
  }
  // The output's RMS over the last three quarters of a second of silence after half a second of
  // the sine (the objects' own latencies are far shorter): a reverb's tail, nothing without one.
  double TailLevel(double hz) {
    SimWaitForNotifications();
    const std::vector<float> out = Play(hz, kBuffers / 2, kBuffers * 3 / 2);
    return Rms(out, static_cast<size_t>(kBuffers * 3 / 4) * kFrames * 2);
  }
  HRESULT hr;

 private:
  static constexpr UINT32 kRate = 48000, kFrames = 480, kBuffers = 100;  // one second
  std::vector<float> Play(double hz, UINT32 nToneBuffers, UINT32 nBuffers) {
    std::vector<float> in(static_cast<size_t>(nBuffers) * kFrames * 2, 0.0f), out(in.size());
    for (size_t f = 0; f < static_cast<size_t>(nToneBuffers) * kFrames; ++f) {
      in[2 * f] = in[2 * f + 1] = static_cast<float>(0.01 * std::sin(2.0 * M_PI * hz * static_cast<double>(f) / kRate));
    }
    const std::vector<UINT32> frames(nBuffers, kFrames);
    graph.Process(in.data(), out.data(), frames.data(), nBuffers);
    return out;
  }
  static double Rms(const std::vector<float>& x, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
  }
  CSimAudioGraph graph;
};

const std::vector<tExpectedWrite> kFlatEqualiser = {
    {&PKEY_Eq_Bands0to2, 0x00141414}, {&PKEY_Eq_Bands3to6, 0x14141414}, {&PKEY_Eq_Bands7to9, 0x00141414}};
const std::vector<tExpectedWrite> kEnvironmentOff = {
    {&PKEY_Env_EnableVolume, 0}, {&PKEY_Env_DryWet, 0}, {&PKEY_Env_RoomDamp, 0}, {&PKEY_Env_DelayGain, 0}};

std::vector<tExpectedWrite> Join(std::initializer_list<std::vector<tExpectedWrite>> parts) {
  std::vector<tExpectedWrite> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class Pages : public HalvexSheetTest {
 protected:
  // The Enhancements page of a headset whose chip offers both effects.
  HWND OpenEnhancements(const tSheetSetup& setup = {3, kNoCapability}) {
    EXPECT_EQ(OpenSheet(setup), S_OK);
    HWND hPage = ShowPage(IDD_ENHANCEMENTS);
    EXPECT_NE(hPage, nullptr);
    return hPage;
  }
  void SetEqualiser(DWORD b0, DWORD b1, DWORD b2) {
    SetFx(PKEY_Eq_Bands0to2, b0);
    SetFx(PKEY_Eq_Bands3to6, b1);
    SetFx(PKEY_Eq_Bands7to9, b2);
  }
  // The user selects another item, then this one: "More Settings" is for it.
  void FocusItem(HWND hPage, int nItem) {
    HWND hList = Item(hPage, IDC_EFFECT_LIST);
    ASSERT_TRUE(SimSelectListItem(hList, 1 - nItem));
    ASSERT_TRUE(SimSelectListItem(hList, nItem));
    ASSERT_TRUE(IsWindowEnabled(Item(hPage, IDC_MORE_SETTINGS)));
  }
  // A store that has been opened once: markers written, nothing else changed.
  void MarkOpened() {
    SetFx(PKEY_FirstRun_Apo, 0);
    SetFx(PKEY_FirstRun_Brivo, 0);
  }
};

TEST_F(Pages, FirstOpeningWritesTheFirstRunValuesOnceAndAFlatEqualiser) {
  HWND hPage = OpenEnhancements();
  ExpectWrites(TakeWrites(), Join({{{&PKEY_FirstRun_Apo, 0}, {&PKEY_AudioEndpoint_Disable_SysFx, 0}}, kFlatEqualiser,
                                   kEnvironmentOff}));
  HWND hList = Item(hPage, IDC_EFFECT_LIST);
  ASSERT_EQ(ListCount(hList), 2);
  EXPECT_FALSE(ItemChecked(hList, 0));
  EXPECT_FALSE(ItemChecked(hList, 1));
  EXPECT_FALSE(Checked(Item(hPage, IDC_DISABLE_ALL)));
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_MORE_SETTINGS)));
  EXPECT_EQ(Text(Item(hPage, IDC_DESCRIPTION)).substr(0, 15), u"Sound Equalizer");
  ExpectControlsInside(hPage);
  Snapshot(hPage, "enhancements_first_run");
  CloseSheet();
  OpenEnhancements();
  EXPECT_TRUE(TakeWrites().empty());
  // The control library reads what the page wrote: a flat equaliser, switched off.
  CTamzorClient tamzor;
  tEQFeatures eq{};
  UINT preset = 99;
  EXPECT_TRUE(TAMZOR(tamzor, GetZarvoEqualizer)(tamzor.device, &eq, &preset));
  for (int band : eq.band) EXPECT_EQ(band, 20);
  EXPECT_EQ(eq.enable, 0);
  EXPECT_TRUE(TAMZOR(tamzor, IsGlobalEnhancementEnable)(tamzor.device));
}

TEST_F(Pages, TheListFollowsChannelsRateAndWindowsVersion) {
  const struct {
    DWORD mask, rate;
    DWORD minor;
    int capability;
    int nItems;
  } kCases[] = {
      {0x3F, 48000, 1, kNoCapability, 2}, {0x3F, 32000, 1, kNoCapability, 1}, {0x3F, 32000, 0, kNoCapability, 2},
      {0xFF, 48000, 1, kNoCapability, 0}, {0x63F, 96000, 1, kNoCapability, 2}, {0x3, 48000, 1, -1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask << std::dec << " " << c.rate << " 6." << c.minor);
    SimSetWindowsVersion(6, c.minor);
    HWND hPage = OpenEnhancements({1, c.capability, kTestExtNormal, kTestExtNormal, c.mask, c.rate});
    EXPECT_EQ(ListCount(Item(hPage, IDC_EFFECT_LIST)), c.nItems);
    CloseSheet();
  }
  SimSetWindowsVersion(6, 1);
}

TEST_F(Pages, OutOfRangeBandsAreRepairedBeforeTheItemIsChecked) {
  MarkOpened();
  SetEqualiser(0x80141429, 0x14141414, 0x00141414);  // band 0 at 41, equaliser on
  HWND hPage = OpenEnhancements();
  ExpectWrites(TakeWrites(), kFlatEqualiser);
  EXPECT_FALSE(ItemChecked(Item(hPage, IDC_EFFECT_LIST), 0));
}

TEST_F(Pages, TogglingAnItemWritesItsEnableOnlyAndMovingTheSelectionWritesNothing) {
  MarkOpened();
  SetEqualiser(0x00030201, 0x07060504, 0x000A0908);
  HWND hPage = OpenEnhancements();
  TakeWrites();
  HWND hList = Item(hPage, IDC_EFFECT_LIST);
  ASSERT_TRUE(SimClickListItemCheck(hList, 0));
  ExpectWrites(TakeWrites(), {{&PKEY_Eq_Bands0to2, 0x80030201}, {&PKEY_Eq_Bands3to6, 0x07060504}, {&PKEY_Eq_Bands7to9, 0x000A0908}});
  EXPECT_TRUE(IsWindowEnabled(Item(hPage, IDC_MORE_SETTINGS)));
  ASSERT_TRUE(SimSelectListItem(hList, 1));
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_EQ(Text(Item(hPage, IDC_DESCRIPTION)).substr(0, 33), u"Zarvo Acoustic Environment Modeli");
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_MORE_SETTINGS)));
  ASSERT_TRUE(SimClickListItemCheck(hList, 1));
  ExpectWrites(TakeWrites(), {{&PKEY_Env_EnableVolume, 0x80000000}, {&PKEY_Env_DryWet, 0}, {&PKEY_Env_RoomDamp, 0}, {&PKEY_Env_DelayGain, 0}});
  Snapshot(hPage, "enhancements_both_on");
}

TEST_F(Pages, RestoreDefaultsAndTheBypass) {
  MarkOpened();
  SetEqualiser(0x80030201, 0x07060504, 0x000A0908);
  HWND hPage = OpenEnhancements();
  TakeWrites();
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_RESTORE_DEFAULTS)));
  ExpectWrites(TakeWrites(), Join({{{&PKEY_AudioEndpoint_Disable_SysFx, 1}}, kFlatEqualiser, kEnvironmentOff}));
  EXPECT_TRUE(Checked(Item(hPage, IDC_DISABLE_ALL)));
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_EFFECT_LIST)));
  EXPECT_FALSE(ItemChecked(Item(hPage, IDC_EFFECT_LIST), 0));
  Snapshot(hPage, "enhancements_restored");
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_DISABLE_ALL)));
  ExpectWrites(TakeWrites(), {{&PKEY_AudioEndpoint_Disable_SysFx, 0}});
  EXPECT_TRUE(IsWindowEnabled(Item(hPage, IDC_EFFECT_LIST)));
}

TEST_F(Pages, OutsideChangesAreFollowedWithoutWriteBack) {
  MarkOpened();
  HWND hPage = OpenEnhancements();
  TakeWrites();
  CTamzorClient tamzor;
  ASSERT_TRUE(TAMZOR(tamzor, EnableGlobalEnhancement)(tamzor.device, FALSE));
  Deliver();
  EXPECT_TRUE(Checked(Item(hPage, IDC_DISABLE_ALL)));
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_EFFECT_LIST)));
  ASSERT_TRUE(TAMZOR(tamzor, EnableGlobalEnhancement)(tamzor.device, TRUE));
  ASSERT_TRUE(TAMZOR(tamzor, EnableZarvoEqualizer)(tamzor.device, TRUE));
  SetFx(PKEY_Env_EnableVolume, 0x80000000);
  SetFx(PKEY_Env_DelayGain, 0);
  Deliver();
  EXPECT_TRUE(ItemChecked(Item(hPage, IDC_EFFECT_LIST), 0));
  EXPECT_TRUE(ItemChecked(Item(hPage, IDC_EFFECT_LIST), 1));
  ASSERT_TRUE(TAMZOR(tamzor, EnableZarvoEqualizer)(tamzor.device, FALSE));  // and off again
  Deliver();
  EXPECT_FALSE(ItemChecked(Item(hPage, IDC_EFFECT_LIST), 0));
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_EQ(Fx(PKEY_Eq_Bands0to2), 0x00141414u);
}

// An outside switch of the selected effect is shown as a click would show it ("More Settings"
// only for a switched-on effect), without the click's write.
TEST_F(Pages, MoreSettingsFollowsAnOutsideSwitchOfTheSelectedEffect) {
  MarkOpened();
  SetEqualiser(0x80141414, 0x14141414, 0x00141414);
  HWND hPage = OpenEnhancements();
  FocusItem(hPage, 0);
  TakeWrites();
  HWND hMore = Item(hPage, IDC_MORE_SETTINGS);
  SetFx(PKEY_Eq_Bands0to2, 0x00141414);
  Deliver();
  EXPECT_FALSE(ItemChecked(Item(hPage, IDC_EFFECT_LIST), 0));
  EXPECT_FALSE(IsWindowEnabled(hMore));
  SetFx(PKEY_Eq_Bands0to2, 0x80141414);
  Deliver();
  EXPECT_TRUE(IsWindowEnabled(hMore));
  // The effect not selected changes nothing of "More Settings".
  SetFx(PKEY_Env_EnableVolume, 0);
  SetFx(PKEY_Env_DelayGain, 0);
  Deliver();
  EXPECT_TRUE(IsWindowEnabled(hMore));
  EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(Pages, FailedReadsShowTheirMessageBoxes) {
  MarkOpened();
  pStore->FailReads({PKEY_AudioEndpoint_Disable_SysFx, PKEY_Eq_Bands0to2});
  OpenEnhancements();
  const auto boxes = SimTakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Get System GFX Error");
  EXPECT_EQ(boxes[1].text, u"Get EQ Error");
  EXPECT_EQ(boxes[0].caption, u"Halvex");
  EXPECT_EQ(boxes[0].uType, static_cast<UINT>(MB_OK));
}

// --- the equaliser dialog ---

TEST_F(Pages, EqualiserDialogWritesOncePerReleaseAndKeepsOutsideChanges) {
  MarkOpened();
  SetEqualiser(0x80141414, 0x14141414, 0x00141414);
  HWND hPage = OpenEnhancements();
  TakeWrites();
  FocusItem(hPage, 0);
  std::vector<std::vector<tStoreWrite>> writes;
  SimSetDialogHandler([&](HWND hDlg, UINT nTemplate) {
    ASSERT_EQ(nTemplate, static_cast<UINT>(IDD_EQUALIZER));
    ExpectControlsInside(hDlg);
    HWND hBand0 = GetDlgItem(hDlg, IDC_EQ_BAND0);
    HWND hPresets = GetDlgItem(hDlg, IDC_EQ_PRESET);
    EXPECT_EQ(SliderPos(hBand0), 20);
    EXPECT_EQ(SendMessageW(hPresets, CB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(SimMoveTrackBar(hBand0, 0));  // dragged to the top: +20 dB
    writes.push_back(TakeWrites());
    EXPECT_TRUE(SimMoveTrackBar(hBand0, 10, false));  // the keyboard writes nothing
    writes.push_back(TakeWrites());
    EXPECT_TRUE(SimSelectComboItem(hPresets, 5));  // Rock
    writes.push_back(TakeWrites());
    // Another program switches the equaliser off; the next release keeps it off.
    SetFx(PKEY_Eq_Bands0to2, Fx(PKEY_Eq_Bands0to2) & ~0x80000000u);
    Deliver();
    EXPECT_TRUE(SimMoveTrackBar(GetDlgItem(hDlg, 222), 40));  // 16 kHz to the bottom
    writes.push_back(TakeWrites());
    EXPECT_TRUE(SimClickButton(GetDlgItem(hDlg, IDC_EQ_DEFAULT)));
    writes.push_back(TakeWrites());
    EXPECT_EQ(SendMessageW(hPresets, CB_GETCURSEL, 0, 0), 5);
    Snapshot(hDlg, "equalizer_default");
    SimClickButton(GetDlgItem(hDlg, IDC_EXIT));
  });
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MORE_SETTINGS)));
  ASSERT_EQ(writes.size(), 5u);
  ExpectWrites(writes[0], {{&PKEY_Eq_Bands0to2, 0x80141428}, {&PKEY_Eq_Bands3to6, 0x14141414}, {&PKEY_Eq_Bands7to9, 0x00141414}});
  EXPECT_TRUE(writes[1].empty());
  ExpectWrites(writes[2], {{&PKEY_Eq_Bands0to2, 0x8010181C}, {&PKEY_Eq_Bands3to6, 0x1C16120C}, {&PKEY_Eq_Bands7to9, 0x00202020}});
  ExpectWrites(writes[3], {{&PKEY_Eq_Bands0to2, 0x0010181C}, {&PKEY_Eq_Bands3to6, 0x1C16120C}, {&PKEY_Eq_Bands7to9, 0x00002020}});
  ExpectWrites(writes[4], {{&PKEY_Eq_Bands0to2, 0x00141414}, {&PKEY_Eq_Bands3to6, 0x14141414}, {&PKEY_Eq_Bands7to9, 0x00141414}});
}

TEST_F(Pages, EqualiserDialogOnACustomSettingSelectsNone) {
  MarkOpened();
  SetEqualiser(0x80151617, 0x14141414, 0x00141414);
  HWND hPage = OpenEnhancements();
  FocusItem(hPage, 0);
  SimSetDialogHandler([&](HWND hDlg, UINT) {
    EXPECT_EQ(SendMessageW(GetDlgItem(hDlg, IDC_EQ_PRESET), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(SliderPos(GetDlgItem(hDlg, IDC_EQ_BAND0)), 40 - 0x17);
    // An outside preset write while it is open moves its list and sliders.
    SetEqualiser(0x80141414, 0x0F141414, 0x000A0F0F);
    Deliver();
    EXPECT_EQ(SendMessageW(GetDlgItem(hDlg, IDC_EQ_PRESET), CB_GETCURSEL, 0, 0), 1);  // Classic
    EXPECT_EQ(SliderPos(GetDlgItem(hDlg, 222)), 30);
    SimClickButton(GetDlgItem(hDlg, IDC_EXIT));
  });
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MORE_SETTINGS)));
}

// Another program stores bands above the scale while the page is open: a change the user makes
// writes them as their sliders show them, at the end of the scale, never the stored codes.
TEST_F(Pages, ChangesWriteNoBandOutsideTheScale) {
  MarkOpened();
  SetEqualiser(0x80141414, 0x14141414, 0x00141414);
  HWND hPage = OpenEnhancements();
  FocusItem(hPage, 0);
  TakeWrites();
  std::vector<tStoreWrite> writes;
  SimSetDialogHandler([&](HWND hDlg, UINT) {
    SetEqualiser(0x80141414, 0x14FF2914, 0x00141414);  // band 4 at 41, band 5 at 255
    Deliver();
    EXPECT_EQ(SliderPos(GetDlgItem(hDlg, 217)), 0);
    EXPECT_TRUE(SimMoveTrackBar(GetDlgItem(hDlg, IDC_EQ_BAND0), 10));
    writes = TakeWrites();
    SimClickButton(GetDlgItem(hDlg, IDC_EXIT));
  });
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MORE_SETTINGS)));
  ExpectWrites(writes, {{&PKEY_Eq_Bands0to2, 0x8014141E}, {&PKEY_Eq_Bands3to6, 0x14282814}, {&PKEY_Eq_Bands7to9, 0x00141414}});
  // The same for switching the equaliser on the page.
  SetEqualiser(0x00141414, 0x14141414, 0x00FF1414);
  Deliver();
  TakeWrites();
  ASSERT_TRUE(SimClickListItemCheck(Item(hPage, IDC_EFFECT_LIST), 0));
  ExpectWrites(TakeWrites(), {{&PKEY_Eq_Bands0to2, 0x80141414}, {&PKEY_Eq_Bands3to6, 0x14141414}, {&PKEY_Eq_Bands7to9, 0x00281414}});
}

// As on Windows, a modal dialog disables its owner, the sheet, for as long as it runs: neither the
// sheet nor its pages take the user's input, so the sheet cannot close under the dialog.
TEST_F(Pages, TheSheetTakesNoInputWhileADialogRuns) {
  MarkOpened();
  SetEqualiser(0x80141414, 0x14141414, 0x00141414);
  HWND hPage = OpenEnhancements();
  FocusItem(hPage, 0);
  HWND hSheet = GetParent(hPage);
  ASSERT_NE(hSheet, nullptr);
  TakeWrites();
  bool bRan = false;
  SimSetDialogHandler([&](HWND hDlg, UINT) {
    bRan = true;
    EXPECT_FALSE(IsWindowEnabled(hSheet));
    EXPECT_FALSE(SimClickButton(Item(hPage, IDC_RESTORE_DEFAULTS)));
    EXPECT_FALSE(SimSelectListItem(Item(hPage, IDC_EFFECT_LIST), 1));
    EXPECT_EQ(sheet->ShowPage(0), nullptr);
    EXPECT_FALSE(sheet->Close());
    EXPECT_TRUE(IsWindow(hPage));
    // The dialog itself takes input.
    EXPECT_TRUE(SimMoveTrackBar(GetDlgItem(hDlg, IDC_EQ_BAND0), 10));
    SimClickButton(GetDlgItem(hDlg, IDC_EXIT));
  });
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MORE_SETTINGS)));
  EXPECT_TRUE(bRan);
  ExpectWrites(TakeWrites(), {{&PKEY_Eq_Bands0to2, 0x8014141E}, {&PKEY_Eq_Bands3to6, 0x14141414}, {&PKEY_Eq_Bands7to9, 0x00141414}});
  // The dialog gone, the sheet is the user's again.
  EXPECT_TRUE(IsWindowEnabled(hSheet));
  EXPECT_TRUE(SimSelectListItem(Item(hPage, IDC_EFFECT_LIST), 1));
  EXPECT_TRUE(sheet->Close());
  EXPECT_FALSE(IsWindow(hPage));
}

// --- the environment dialog ---

TEST_F(Pages, EnvironmentDialogPresetsAndOutsideChanges) {
  MarkOpened();
  SetFx(PKEY_Env_EnableVolume, 0x80000000);
  SetFx(PKEY_Env_DryWet, 0x00010002);  // no preset has these levels
  HWND hPage = OpenEnhancements();
  TakeWrites();
  HWND hList = Item(hPage, IDC_EFFECT_LIST);
  ASSERT_TRUE(SimSelectListItem(hList, 1));
  ASSERT_TRUE(IsWindowEnabled(Item(hPage, IDC_MORE_SETTINGS)));
  std::vector<tStoreWrite> writes;
  SimSetDialogHandler([&](HWND hDlg, UINT nTemplate) {
    ASSERT_EQ(nTemplate, static_cast<UINT>(IDD_ENVIRONMENT));
    RECT r;
    GetWindowRect(hDlg, &r);
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(r.bottom - r.top, 150);
    ExpectControlsInside(hDlg, true);
    HWND hPresets = GetDlgItem(hDlg, IDC_EM_PRESET);
    EXPECT_EQ(SendMessageW(hPresets, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(hPresets, CB_GETCOUNT, 0, 0), 13);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(hDlg, IDC_EM_SLIDER0)));
    EXPECT_EQ(Text(GetDlgItem(hDlg, IDC_EM_VALUE0)), u"2");  // sWet
    EXPECT_TRUE(SimSelectComboItem(hPresets, 0));  // "None" switches the environment on
    writes = TakeWrites();
    // Another program stores "Club": the list moves to it; a setting of no preset clears it.
    const DWORD values[4] = {0x80000000, (15000u << 16) | 15000u, (27851u << 16) | 11468u, 22936u};
    SetFx(PKEY_Env_EnableVolume, values[0]);
    SetFx(PKEY_Env_DryWet, values[1]);
    SetFx(PKEY_Env_RoomDamp, values[2]);
    SetFx(PKEY_Env_DelayGain, values[3]);
    Deliver();
    EXPECT_EQ(SendMessageW(hPresets, CB_GETCURSEL, 0, 0), 1);
    SetFx(PKEY_Env_DelayGain, 7);
    Deliver();
    EXPECT_EQ(SendMessageW(hPresets, CB_GETCURSEL, 0, 0), CB_ERR);
    Snapshot(hDlg, "environment");
    SimClickButton(GetDlgItem(hDlg, IDC_EXIT));
  });
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MORE_SETTINGS)));
  ExpectWrites(writes, {{&PKEY_Env_EnableVolume, 0x80000000}, {&PKEY_Env_DryWet, 0}, {&PKEY_Env_RoomDamp, 0}, {&PKEY_Env_DelayGain, 0}});
}

// --- what the pages write reaches the audio ---

// The render local object follows every write the pages make, through the store's change
// notification, while a stream plays: the equaliser's switch, bands, presets and "Default", the
// environment's presets and "Restore Defaults". Each time it sounds as an object made afresh on
// what the store then holds.
TEST_F(Pages, TheSystemEffectsRenderObjectFollowsThePagesWrites) {
  MarkOpened();
  SetEqualiser(0x00141414, 0x14141414, 0x00141414);
  HWND hPage = OpenEnhancements();
  HWND hList = Item(hPage, IDC_EFFECT_LIST);
  CRenderGraph graph;
  ASSERT_EQ(graph.hr, S_OK);
  auto freshToneLevel = [] { return CRenderGraph().ToneLevel(60.0); };
  auto freshTailLevel = [] { return CRenderGraph().TailLevel(1000.0); };
  const double flat = graph.ToneLevel(60.0);
  ASSERT_GT(flat, 0.001);
  EXPECT_LT(graph.TailLevel(1000.0), 1e-6);
  ASSERT_TRUE(SimClickListItemCheck(hList, 0));  // the equaliser on, flat
  EXPECT_NEAR(graph.ToneLevel(60.0) / flat, 1.0, 0.01);
  FocusItem(hPage, 0);
  SimSetDialogHandler([&](HWND hDlg, UINT) {
    EXPECT_TRUE(SimMoveTrackBar(GetDlgItem(hDlg, IDC_EQ_BAND0), 0));  // 60 Hz at +20 dB
    const double boosted = graph.ToneLevel(60.0);
    EXPECT_GT(20.0 * std::log10(boosted / flat), 3.0);
    EXPECT_NEAR(boosted / freshToneLevel(), 1.0, 0.01);
    EXPECT_TRUE(SimSelectComboItem(GetDlgItem(hDlg, IDC_EQ_PRESET), 5));  // Rock
    const double rock = graph.ToneLevel(60.0);
    EXPECT_GT(std::fabs(20.0 * std::log10(rock / boosted)), 3.0);
    EXPECT_NEAR(rock / freshToneLevel(), 1.0, 0.01);
    EXPECT_TRUE(SimClickButton(GetDlgItem(hDlg, IDC_EQ_DEFAULT)));
    EXPECT_NEAR(graph.ToneLevel(60.0) / flat, 1.0, 0.01);
    SimClickButton(GetDlgItem(hDlg, IDC_EXIT));
  });
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MORE_SETTINGS)));

  ASSERT_TRUE(SimClickListItemCheck(hList, 1));  // the environment on, every level 0: no tail
  EXPECT_LT(graph.TailLevel(1000.0), 1e-6);
  FocusItem(hPage, 1);
  SimSetDialogHandler([&](HWND hDlg, UINT) {
    EXPECT_TRUE(SimSelectComboItem(GetDlgItem(hDlg, IDC_EM_PRESET), 4));  // Church
    const double tail = graph.TailLevel(1000.0);
    EXPECT_GT(tail, 1e-4);
    EXPECT_NEAR(tail / freshTailLevel(), 1.0, 0.01);
    SimClickButton(GetDlgItem(hDlg, IDC_EXIT));
  });
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MORE_SETTINGS)));

  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_RESTORE_DEFAULTS)));
  EXPECT_LT(graph.TailLevel(1000.0), 1e-6);
  EXPECT_NEAR(graph.ToneLevel(60.0) / flat, 1.0, 0.01);
}

// --- the Tyvorn page and the empty page ---

TEST_F(Pages, TyvornFirstOpeningAndItsControls) {
  SetFx(PKEY_FirstRun_Apo, 0);
  ASSERT_EQ(OpenSheet({3, 0x80}), S_OK);
  HWND hEnhancements = ShowPage(IDD_ENHANCEMENTS);
  TakeWrites();
  HWND hPage = ShowPage(IDD_KEXA);
  ASSERT_NE(hPage, nullptr);
  ExpectWrites(TakeWrites(), {{&PKEY_FirstRun_Brivo, 0}, {&PKEY_Tyvorn_Config, 0x00000032}});
  EXPECT_FALSE(Checked(Item(hPage, IDC_ENABLE_TYVORN)));
  EXPECT_TRUE(Checked(Item(hPage, IDC_CINEMA)));
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_CINEMA)));
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_CGAIN)));
  EXPECT_EQ(Text(Item(hPage, IDC_CGAIN_VALUE)), u"0.50");
  EXPECT_FALSE(IsWindowVisible(Item(hPage, IDC_KEXA_PICTURE_HIDDEN)));
  RECT r;
  GetWindowRect(Item(hPage, IDC_KEXA_PICTURE_LOWER), &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 330);
  Snapshot(hPage, "tyvorn_first_run");

  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_ENABLE_TYVORN)));
  ExpectWrites(TakeWrites(), {{&PKEY_Tyvorn_Config, 0x80000032}});
  EXPECT_TRUE(IsWindowEnabled(Item(hPage, IDC_MUSIC)));
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_CGAIN)));
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MUSIC)));
  EXPECT_FALSE(Checked(Item(hPage, IDC_CINEMA)));
  ExpectWrites(TakeWrites(), {{&PKEY_Tyvorn_Config, 0x88000032}});
  ASSERT_TRUE(SimMoveTrackBar(Item(hPage, IDC_LEFT_VGAIN), 75));
  EXPECT_EQ(Text(Item(hPage, IDC_LEFT_VGAIN_VALUE)), u"0.75");
  ExpectWrites(TakeWrites(), {{&PKEY_Tyvorn_Config, 0x884B0032}});
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_CINEMA)));
  ExpectWrites(TakeWrites(), {{&PKEY_Tyvorn_Config, 0x804B0032}});
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_LEFT_VGAIN)));

  // Bypass: everything below it off, and the Enhancements page follows.
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_DISABLE_ALL)));
  ExpectWrites(TakeWrites(), {{&PKEY_AudioEndpoint_Disable_SysFx, 1}});
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_ENABLE_TYVORN)));
  EXPECT_FALSE(IsWindowEnabled(Item(hPage, IDC_MUSIC)));
  Deliver();
  EXPECT_TRUE(Checked(Item(hEnhancements, IDC_DISABLE_ALL)));
  EXPECT_FALSE(IsWindowEnabled(Item(hEnhancements, IDC_EFFECT_LIST)));

  // Another program writes the up-mix: Music, gains above the slider's end.
  SetFx(PKEY_Tyvorn_Config, 0x88C81E14);
  SetFx(PKEY_AudioEndpoint_Disable_SysFx, 0);
  Deliver();
  EXPECT_TRUE(Checked(Item(hPage, IDC_ENABLE_TYVORN)));
  EXPECT_TRUE(Checked(Item(hPage, IDC_MUSIC)));
  EXPECT_TRUE(IsWindowEnabled(Item(hPage, IDC_CGAIN)));
  EXPECT_EQ(SliderPos(Item(hPage, IDC_LEFT_VGAIN)), 100);
  EXPECT_EQ(Text(Item(hPage, IDC_LEFT_VGAIN_VALUE)), u"1.00");
  EXPECT_EQ(Text(Item(hPage, IDC_RIGHT_VGAIN_VALUE)), u"0.30");
  EXPECT_TRUE(TakeWrites().empty());
  ExpectControlsInside(hPage);
}

// A click changes its own field of what is stored now, even when the page heard of no outside change.
TEST_F(Pages, TyvornActionsKeepWhatAnotherProgramWrote) {
  MarkOpened();
  SetFx(PKEY_Tyvorn_Config, 0x80000032);  // on, Cinema, CGain 50
  SimFailNotificationRegistrations(1, 0);
  ASSERT_EQ(OpenSheet({3, 0x80}), S_OK);
  HWND hPage = ShowPage(IDD_KEXA);
  ASSERT_NE(hPage, nullptr);
  TakeWrites();
  SetFx(PKEY_Tyvorn_Config, 0x804B1E32);  // another program sets Left VGain 75 and Right VGain 30
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_MUSIC)));
  ExpectWrites(TakeWrites(), {{&PKEY_Tyvorn_Config, 0x884B1E32}});
}

TEST_F(Pages, EmptyPageOnALineEndpoint) {
  ASSERT_EQ(OpenSheet({2, kNoCapability}), E_FAIL);
  HWND hPage = ShowPage(IDD_EMPTY);
  ASSERT_NE(hPage, nullptr);
  EXPECT_TRUE(TakeWrites().empty());
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_DISABLE_ALL)));
  ASSERT_TRUE(SimClickButton(Item(hPage, IDC_DISABLE_ALL)));
  ExpectWrites(TakeWrites(), {{&PKEY_AudioEndpoint_Disable_SysFx, 1}, {&PKEY_AudioEndpoint_Disable_SysFx, 0}});
  SetFx(PKEY_AudioEndpoint_Disable_SysFx, 1);
  Deliver();
  EXPECT_TRUE(Checked(Item(hPage, IDC_DISABLE_ALL)));
  ExpectControlsInside(hPage);
  Snapshot(hPage, "empty");
}

}  // namespace
