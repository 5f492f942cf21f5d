// Memory that runs out inside the exports: for each of the 59 exports, every heap allocation a
// call makes (the library's and the stand-in's) is failed in turn, the call made through a frame
// that lets nothing pass, as the configuration program's C caller would. Each call must answer
// what it answers with memory or its documented failure value, and the registration must leave
// nothing half-registered: a failed one keeps its window and id out, and one made with memory
// afterwards works.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/tests/tamzor_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/hid/sim.h"
#include "platform/ui/sim.h"
#include "testing/escape_frame.h"
#include "testing/sim_zarvo_chip.h"

namespace {

// The failure value of GetZarvoEnviromentIndex. It is the only row whose failure is neither TRUE
// nor FALSE.
constexpr UINT kNotFound = 0xFFFFFFFF;
// The ids that every capability row passes to its Is...Supported export.
constexpr WORD kVendor = 0x1B7E;
constexpr WORD kProduct = 0x2707;

// One export under test. call runs the export against the endpoint and widens its answer to UINT
// so every export fits the same table. failure is the only answer besides the one given with
// memory that a run with a failed allocation may return.
struct tExportRow {
  const char* pszName;
  UINT failure;  // what a call that could not read or write answers
  std::function<UINT(IMMDevice*)> call;
};

// Same as with memory for the exports without a failure path.
constexpr UINT kNoFailure = 0xDEAD0000;

// Loads the library as Windows 6.1, adds one simulated controller and opens the foreign window
// that registrations post to. TearDown undoes each of these steps.
class TamzorAllocationTest : public TamzorTest {
 protected:
  void SetUp() override {
    Load(6, 1);
    SimHidRemoveAllControllers();
    tSimZarvoChip chip;
    chip.wCapability = 0x01A0;
    SimHidAddController(MakeZarvoController(chip));
    program = SimCreateForeignWindow(u"AfxFrameOrView", u"Kexa Audio Center");
    // Settings whose failed reads answer otherwise than the stored values do.
    SetFx(PKEY_AudioEndpoint_Disable_SysFx, 1);
    // With the marker at 1, both first-run queries answer FALSE when they have memory, so their
    // TRUE failure value cannot be mistaken for a correct read.
    SetFx(PKEY_FirstRun_Apo, 1);
    SetFx(PKEY_FirstRun_Brivo, 1);
    // Flat bands with the enable bit set: IsZarvoEqualizerEnable reads TRUE here, so its FALSE
    // failure value shows as a wrong answer.
    SetFx(PKEY_Eq_Bands0to2, 0x80141414);
    // Only the environment's enable bit is set, for the same reason as the equaliser key.
    SetFx(PKEY_Env_EnableVolume, 0x80000000);
    SetFx(PKEY_Tyvorn_Config, 0x88000032);
    SetFx(PKEY_Headphone_Surround, 1);
    // Lets the change notifications for these writes settle before the test starts counting
    // anything.
    SimWaitForNotifications();
  }
  void TearDown() override {
    // Unregisters before the window is destroyed, so no registration outlives the window it would
    // post to.
    TZ(UnregisterAudioDeviceCallbackFunction)();
    SimDestroyForeignWindow(program);
    SimHidRemoveAllControllers();
    TamzorTest::TearDown();
  }
  // Whether a change of the endpoint's equaliser reaches the program's window.
  bool ChangeIsPosted() {
    // Drains messages that are already queued, so only the change made next can make the result
    // true.
    SimTakePostedMessages(program);
    SetFx(PKEY_Eq_Bands3to6, 0x14141414);
    SimWaitForNotifications();
    return !SimTakePostedMessages(program).empty();
  }

  HWND program = nullptr;
};

// One row per export except the registration. Each argument record and buffer is a function
// static, so lambdas that capture nothing can still reach it, and its contents persist across
// rows.
std::vector<tExportRow> ExportRows() {
  static tEQFeatures eq;
  static _KexaVelkor velkor;
  static _KexaBassEnhance bass;
  static _KexaVoiceClarity voice;
  static _KexaBrivoTyvorn tyvorn;
  static WCHAR name[32];
  static UINT a, b;
  // Produces two rows with the same name: the getter, which reads into the shared a, then the
  // setter, which writes 7. Both answer FALSE on failure.
  auto korvath = [](const char* pszName, auto get, auto set) {
    return std::vector<tExportRow>{
        {pszName, FALSE, [get](IMMDevice* d) { return static_cast<UINT>(get(d, &a)); }},
        {pszName, FALSE, [set](IMMDevice* d) { return static_cast<UINT>(set(d, 7)); }},
    };
  };
  std::vector<tExportRow> rows = {
      {"IsGlobalEnhancementEnable", TRUE, [](IMMDevice* d) { return UINT(TZ(IsGlobalEnhancementEnable)(d)); }},
      {"IsAPOFirstTimeStart", TRUE, [](IMMDevice* d) { return UINT(TZ(IsAPOFirstTimeStart)(d)); }},
      {"IsKexaBrivoFirstTimeStart", TRUE, [](IMMDevice* d) { return UINT(TZ(IsKexaBrivoFirstTimeStart)(d)); }},
      {"IsSupportedZarvoEqualizer", FALSE, [](IMMDevice*) { return UINT(TZ(IsSupportedZarvoEqualizer)(kVendor, kProduct)); }},
      {"GetZarvoEqualizerCount", kNoFailure, [](IMMDevice*) { return TZ(GetZarvoEqualizerCount)(); }},
      {"GetZarvoEqualizerRange", kNoFailure, [](IMMDevice*) { return UINT(TZ(GetZarvoEqualizerRange)(&a, &b)); }},
      {"GetZarvoEqualizerName", kNoFailure, [](IMMDevice*) { return UINT(TZ(GetZarvoEqualizerName)(5, name, 32)); }},
      {"GetZarvoEqualizer", FALSE, [](IMMDevice* d) { return UINT(TZ(GetZarvoEqualizer)(d, &eq, &a)); }},
      {"IsZarvoEqualizerEnable", FALSE, [](IMMDevice* d) { return UINT(TZ(IsZarvoEqualizerEnable)(d)); }},
      {"IsSupportedZarvoEnvironment", FALSE, [](IMMDevice*) { return UINT(TZ(IsSupportedZarvoEnvironment)(kVendor, kProduct)); }},
      {"GetZarvoEnviromentCount", kNoFailure, [](IMMDevice*) { return TZ(GetZarvoEnviromentCount)(); }},
      {"GetZarvoEnviromentName", kNoFailure, [](IMMDevice*) { return UINT(TZ(GetZarvoEnviromentName)(7, name, 32)); }},
      {"IsZarvoEnviromentEnable", FALSE, [](IMMDevice* d) { return UINT(TZ(IsZarvoEnviromentEnable)(d)); }},
      {"GetZarvoEnviromentIndex", kNotFound, [](IMMDevice* d) { return TZ(GetZarvoEnviromentIndex)(d); }},
      {"IsSupportedKexaVelkor", FALSE, [](IMMDevice*) { return UINT(TZ(IsSupportedKexaVelkor)(kVendor, kProduct)); }},
      {"IsKexaVelkorEnable", FALSE, [](IMMDevice* d) { return UINT(TZ(IsKexaVelkorEnable)(d)); }},
      {"GetKexaVelkorConfig", FALSE, [](IMMDevice* d) { return UINT(TZ(GetKexaVelkorConfig)(d, &velkor)); }},
      {"GetKexaBassEnhanceConfig", FALSE, [](IMMDevice* d) { return UINT(TZ(GetKexaBassEnhanceConfig)(d, &bass)); }},
      {"GetKexaVoiceClarityConfig", FALSE, [](IMMDevice* d) { return UINT(TZ(GetKexaVoiceClarityConfig)(d, &voice)); }},
      {"IsKexaSupportCurrentSampleRate", FALSE, [](IMMDevice* d) { return UINT(TZ(IsKexaSupportCurrentSampleRate)(d)); }},
      {"IsSupportedKexaBrivo", FALSE, [](IMMDevice*) { return UINT(TZ(IsSupportedKexaBrivo)(kVendor, kProduct)); }},
      {"IsKexaBrivoTyvornEnable", FALSE, [](IMMDevice* d) { return UINT(TZ(IsKexaBrivoTyvornEnable)(d)); }},
      {"GetKexaBrivoTyvornConfig", FALSE, [](IMMDevice* d) { return UINT(TZ(GetKexaBrivoTyvornConfig)(d, &tyvorn)); }},
      {"IsSupportedKexaKorvath", FALSE, [](IMMDevice*) { return UINT(TZ(IsSupportedKexaKorvath)(kVendor, kProduct)); }},
      // The writers, after every reader has seen the settings above.
      {"EnableGlobalEnhancement", FALSE, [](IMMDevice* d) { return UINT(TZ(EnableGlobalEnhancement)(d, FALSE)); }},
      {"SetAPOFirstTimeReset", FALSE, [](IMMDevice* d) { return UINT(TZ(SetAPOFirstTimeReset)(d)); }},
      {"SetKexaBrivoFirstTimeReset", FALSE, [](IMMDevice* d) { return UINT(TZ(SetKexaBrivoFirstTimeReset)(d)); }},
      {"SetZarvoEqualizer", FALSE, [](IMMDevice* d) { return UINT(TZ(SetZarvoEqualizer)(d, &eq)); }},
      {"EnableZarvoEqualizer", FALSE, [](IMMDevice* d) { return UINT(TZ(EnableZarvoEqualizer)(d, TRUE)); }},
      {"SetZarvoEqualizerIndex", FALSE, [](IMMDevice* d) { return UINT(TZ(SetZarvoEqualizerIndex)(d, TRUE, 5)); }},
      {"EnableZarvoEnviroment", FALSE, [](IMMDevice* d) { return UINT(TZ(EnableZarvoEnviroment)(d, TRUE)); }},
      {"SetZarvoEnviromentIndex", FALSE, [](IMMDevice* d) { return UINT(TZ(SetZarvoEnviromentIndex)(d, TRUE, 3)); }},
      {"SetKexaVelkorConfig", FALSE, [](IMMDevice* d) { return UINT(TZ(SetKexaVelkorConfig)(d, &velkor)); }},
      {"SetKexaBassEnhanceConfig", FALSE, [](IMMDevice* d) { return UINT(TZ(SetKexaBassEnhanceConfig)(d, &bass)); }},
      {"SetKexaVoiceClarityConfig", FALSE, [](IMMDevice* d) { return UINT(TZ(SetKexaVoiceClarityConfig)(d, &voice)); }},
      {"SetKexaBrivoTyvornConfig", FALSE, [](IMMDevice* d) { return UINT(TZ(SetKexaBrivoTyvornConfig)(d, &tyvorn)); }},
      {"SetCurrentSampleRateToKexaSupported", FALSE,
       [](IMMDevice* d) { return UINT(TZ(SetCurrentSampleRateToKexaSupported)(d)); }},
      // Unregistering has no result; it must simply come back.
      {"UnregisterAudioDeviceCallbackFunction", kNoFailure, [](IMMDevice*) {
         TZ(UnregisterAudioDeviceCallbackFunction)();
         return UINT(0);
       }},
  };
// Pastes the pair's name into both exports. For example, KORVATH(BoostGain) adds rows named
// KorvathBoostGain for GetKexaKorvathBoostGain and SetKexaKorvathBoostGain.
#define KORVATH(name) \
  for (auto& row : korvath("Korvath" #name, TZ(GetKexaKorvath##name), TZ(SetKexaKorvath##name))) rows.push_back(row);
  KORVATH(BoostEnable)
  KORVATH(BoostGain)
  KORVATH(S2Enable)
  KORVATH(S2Mode)
  KORVATH(S2MixLFE)
  KORVATH(S2ContentMode)
  KORVATH(BassEnable)
  KORVATH(BassGain)
  KORVATH(VoiceEnable)
  KORVATH(VoiceGain)
#undef KORVATH
  return rows;
}

TEST_F(TamzorAllocationTest, EveryExportAnswersWithItsFailureValue) {
  const std::vector<tExportRow> rows = ExportRows();
  // The 59 exports: the rows above, the registration below.
  ASSERT_EQ(rows.size() + 1, 59u);
  size_t nRuns = 0, nEscapes = 0;
  for (const tExportRow& row : rows) {
    SCOPED_TRACE(row.pszName);
    UINT normal = 0;
    // Index -1 fails no allocation. This run records the answer given with memory and counts how
    // many allocations the call makes.
    const tArmedCall counted = CallArmed(row.pszName, -1, [&] { normal = row.call(Endpoint()); });
    // A call that escapes the frame even with memory fails the test outright, because there would
    // be nothing valid to compare against.
    ASSERT_FALSE(counted.Escaped());
    // Each run fails exactly one allocation, numbered from 0 up to the count the unfailed call
    // made.
    for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
      UINT answer = 0;
      const tArmedCall run = CallArmed(row.pszName, static_cast<int64_t>(n), [&] { answer = row.call(Endpoint()); });
      ++nRuns;
      // Runs that escape the frame are counted and their answers are not compared.
      if (run.Escaped()) {
        ++nEscapes;
        continue;
      }
      // kNoFailure rows must answer exactly as they did with memory. The others may also give
      // their failure value; for example, GetZarvoEnviromentIndex may answer 0xFFFFFFFF.
      EXPECT_TRUE(answer == normal || (row.failure != kNoFailure && answer == row.failure))
          << "allocation " << n << " answered " << answer << ", with memory " << normal;
    }
  }
  std::printf("exports: %zu runs, %zu escapes\n", nRuns, nEscapes);
}

// Fails each allocation of the registration in turn. A FALSE answer must leave no client with the
// enumerator and no posting to the window, and registering again afterwards must work.
TEST_F(TamzorAllocationTest, AFailedRegistrationLeavesNothingRegistered) {
  // The client count before any registration. Every unregistered state must return to it.
  const size_t nClients = SimNotificationClientCount();
  BOOL registered = FALSE;
  const tArmedCall counted = CallArmed("RegisterAudioDeviceCallbackFunction", -1, [&] {
    registered = TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint);
  });
  ASSERT_FALSE(counted.Escaped());
  // The counting registration must succeed, and it is undone at once so that each run starts
  // unregistered.
  ASSERT_TRUE(registered);
  TZ(UnregisterAudioDeviceCallbackFunction)();
  size_t nRuns = 0, nEscapes = 0, nFailed = 0;
  for (uint64_t n = 0; n < counted.armed.nCounted; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    registered = FALSE;
    const tArmedCall run = CallArmed("RegisterAudioDeviceCallbackFunction", static_cast<int64_t>(n), [&] {
      registered = TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint);
    });
    ++nRuns;
    if (run.Escaped()) {
      ++nEscapes;
      // An escaped call may still have registered part of itself, so it is unregistered before the
      // next run.
      TZ(UnregisterAudioDeviceCallbackFunction)();
      continue;
    }
    // Only a FALSE answer is checked for leftovers. A TRUE answer goes straight to the success
    // checks below.
    if (!registered) {
      ++nFailed;
      EXPECT_EQ(SimNotificationClientCount(), nClients) << "a client left with the enumerator";
      EXPECT_FALSE(ChangeIsPosted()) << "a failed registration reports changes";
      // With memory again, the same registration works.
      ASSERT_TRUE(TZ(RegisterAudioDeviceCallbackFunction)(program, kTamzorEndpoint));
    }
    // Whether registration succeeded on the first call or on the retry, a change must now reach
    // the window. After unregistering, both the client count and the silence must come back.
    EXPECT_TRUE(ChangeIsPosted());
    TZ(UnregisterAudioDeviceCallbackFunction)();
    EXPECT_EQ(SimNotificationClientCount(), nClients);
    EXPECT_FALSE(ChangeIsPosted());
  }
  // At least one failed allocation must really have made the registration answer FALSE, otherwise
  // the leftover checks never ran.
  EXPECT_GT(nFailed, 0u);
  std::printf("registration: %zu runs, %zu escapes, %zu failed registrations\n", nRuns, nEscapes, nFailed);
}

}  // namespace
