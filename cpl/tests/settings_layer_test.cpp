// The pages' settings layer: literal store values through the access functions, the endpoint
// queries, and the notification client's refresh messages.
#include <gtest/gtest.h>

#include <map>

#include "cpl/endpoint_context.h"
#include "cpl/page_callbacks.h"
#include "cpl/presets/preset_tables.h"
#include "cpl/settings_access.h"
#include "cpl/tests/halvex_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "platform/ui/sim.h"

namespace {

using SettingsAccess = HalvexTest;

// Each access function is called in both directions, bGet 0 writing and bGet 1 reading, and with a
// null store every one of them must answer E_POINTER.
TEST_F(SettingsAccess, NullStoreIsRefusedByEveryFunction) {
  int value = 0;
  tEQFeatures eq{};
  tEMFeatures em{};
  UINT index = 0;
  _KexaBrivoTyvorn tyvorn{};
  for (int bGet : {0, 1}) {
    EXPECT_EQ(AccessDisableSysFx(nullptr, bGet, &value), E_POINTER);
    EXPECT_EQ(AccessEQFeatures(nullptr, bGet, &eq), E_POINTER);
    EXPECT_EQ(AccessEMFeatures(nullptr, bGet, &em), E_POINTER);
    EXPECT_EQ(AccessEMPresetIndex(nullptr, bGet, &index), E_POINTER);
    EXPECT_EQ(AccessKexaTyvorn(nullptr, bGet, &tyvorn), E_POINTER);
  }
}

// A store holding none of the effect keys reads as a flat equaliser at 20 in every band with
// enable 0, and as an all-zero environment and Tyvorn. The bypass out-value stays as the caller
// set it, and none of these reads writes to the store.
TEST_F(SettingsAccess, FreshStoreReadsFlatEqualiserZeroEnvironmentAndTyvornAndLeavesBypass) {
  tEQFeatures eq;
  EXPECT_EQ(ReadEQFeatures(pStore, &eq), S_OK);
  for (int band : eq.band) EXPECT_EQ(band, 20);
  EXPECT_EQ(eq.enable, 0);
  tEMFeatures em;
  // Filling the struct with 0x55 shows which fields the read assigns: every field except sReserved
  // comes back zero.
  std::memset(&em, 0x55, sizeof em);
  EXPECT_EQ(AccessEMFeatures(pStore, 1, &em), S_OK);
  EXPECT_EQ(em.bEnable, 0);
  EXPECT_EQ(em.sAGain + em.sRoomSize + em.sDamp + em.iVolumeShift + em.sDry + em.sWet + em.sDelay, 0);
  EXPECT_EQ(em.sReserved, 0x55555555);  // never touched
  // The nonzero start values show that an absent Tyvorn key zeroes all five fields instead of
  // leaving them as they were.
  _KexaBrivoTyvorn tyvorn{1, 1, 9, 9, 9};
  EXPECT_EQ(AccessKexaTyvorn(pStore, 1, &tyvorn), S_OK);
  EXPECT_EQ(tyvorn.enable + tyvorn.mode + tyvorn.CGain + tyvorn.LeftVGain + tyvorn.RightVGain, 0);
  int bypass = 7;
  EXPECT_EQ(AccessDisableSysFx(pStore, 1, &bypass), S_OK);
  EXPECT_EQ(bypass, 7);
  EXPECT_TRUE(TakeWrites().empty());
}

// How the expected list is built: bypass 5 is stored as 1. The equaliser packs its bands into
// three keys, low byte first, with enable in bit 31. So band0 40 (0x28), band1 1 and band2 2 give
// 0x80020128, bands 3 to 6 give 0x06050403, and bands 7 to 9 give 0x00090807.
TEST_F(SettingsAccess, WritesAreTheLiteralKeyValuesInKeyOrder) {
  int bypass = 5;
  EXPECT_EQ(AccessDisableSysFx(pStore, 0, &bypass), S_OK);
  tEQFeatures eq{{40, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1};
  EXPECT_EQ(AccessEQFeatures(pStore, 0, &eq), S_OK);
  tEMFeatures em = EM_PRESET_TABLE[1];
  // The value 1234 appears in none of the four environment values written below, so sReserved is
  // never stored.
  em.sReserved = 1234;
  EXPECT_EQ(AccessEMFeatures(pStore, 0, &em), S_OK);
  // Enable sits in bit 31 and mode in bit 27. LeftVGain 30 (0x1E) goes in bits 16 to 23,
  // RightVGain 70 (0x46) in bits 8 to 15 and CGain 50 (0x32) in the low byte, so this writes
  // 0x881E4632.
  _KexaBrivoTyvorn tyvorn{1, 1, 50, 30, 70};
  EXPECT_EQ(AccessKexaTyvorn(pStore, 0, &tyvorn), S_OK);
  UINT none = 0;
  // Writing preset index 0 writes the same four environment keys again, in the same order as
  // AccessEMFeatures: here the enable bit is set and the other three values are zero.
  EXPECT_EQ(AccessEMPresetIndex(pStore, 0, &none), S_OK);
  ExpectWrites(TakeWrites(), {{&PKEY_AudioEndpoint_Disable_SysFx, 1},
                              {&PKEY_Eq_Bands0to2, 0x80020128},
                              {&PKEY_Eq_Bands3to6, 0x06050403},
                              {&PKEY_Eq_Bands7to9, 0x00090807},
                              {&PKEY_Env_EnableVolume, 0x80000000},
                              {&PKEY_Env_DryWet, (15000u << 16) | 15000u},
                              {&PKEY_Env_RoomDamp, (27851u << 16) | 11468u},
                              {&PKEY_Env_DelayGain, 22936u},
                              {&PKEY_Tyvorn_Config, 0x881E4632},
                              {&PKEY_Env_EnableVolume, 0x80000000},
                              {&PKEY_Env_DryWet, 0},
                              {&PKEY_Env_RoomDamp, 0},
                              {&PKEY_Env_DelayGain, 0}});
}

TEST_F(SettingsAccess, EqualiserReadStopsAtAnAbsentOrForeignKey) {
  // Only the first equaliser key is present. 0x80030201 gives enable 1 and bands 1, 2 and 3, and
  // the read stops at the absent second key, so bands 3 to 9 keep the caller's 9.
  SetFx(PKEY_Eq_Bands0to2, 0x80030201);
  tEQFeatures eq{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 0};
  EXPECT_EQ(AccessEQFeatures(pStore, 1, &eq), S_OK);
  EXPECT_EQ(eq.enable, 1);
  EXPECT_EQ(eq.band[0], 1);
  EXPECT_EQ(eq.band[2], 3);
  EXPECT_EQ(eq.band[3], 9);
  EXPECT_EQ(eq.band[9], 9);
  // A string where the first key should be: read as absent, the enable cleared.
  ASSERT_EQ(SimSetEndpointString(kHalvexEndpoint, true, PKEY_Eq_Bands0to2, u"x"), S_OK);
  EXPECT_EQ(AccessEQFeatures(pStore, 1, &eq), S_OK);
  EXPECT_EQ(eq.enable, 0);
  // band[0] keeps 1 from the previous read, because an absent key clears only the enable and
  // leaves its bands untouched.
  EXPECT_EQ(eq.band[0], 1);
  // A failing read returns its code.
  pStore->FailReads({PKEY_Eq_Bands0to2});
  EXPECT_EQ(AccessEQFeatures(pStore, 1, &eq), E_FAIL);
}

TEST_F(SettingsAccess, EnvironmentDecodesAnyTypeAndStopsAtAFailedRead) {
  const tEMFeatures& concert = EM_PRESET_TABLE[5];
  // The concert preset is written with its enable cleared, so the lookup below can match it only
  // if it ignores the enable.
  tEMFeatures em = concert;
  em.bEnable = 0;
  ASSERT_EQ(AccessEMFeatures(pStore, 0, &em), S_OK);
  UINT index = 0;
  EXPECT_EQ(AccessEMPresetIndex(pStore, 1, &index), S_OK);
  EXPECT_EQ(index, 5u);  // the enable is not compared
  // With index 13, the read and the write both answer S_FALSE, leave the index at 13 and write
  // nothing to the store.
  index = 13;
  TakeWrites();
  EXPECT_EQ(AccessEMPresetIndex(pStore, 1, &index), S_FALSE);
  EXPECT_EQ(AccessEMPresetIndex(pStore, 0, &index), S_FALSE);
  EXPECT_EQ(index, 13u);
  EXPECT_TRUE(TakeWrites().empty());
  // A string in DryWet reads as absent; a failed RoomDamp read keeps the fields it would set.
  ASSERT_EQ(SimSetEndpointString(kHalvexEndpoint, true, PKEY_Env_DryWet, u"loud"), S_OK);
  pStore->FailReads({PKEY_Env_RoomDamp});
  tEMFeatures read{};
  read.sRoomSize = 77;
  read.sAGain = 66;
  // iVolumeShift still matches the concert preset, so it comes from a key read before the failure.
  // DryWet holding a string zeroes sDry and sWet. The failed RoomDamp read returns E_FAIL before
  // sRoomSize and sAGain are assigned.
  EXPECT_EQ(AccessEMFeatures(pStore, 1, &read), E_FAIL);
  EXPECT_EQ(read.iVolumeShift, concert.iVolumeShift);
  EXPECT_EQ(read.sDry, 0);
  EXPECT_EQ(read.sWet, 0);
  EXPECT_EQ(read.sRoomSize, 77);
  EXPECT_EQ(read.sAGain, 66);
  index = 0;
  // A failed read inside the preset lookup passes E_FAIL out and sets the index to
  // PRESET_NOT_FOUND instead of leaving it as it was.
  EXPECT_EQ(AccessEMPresetIndex(pStore, 1, &index), E_FAIL);
  EXPECT_EQ(index, PRESET_NOT_FOUND);
}

TEST_F(SettingsAccess, TyvornAndBypassDecode) {
  // 0x88461E32 decodes as enable 1 (bit 31), mode 1 (bit 27), LeftVGain 0x46 (bits 16 to 23),
  // RightVGain 0x1E (bits 8 to 15) and CGain 0x32. The stored bypass 9 reads back as 1.
  SetFx(PKEY_Tyvorn_Config, 0x88461E32);
  SetFx(PKEY_AudioEndpoint_Disable_SysFx, 9);
  _KexaBrivoTyvorn tyvorn{};
  EXPECT_EQ(AccessKexaTyvorn(pStore, 1, &tyvorn), S_OK);
  EXPECT_EQ(tyvorn.enable, 1);
  EXPECT_EQ(tyvorn.mode, 1);
  EXPECT_EQ(tyvorn.CGain, 0x32);
  EXPECT_EQ(tyvorn.RightVGain, 0x1E);
  EXPECT_EQ(tyvorn.LeftVGain, 0x46);
  int bypass = 0;
  EXPECT_EQ(AccessDisableSysFx(pStore, 1, &bypass), S_OK);
  EXPECT_EQ(bypass, 1);
}

// The readers that decode whatever the store returns take a value of any integer type as its
// 32-bit integer: the form factor, the environment and the matrix up-mix. The equaliser takes
// VT_UI4 alone, and a type that is no integer reads as absent.
TEST_F(SettingsAccess, IntegerValuesOfEveryTypeDecode) {
  struct tCase {
    const char* name;
    VARTYPE vt;
    int64_t stored;
    DWORD integer;
  };
  // Worked cases: VT_I4 -0x77B9E1CE is 0x88461E32 in two's complement. VT_I2 -2 and VT_I1 -1
  // sign-extend to 0xFFFFFFFE and 0xFFFFFFFF, while VT_UI2 0x9E32 zero-extends. VT_I8 and VT_UI8
  // keep only their low 32 bits. VT_R4, VT_BOOL and VT_LPWSTR read as absent, which gives 0.
  const tCase kCases[] = {
      {"VT_UI4", VT_UI4, 0x88461E32, 0x88461E32},
      {"VT_I4", VT_I4, 0x08461E32, 0x08461E32},
      {"VT_I4 below 0", VT_I4, -0x77B9E1CE, 0x88461E32},
      {"VT_INT", VT_INT, 0x08461E32, 0x08461E32},
      {"VT_UINT", VT_UINT, 0x88461E32, 0x88461E32},
      {"VT_I2 below 0", VT_I2, -2, 0xFFFFFFFE},
      {"VT_UI2", VT_UI2, 0x9E32, 0x9E32},
      {"VT_I1 below 0", VT_I1, -1, 0xFFFFFFFF},
      {"VT_UI1", VT_UI1, 3, 3},
      {"VT_I8", VT_I8, 0x1288461E32, 0x88461E32},
      {"VT_UI8", VT_UI8, 0x0388461E32, 0x88461E32},
      {"VT_R4", VT_R4, 0, 0},
      {"VT_BOOL", VT_BOOL, -1, 0},
      {"VT_LPWSTR", VT_LPWSTR, 0, 0},
  };
  for (const tCase& c : kCases) {
    SCOPED_TRACE(c.name);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = c.vt;
    v.hVal = c.stored;  // the narrower members are its low bytes
    // The float 3.0f and the string "3" would read as 3 if they were decoded, so the expected 0
    // shows that they are not.
    if (c.vt == VT_R4) v.fltVal = 3.0f;
    if (c.vt == VT_LPWSTR) v.pwszVal = const_cast<WCHAR*>(u"3");
    for (const PROPERTYKEY* key : {&PKEY_Env_DryWet, &PKEY_Tyvorn_Config, &PKEY_Eq_Bands0to2}) {
      ASSERT_EQ(SimSetEndpointValue(kHalvexEndpoint, true, *key, v), S_OK);
    }
    ASSERT_EQ(SimSetEndpointValue(kHalvexEndpoint, false, PKEY_AudioEndpoint_FormFactor, v), S_OK);
    // A form factor that reads as absent gives 0 here, not FORM_FACTOR_UNKNOWN.
    EXPECT_EQ(CEndpointContext::GetFormFactorById(kHalvexEndpoint), static_cast<int>(c.integer));
    tEMFeatures em{};
    EXPECT_EQ(AccessEMFeatures(pStore, 1, &em), S_OK);
    // sDry is the high 16 bits and sWet the low 16 bits of the DryWet integer, without sign
    // extension: 0x88461E32 gives sDry 0x8846 (34886) and sWet 0x1E32.
    EXPECT_EQ(em.sDry, static_cast<int32_t>(c.integer >> 16));
    EXPECT_EQ(em.sWet, static_cast<int32_t>(c.integer & 0xFFFF));
    _KexaBrivoTyvorn tyvorn{9, 9, 9, 9, 9};
    EXPECT_EQ(AccessKexaTyvorn(pStore, 1, &tyvorn), S_OK);
    // The Tyvorn fields start at 9 and an absent value must zero them, so the non-integer types
    // are checked here as well.
    EXPECT_EQ(tyvorn.enable, static_cast<int32_t>(c.integer >> 31));
    EXPECT_EQ(tyvorn.mode, static_cast<int32_t>((c.integer >> 27) & 1));
    EXPECT_EQ(tyvorn.LeftVGain, static_cast<int32_t>((c.integer >> 16) & 0xFF));
    EXPECT_EQ(tyvorn.RightVGain, static_cast<int32_t>((c.integer >> 8) & 0xFF));
    EXPECT_EQ(tyvorn.CGain, static_cast<int32_t>(c.integer & 0xFF));
    tEQFeatures eq{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 1};
    EXPECT_EQ(AccessEQFeatures(pStore, 1, &eq), S_OK);
    // The equaliser decodes VT_UI4 only. For that type, enable is bit 31 and band[0] the low byte
    // 0x32. Any other type reads as absent, so enable is 0 and band[0] keeps its 9.
    EXPECT_EQ(eq.enable, c.vt == VT_UI4 ? 1 : 0);
    EXPECT_EQ(eq.band[0], c.vt == VT_UI4 ? 0x32 : 9);
  }
}

// --- endpoint queries ---

using EndpointQueries = HalvexTest;

TEST_F(EndpointQueries, UsbIdsFromTheInstancePath) {
  const struct {
    const WCHAR* path;
    DWORD vendor, product, revision;
  } kCases[] = {
      {kHeadsetInstancePath, 0x1B7E, 0x2707, 0},
      {u"USB\\vid_1b7e&pid_2704&rev_0102", 0x1B7E, 0x2704, 0x0102},
      {u"HDAUDIO\\FUNC_01&VEN_10EC", 0, 0, 0},
      {u"USB\\VID_123456789&PID_", 0x12345678, 0, 0},
  };
  // The ids are read as hex after VID_ and PID_ in either letter case, and the revision after
  // REV_. A path without them gives 0. At most eight hex digits are taken, so 123456789 gives
  // 0x12345678, and an empty PID_ gives 0.
  for (const auto& c : kCases) {
    Describe(c.path, 3);
    EXPECT_EQ(CEndpointContext::GetVendorId(kHalvexEndpoint), c.vendor);
    EXPECT_EQ(CEndpointContext::GetProductId(kHalvexEndpoint), c.product);
    EXPECT_EQ(CEndpointContext::GetRevision(kHalvexEndpoint), c.revision);
  }
  // An unknown endpoint id gives 0, and so does an instance path stored as a DWORD instead of a
  // string.
  EXPECT_EQ(CEndpointContext::GetVendorId(u"{no such endpoint}"), 0u);
  ASSERT_EQ(SimSetEndpointDword(kHalvexEndpoint, false, PKEY_Endpoint_DeviceInstancePath, 0x1B7E), S_OK);
  EXPECT_EQ(CEndpointContext::GetVendorId(kHalvexEndpoint), 0u);
}

TEST_F(EndpointQueries, FormFactorFormatAndVersion) {
  // A known endpoint with no form factor answers 0, while an unknown id, a null endpoint and an
  // unavailable enumerator class all answer FORM_FACTOR_UNKNOWN.
  EXPECT_EQ(CEndpointContext::GetFormFactorById(kHalvexEndpoint), 0);  // absent
  Describe(kHeadsetInstancePath, 1, 44100, 0x3F);
  EXPECT_EQ(CEndpointContext::GetFormFactorById(kHalvexEndpoint), 1);
  EXPECT_EQ(CEndpointContext::GetFormFactorById(u"{no such endpoint}"), FORM_FACTOR_UNKNOWN);
  EXPECT_EQ(CEndpointContext::GetFormFactor(nullptr), FORM_FACTOR_UNKNOWN);
  DWORD rate = 1, channels = 1, mask = 0;
  WORD bits = 1;
  // After this Describe, the format reads back as 44100 Hz, 24 bits and 6 channels, and the
  // channel mask as 0x3F.
  EXPECT_TRUE(CEndpointContext::GetDeviceFormat(kHalvexEndpoint, &rate, &bits, &channels));
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(channels, 6u);
  EXPECT_EQ(GetEndpointChannelMask(kHalvexEndpoint, &mask), S_OK);
  EXPECT_EQ(mask, 0x3Fu);
  Describe(kHeadsetInstancePath, 8, 48000, 0x3, 0x0092);
  // After this Describe, GetDeviceFormat still returns true, but rate and bits come back 0 and
  // channels 2.
  EXPECT_TRUE(CEndpointContext::GetDeviceFormat(kHalvexEndpoint, &rate, &bits, &channels));
  EXPECT_EQ(rate, 0u);
  EXPECT_EQ(bits, 0);
  EXPECT_EQ(channels, 2u);
  // Without the enumerator class, neither query reaches the endpoint. The class is made available
  // again right after these checks.
  SimSetSystemClassAvailable(CLSID_MMDeviceEnumerator, false);
  EXPECT_EQ(CEndpointContext::GetFormFactorById(kHalvexEndpoint), FORM_FACTOR_UNKNOWN);
  EXPECT_FALSE(CEndpointContext::GetDeviceFormat(kHalvexEndpoint, &rate, &bits, &channels));
  SimSetSystemClassAvailable(CLSID_MMDeviceEnumerator, true);

  const struct {
    DWORD major, minor;
    int expected;
  } kVersions[] = {{6, 0, PAGE_OS_VISTA}, {6, 1, PAGE_OS_WIN7}, {6, 2, PAGE_OS_OTHER}, {5, 1, PAGE_OS_OTHER}};
  // Only 6.0 and 6.1 map to a named class, and both 6.2 and 5.1 fall to PAGE_OS_OTHER.
  for (const auto& v : kVersions) {
    SimSetWindowsVersion(v.major, v.minor);
    EXPECT_EQ(CEndpointContext::GetOSVersionClass(), v.expected);
  }
  SimSetWindowsVersion(6, 0);
  SimFailVersionQueries(1);
  EXPECT_EQ(CEndpointContext::GetOSVersionClass(), PAGE_OS_VISTA);  // the shorter record answers
  SimFailVersionQueries(2);
  // When both version queries fail, the class is PAGE_OS_OTHER even though 6.0 is set.
  EXPECT_EQ(CEndpointContext::GetOSVersionClass(), PAGE_OS_OTHER);
  SimSetWindowsVersion(6, 1);
}

// --- notification ---

// A page window of this thread that keeps what is posted to it.
class CRefreshWindow {
 public:
  CRefreshWindow() {
    // The window class is registered once per process, by this lambda-initialised static, and
    // every later window reuses it.
    static ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"HalvexRefreshTest";
      return RegisterClassExW(&wc);
    }();
    (void)atom;
    hWnd = CreateWindowExW(0, u"HalvexRefreshTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  ~CRefreshWindow() { DestroyWindow(hWnd); }
  // The codes of WM_PAGE_REFRESH delivered since the last call, once every change is through.
  std::vector<WPARAM> TakeCodes() {
    // Waiting first lets the notification side post every refresh message. Pumping then delivers
    // them to Proc, which records them.
    SimWaitForNotifications();
    SimPumpMessages();
    std::vector<WPARAM> taken;
    // Swapping leaves this window's list empty for the next call and leaves the other windows'
    // lists untouched.
    taken.swap(s_codes[hWnd]);
    return taken;
  }
  HWND hWnd;

 private:
  static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAGE_REFRESH) {
      // A refresh carries its code in wParam alone, so lParam must be 0.
      EXPECT_EQ(l, 0);
      s_codes[h].push_back(w);
    }
    return DefWindowProcW(h, m, w, l);
  }
  // Proc is static, so all windows of the class share this map, with each window's codes kept
  // under its own handle.
  static inline std::map<HWND, std::vector<WPARAM>> s_codes;
};

using EndpointNotification = HalvexTest;

TEST_F(EndpointNotification, EachPageHearsItsKeyFamiliesOfItsEndpointOnly) {
  CRefreshWindow enhancements, kexa, empty;
  CMyEndpointCallbacks enhancementsCallbacks(enhancements.hWnd);
  CMyKexaEndpointCallbacks kexaCallbacks(kexa.hWnd);
  CMyEnpbyEndpointCallbacks emptyCallbacks(empty.hWnd);
  // The client count is taken before registering, so the final check shows that unregistering
  // freed the client again.
  const size_t nClientsBefore = SimNotificationClientCount();
  CEndpointContext context;
  context.RegisterNotification();
  ASSERT_TRUE(context.IsNotificationRegistered());
  ASSERT_EQ(context.AddCallback(kHalvexEndpoint, &enhancementsCallbacks), 0);
  ASSERT_EQ(context.AddCallback(kHalvexEndpoint, &kexaCallbacks), 0);
  ASSERT_EQ(context.AddCallback(kHalvexEndpoint, &emptyCallbacks), 0);
  ASSERT_EQ(context.AddCallback(kHalvexEndpoint, &emptyCallbacks), 0);  // once only
  EXPECT_EQ(context.CallbackCount(), 3);

  const struct {
    const PROPERTYKEY* key;
    std::vector<WPARAM> enhancements, kexa, empty;
  } kCases[] = {
      {&PKEY_AudioEndpoint_Disable_SysFx, {1}, {1}, {1}},
      {&PKEY_AudioEndpoint_FormFactor, {1}, {1}, {1}},  // any key of the set
      {&PKEY_Eq_Bands0to2, {5}, {}, {}},
      {&PKEY_Eq_Bands3to6, {5}, {}, {}},
      {&PKEY_Eq_Bands7to9, {5}, {}, {}},
      {&PKEY_Env_EnableVolume, {6}, {}, {}},
      {&PKEY_Env_DryWet, {}, {}, {}},
      {&PKEY_Env_RoomDamp, {}, {}, {}},
      {&PKEY_Env_DelayGain, {6}, {}, {}},
      {&PKEY_Tyvorn_Config, {}, {9}, {}},
      {&PKEY_Headphone_Surround, {}, {}, {}},
  };
  // Each case writes 1 to one key, then checks that each page received exactly its listed codes
  // and that pages not listed received nothing.
  for (const auto& c : kCases) {
    // The trace names the effect key from the key table, or says "endpoint key" for a key outside
    // it.
    SCOPED_TRACE(FindEffectKey(*c.key) != nullptr ? FindEffectKey(*c.key)->pszName : "endpoint key");
    ASSERT_EQ(SimSetEndpointDword(kHalvexEndpoint, true, *c.key, 1), S_OK);
    EXPECT_EQ(enhancements.TakeCodes(), c.enhancements);
    EXPECT_EQ(kexa.TakeCodes(), c.kexa);
    EXPECT_EQ(empty.TakeCodes(), c.empty);
  }
  // Another endpoint, and the same id in other letters, are not the sheet's.
  const WCHAR* kOther = u"{0.0.0.00000000}.{other}";
  ASSERT_EQ(SimAddEndpoint(kOther, eRender, u"Other"), S_OK);
  // A change on another endpoint posts nothing to the pages registered for kHalvexEndpoint.
  ASSERT_EQ(SimSetEndpointDword(kOther, true, PKEY_Eq_Bands0to2, 1), S_OK);
  // Endpoint ids are compared exactly, so an id that differs only in letter case forwards nothing.
  context.ForwardPropertyChange(u"{0.0.0.00000000}.{HALVEX-RENDER}", PKEY_Eq_Bands0to2);
  EXPECT_TRUE(enhancements.TakeCodes().empty());

  context.RemoveCallback(&kexaCallbacks);
  context.RemoveCallback(&kexaCallbacks);  // not there: nothing changes
  EXPECT_EQ(context.CallbackCount(), 2);
  // Once its callback is removed, the Kexa page hears nothing, while the other two pages still get
  // code 1.
  SetFx(PKEY_AudioEndpoint_Disable_SysFx, 0);
  EXPECT_EQ(enhancements.TakeCodes(), std::vector<WPARAM>{1});
  EXPECT_TRUE(kexa.TakeCodes().empty());
  EXPECT_EQ(empty.TakeCodes(), std::vector<WPARAM>{1});
  context.UnregisterNotification();
  EXPECT_EQ(SimNotificationClientCount(), nClientsBefore);
}

TEST_F(EndpointNotification, TheListAndTheIdAreBounded) {
  CEndpointContext context;
  CRefreshWindow page;
  std::vector<std::unique_ptr<CMyEnpbyEndpointCallbacks>> callbacks;
  // The loop runs kMaxEndpointCallbacks + 1 times. Every add up to the limit returns 0, and the
  // one past it returns -1.
  for (int i = 0; i <= kMaxEndpointCallbacks; ++i) {
    callbacks.push_back(std::make_unique<CMyEnpbyEndpointCallbacks>(page.hWnd));
    EXPECT_EQ(context.AddCallback(kHalvexEndpoint, callbacks.back().get()), i < kMaxEndpointCallbacks ? 0 : -1);
  }
  EXPECT_EQ(context.CallbackCount(), kMaxEndpointCallbacks);
  context.RemoveCallback(callbacks[0].get());
  const WideString longId(kEndpointIdChars, u'x');
  // An id of kEndpointIdChars characters is refused with -1, even though the list has a free slot
  // again, and the count stays at the limit minus one.
  EXPECT_EQ(context.AddCallback(longId.c_str(), callbacks[0].get()), -1);
  EXPECT_EQ(context.CallbackCount(), kMaxEndpointCallbacks - 1);
  // The refused id did not replace the sheet's.
  context.RegisterNotification();
  SetFx(PKEY_AudioEndpoint_Disable_SysFx, 1);
  // Every remaining callback posts one refresh to the same window, so the number of codes equals
  // the number of callbacks left.
  EXPECT_EQ(page.TakeCodes().size(), static_cast<size_t>(kMaxEndpointCallbacks - 1));
}

TEST_F(EndpointNotification, FailedRegistrationAndUnregistrationLeaveNothingDangling) {
  CRefreshWindow page;
  CMyEnpbyEndpointCallbacks callbacks(page.hWnd);
  {
    // Registration refused: the client is freed at once (ASan sees a leak otherwise).
    const size_t nClientsBefore = SimNotificationClientCount();
    CEndpointContext context;
    // The next registration fails, and the client created for it must not outlive the failed call.
    SimFailNotificationRegistrations(1, 0);
    context.RegisterNotification();
    EXPECT_FALSE(context.IsNotificationRegistered());
    EXPECT_EQ(SimNotificationClientCount(), nClientsBefore);
  }
  {
    // Unregistration refused: the enumerator still calls the client, which forwards nothing.
    const size_t nClientsBefore = SimNotificationClientCount();
    auto context = std::make_unique<CEndpointContext>();
    context->RegisterNotification();
    context->AddCallback(kHalvexEndpoint, &callbacks);
    // The next unregistration fails, so the client stays with the enumerator even after the
    // context is destroyed, which is why the count is one higher.
    SimFailNotificationRegistrations(0, 1);
    context->UnregisterNotification();
    context.reset();
    EXPECT_EQ(SimNotificationClientCount(), nClientsBefore + 1);
    // The change still reaches the orphaned client, but it posts nothing to the page.
    SetFx(PKEY_AudioEndpoint_Disable_SysFx, 1);
    EXPECT_TRUE(page.TakeCodes().empty());
  }
  // With the enumerator gone by then, the registration's own enumerator unregisters.
  {
    CEndpointContext context;
    SimRemoveAllEndpoints();
    ASSERT_EQ(SimAddEndpoint(kHalvexEndpoint, eRender, u"Kexa Headset"), S_OK);
    const size_t before = SimNotificationClientCount();
    context.RegisterNotification();
    // With the enumerator class unavailable, unregistration still succeeds, and the client count
    // returns to its value from before registration.
    SimSetSystemClassAvailable(CLSID_MMDeviceEnumerator, false);
    context.UnregisterNotification();
    SimSetSystemClassAvailable(CLSID_MMDeviceEnumerator, true);
    EXPECT_EQ(SimNotificationClientCount(), before);
  }
}

}  // namespace
