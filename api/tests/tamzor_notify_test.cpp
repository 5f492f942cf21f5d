// Change notification: the message each changed key posts to the registered window, the
// registration's rules, and what registration does to the calling thread's COM state.
#include <string>
#include <thread>

#include "api/tests/tamzor_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "platform/ui/sim.h"

namespace {

constexpr const WCHAR* kOtherEndpoint = u"{0.0.0.00000000}.{other-line}";

class TamzorNotifyTest : public TamzorTest {
 protected:
  void SetUp() override {
    Load(6, 1);
    ASSERT_EQ(SimAddEndpoint(kOtherEndpoint, eRender, u"Line"), S_OK);
    program = SimCreateForeignWindow(u"AfxFrameOrView", u"Kexa Audio Center");
  }
  void TearDown() override {
    TZ(UnregisterAudioDeviceCallbackFunction)();
    SimDestroyForeignWindow(program);
    TamzorTest::TearDown();
  }
  std::vector<tSimPostedMessage> Posted(HWND window) {
    SimWaitForNotifications();
    return SimTakePostedMessages(window);
  }
  HWND program = nullptr;
};

TEST_F(TamzorNotifyTest, EveryKeyPostsItsCategory) {
  ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
  struct tExpected {
    const char* name;
    int wParam;  // -1: nothing is posted
    LPARAM lParam;
  } expected[] = {
      {"PKEY_Headphone_Surround", 3, 0},        {"PKEY_Headphone_BassEnhance", 3, 1},
      {"PKEY_Headphone_VoiceClarity", 3, 2},    {"PKEY_Headphone_Upmix", 3, 0},
      {"PKEY_Headphone_MultichannelInput", 3, 0}, {"PKEY_Headphone_ActiveStreams", 3, 0},
      {"PKEY_Headphone_Reserved0", 3, 0},       {"PKEY_Headphone_SurroundOption", 3, 0},
      {"PKEY_Headphone_Reserved2", 3, 0},       {"PKEY_Eq_Bands0to2", 1, 0},
      {"PKEY_Eq_Bands3to6", 1, 0},              {"PKEY_Eq_Bands7to9", 1, 0},
      {"PKEY_Env_EnableVolume", 2, 0},          {"PKEY_Env_DryWet", 2, 0},
      {"PKEY_Env_RoomDamp", 2, 0},              {"PKEY_Env_DelayGain", 2, 0},
      {"PKEY_Tyvorn_Config", 4, 0},             {"PKEY_FirstRun_Apo", -1, 0},
      {"PKEY_FirstRun_Brivo", -1, 0},           {"PKEY_Korvath_BoostEnable", -1, 0},
      {"PKEY_Korvath_BoostGain", -1, 0},        {"PKEY_Korvath_S2Enable", 5, 0},
      {"PKEY_Korvath_S2Mode", 5, 0},            {"PKEY_Korvath_S2MixLFE", 5, 0},
      {"PKEY_Korvath_S2ContentMode", 5, 0},     {"PKEY_Korvath_BassEnable", 5, 1},
      {"PKEY_Korvath_BassGain", 5, 1},          {"PKEY_Korvath_VoiceEnable", 5, 2},
      {"PKEY_Korvath_VoiceGain", 5, 2},
  };
  for (const tExpected& e : expected) {
    const tEffectKeyInfo* info = FindEffectKeyByName(e.name);
    ASSERT_NE(info, nullptr) << e.name;
    SetFx(*info->pKey, 1);
    auto posted = Posted(program);
    if (e.wParam < 0) {
      EXPECT_TRUE(posted.empty()) << e.name;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << e.name;
    EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_AUDIO_SETTING_CHANGED));
    EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(e.wParam)) << e.name;
    EXPECT_EQ(posted[0].lParam, e.lParam) << e.name;
  }
  // Every key only the system-effects objects read posts nothing.
  for (size_t i = 0; i < EFFECT_KEY_COUNT; ++i) {
    if (std::string(EFFECT_KEY_TABLE[i].pszName).rfind("PKEY_SysFx", 0) != 0) continue;
    SetFx(*EFFECT_KEY_TABLE[i].pKey, 1);
    EXPECT_TRUE(Posted(program).empty()) << EFFECT_KEY_TABLE[i].pszName;
  }
  // The endpoint properties: any of their set is the global category; the device format is not.
  for (const PROPERTYKEY* key :
       {&PKEY_AudioEndpoint_Disable_SysFx, &PKEY_AudioEndpoint_FormFactor, &PKEY_AudioEngine_DeviceFormat}) {
    ASSERT_EQ(S_OK, SimSetEndpointDword(kTamzorEndpoint, false, *key, 1));
  }
  auto posted = Posted(program);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].wParam, 0u);
  EXPECT_EQ(posted[1].wParam, 0u);
  // The library's own writes are reported like anyone's.
  ASSERT_TRUE(TZ(SetZarvoEqualizerIndex)(Endpoint(), TRUE, 2));
  EXPECT_EQ(Posted(program).size(), 3u);
}

TEST_F(TamzorNotifyTest, OnlyTheRegisteredEndpointExactlyAsWritten) {
  std::u16string upper = kTamzorEndpoint;
  for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
  ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, upper.c_str()));
  SetFx(PKEY_Eq_Bands0to2, 1);
  EXPECT_TRUE(Posted(program).empty());
  TZ(UnregisterAudioDeviceCallbackFunction)();
  ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
  SetFx(PKEY_Eq_Bands0to2, 1, kOtherEndpoint);
  EXPECT_TRUE(Posted(program).empty());
  SetFx(PKEY_Eq_Bands0to2, 2);
  EXPECT_EQ(Posted(program).size(), 1u);
}

TEST_F(TamzorNotifyTest, ASecondRegistrationFailsAndKeepsTheFirst) {
  HWND other = SimCreateForeignWindow(u"Other", u"Other");
  ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
  EXPECT_FALSE(TZ(RegisterAudioDeviceCallbackFunction)(other, kOtherEndpoint));
  EXPECT_FALSE(TZ(RegisterAudioDeviceCallbackFunction)(nullptr, kTamzorEndpoint));
  EXPECT_FALSE(TZ(RegisterAudioDeviceCallbackFunction)(other, nullptr));
  SetFx(PKEY_Tyvorn_Config, 1);
  EXPECT_EQ(Posted(program).size(), 1u);
  EXPECT_TRUE(Posted(other).empty());
  TZ(UnregisterAudioDeviceCallbackFunction)();
  SetFx(PKEY_Tyvorn_Config, 2);
  EXPECT_TRUE(Posted(program).empty());
  ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(other, kTamzorEndpoint));
  SetFx(PKEY_Tyvorn_Config, 3);
  EXPECT_TRUE(Posted(program).empty());
  EXPECT_EQ(Posted(other).size(), 1u);
  TZ(UnregisterAudioDeviceCallbackFunction)();
  TZ(UnregisterAudioDeviceCallbackFunction)();  // twice is harmless
  SimDestroyForeignWindow(other);
}

// The message is delivered on the window's own thread, through its queue.
TEST_F(TamzorNotifyTest, MessagesReachTheWindowsThreadThroughItsQueue) {
  static std::vector<std::pair<WPARAM, LPARAM>> received;
  received.clear();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpszClassName = u"TamzorClient";
  wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_AUDIO_SETTING_CHANGED) received.push_back({w, l});
    return DefWindowProcW(h, msg, w, l);
  };
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND window = CreateWindowExW(0, u"TamzorClient", u"Client", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(window, kTamzorEndpoint));
  _KexaBassEnhance bass{1, 2};
  ASSERT_TRUE(TZ(SetKexaBassEnhanceConfig)(Endpoint(), &bass));
  SimWaitForNotifications();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::pair<WPARAM, LPARAM>{3, 1}));
  TZ(UnregisterAudioDeviceCallbackFunction)();
  DestroyWindow(window);
  UnregisterClassW(u"TamzorClient", nullptr);
}

// Registration initialises COM on its thread once, in whichever apartment the thread allows, and
// unregistration on that thread undoes exactly that; another thread never undoes it.
TEST_F(TamzorNotifyTest, ComStateOfTheRegisteringThread) {
  std::thread sta([this] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
    EXPECT_EQ(SimApartmentInitCount(), 2);
    TZ(UnregisterAudioDeviceCallbackFunction)();
    EXPECT_EQ(SimApartmentInitCount(), 1);
    CoUninitialize();
  });
  sta.join();

  std::thread registering([this] {
    ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
    EXPECT_EQ(SimApartmentInitCount(), 1);
  });
  registering.join();
  std::thread other([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    TZ(UnregisterAudioDeviceCallbackFunction)();
    EXPECT_EQ(SimApartmentInitCount(), 1);  // its own initialisation is left alone
    CoUninitialize();
  });
  other.join();
  SetFx(PKEY_Eq_Bands0to2, 5);
  EXPECT_TRUE(Posted(program).empty());  // but the registration is gone
}

// Unloading the library ends its registration, so nothing calls into the unloaded code, but leaves
// COM as the registering thread has it: unload runs under the loader's lock.
TEST_F(TamzorNotifyTest, UnloadEndsTheRegistrationAndLeavesCom) {
  const size_t clients = SimNotificationClientCount();
  const int inits = SimApartmentInitCount();
  ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
  EXPECT_EQ(SimNotificationClientCount(), clients + 1);
  EXPECT_EQ(SimApartmentInitCount(), inits + 1);
  UnloadTamzor();
  EXPECT_EQ(SimNotificationClientCount(), clients);
  EXPECT_EQ(SimApartmentInitCount(), inits + 1);
  SetFx(PKEY_Eq_Bands0to2, 1);
  EXPECT_TRUE(Posted(program).empty());
  CoUninitialize();  // the registration's, left by the unload
  LoadTamzor(6, 1);
}

// Refusals leave nothing behind: an id that does not fit, or a device enumerator that cannot be
// made, return FALSE with COM as it was, and a later registration works.
TEST_F(TamzorNotifyTest, FailedRegistrationUndoesItsSteps) {
  std::thread worker([this] {
    std::u16string longId(260, u'x');
    EXPECT_FALSE(TZ(RegisterAudioDeviceCallbackFunction)(program, longId.c_str()));
    EXPECT_EQ(SimApartmentInitCount(), 0);
    longId.resize(259);
    EXPECT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, longId.c_str()));
    TZ(UnregisterAudioDeviceCallbackFunction)();
    EXPECT_EQ(SimApartmentInitCount(), 0);

    SimSetSystemClassAvailable(CLSID_MMDeviceEnumerator, false);
    EXPECT_FALSE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
    EXPECT_EQ(SimApartmentInitCount(), 0);
    SimSetSystemClassAvailable(CLSID_MMDeviceEnumerator, true);
    EXPECT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
  });
  worker.join();
  SetFx(PKEY_Env_DryWet, 5);
  EXPECT_EQ(Posted(program).size(), 1u);
}

}  // namespace
