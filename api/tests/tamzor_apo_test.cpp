// The headphone processing object in the simulated audio engine follows what the exports write:
// its output is the one it gives for the same values written into the store directly.
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include <string>
#include <vector>

#include "api/tests/tamzor_fixture.h"
#include "apo/headphone/kexa_ht_apo_ids.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/sim.h"
#include "platform/registry/sim.h"

namespace {

class TamzorApoTest : public TamzorTest, public testing::WithParamInterface<DWORD> {
 protected:
  void SetUp() override {
    // Fyndel's live-instance section, apart from other tests' processes; it lives as long as this
    // process, as the loaded module's mapping of it does.
    static const bool bScoped = [] {
      SimSetSharedSectionScope(("tamzor-test-" + std::to_string(getpid())).c_str());
      SimRemoveSharedSection("Fyndel", "sharedOb");
      std::atexit([] { SimRemoveSharedSection("Fyndel", "sharedOb"); });
      return true;
    }();
    (void)bScoped;
    SimRegistryReset();
    Load(6, GetParam());
    ASSERT_EQ(SimRegisterServer(u"Fyndel.dll"), S_OK);
  }

  // One second of stereo through the object; the settings change after the first 200 ms.
  std::vector<float> Render(void (*change)(TamzorApoTest*)) {
    for (const PROPERTYKEY* key : {&PKEY_Headphone_Surround, &PKEY_Headphone_SurroundOption, &PKEY_Headphone_Upmix,
                                   &PKEY_Headphone_BassEnhance}) {
      SetFx(*key, 0);
    }
    SimWaitForNotifications();
    CSimAudioEngine engine;
    EXPECT_EQ(engine.Create(CLSID_KexaHTAPOLFX, kTamzorEndpoint), S_OK);
    EXPECT_EQ(engine.Lock(2, 2, 48000), S_OK);
    const size_t frames = engine.FramesPerBuffer();
    std::vector<float> input(frames * 2 * 100), output(input.size());
    for (size_t i = 0; i < input.size(); ++i) input[i] = 0.25f * static_cast<float>(std::sin(0.01 * i * (1 + i % 2)));
    engine.Process(input.data(), output.data(), 20);
    if (change != nullptr) change(this);
    SimWaitForNotifications();
    engine.Process(input.data() + frames * 2 * 20, output.data() + frames * 2 * 20, 80);
    engine.Unlock();
    engine.Release();
    return output;
  }
};

TEST_P(TamzorApoTest, TheHeadphoneObjectFollowsTheWrites) {
  std::vector<float> throughExports = Render([](TamzorApoTest* t) {
    _KexaVelkor velkor{1, 1, 0};
    _KexaBassEnhance bass{1, 4};
    EXPECT_TRUE(TZ(SetKexaVelkorConfig)(t->Endpoint(), &velkor));
    EXPECT_TRUE(TZ(SetKexaBassEnhanceConfig)(t->Endpoint(), &bass));
  });
  std::vector<float> direct = Render([](TamzorApoTest* t) {
    t->SetFx(PKEY_Headphone_Surround, 1);
    t->SetFx(PKEY_Headphone_SurroundOption, 0);
    t->SetFx(PKEY_Headphone_Upmix, 0x0101);
    t->SetFx(PKEY_Headphone_BassEnhance, 0x0401);
  });
  std::vector<float> unchanged = Render(nullptr);
  EXPECT_TRUE(throughExports == direct);
  EXPECT_FALSE(throughExports == unchanged);
}

INSTANTIATE_TEST_SUITE_P(Versions, TamzorApoTest, testing::Values(0u, 1u),
                         [](const testing::TestParamInfo<DWORD>& info) { return "Windows6_" + std::to_string(info.param); });

}  // namespace
