#include "driver/render_path.h"
#include "platform/base/sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "driver/parameter_store.h"
#include "effect_keys/effect_keys.h"
#include "testing/presets.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sim.h"

namespace {

typedef std::map<const PROPERTYKEY*, DWORD> tSettings;

WAVEFORMATEX Format(WORD tag, WORD bits, WORD channels) {
  return SimWaveFormat(tag, channels, bits);
}

// A render pin creation: the engine, every effect key (its driver default unless set), the post stages.
std::unique_ptr<CRenderPath> CreatePin(const WAVEFORMATEX& client, const tSettings& settings) {
  auto path = std::make_unique<CRenderPath>();
  EXPECT_TRUE(path->InitEngine(&client));
  for (const PROPERTYKEY* key : PIN_CREATE_EFFECT_KEYS) {
    auto it = settings.find(key);
    path->ApplyParam(*key, it != settings.end() ? it->second : FindEffectKey(*key)->dwDriverDefault);
  }
  WAVEFORMATEX down = client;
  down.nChannels = 2;
  down.nBlockAlign = static_cast<WORD>(2 * client.wBitsPerSample / 8);
  down.nAvgBytesPerSec = down.nBlockAlign * down.nSamplesPerSec;
  path->PreparePostStages(&down);
  return path;
}

// Music-like 16-bit content well inside full scale, so no stage clips.
std::vector<int16_t> Content(size_t frames, int channels) {
  std::vector<int16_t> v(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      double t = static_cast<double>(i) / 48000.0;
      v[i * channels + c] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (220.0 + 110 * c) * t) +
                                                 3000 * std::sin(2 * M_PI * 5000.0 * t + c));
    }
  }
  return v;
}

const uint32_t kRequests[] = {441, 480, 512, 1024, 333, 960, 97, 2048, 480, 1};

// The stream in uneven requests; returns the stereo output.
template <class T>
std::vector<T> Render(CRenderPath& path, std::vector<T> stream, int channels) {
  std::vector<T> out;
  const size_t frames = stream.size() / channels;
  for (size_t at = 0, r = 0; at < frames; ++r) {
    size_t n = std::min<size_t>(kRequests[r % 10], frames - at);
    T* data = stream.data() + at * channels;
    uint32_t cb = path.ProcessWriteData(data, static_cast<uint32_t>(n * channels * sizeof(T)));
    EXPECT_EQ(cb, n * 2 * sizeof(T));
    out.insert(out.end(), data, data + n * 2);
    at += n;
  }
  return out;
}

// Output frame k of `later` is frame k - delay of `earlier`, within `tolerance`.
template <class T>
void ExpectDelayed(const std::vector<T>& later, const std::vector<T>& earlier, size_t delay, int tolerance) {
  ASSERT_EQ(later.size(), earlier.size());
  for (size_t i = 0; i < 2 * delay; ++i) ASSERT_EQ(later[i], 0) << i;
  for (size_t i = 2 * delay; i < later.size(); ++i) {
    ASSERT_LE(std::abs(later[i] - earlier[i - 2 * delay]), tolerance) << "sample " << i;
  }
}

constexpr DWORD kEqFlatOn = 0x80141414;
constexpr DWORD kEnvOn = 0x80000000;

// A 16-bit level field as the driver's reverb takes it: field x 32769 x 2^-30 (exact in double),
// rounded once to float.
float DriverLevel(int32_t field) { return static_cast<float>(field * 32769.0 / 1073741824.0); }

}  // namespace

TEST(RenderPath, EachSettingActsOnTheEnginesOutput) {
  const WAVEFORMATEX client = Format(WAVE_FORMAT_PCM, 16, 6);
  const std::vector<int16_t> stream = Content(48000, 6);
  const std::vector<int16_t> engineOnly = Render(*CreatePin(client, {}), stream, 6);

  // The flat equaliser delays by 16 frames.
  ExpectDelayed(Render(*CreatePin(client, {{&PKEY_Eq_Bands0to2, kEqFlatOn}}), stream, 6), engineOnly, 16, 0);
  // Dry-only reverb adds its 10 ms block and, through its float round trip, at most one step.
  ExpectDelayed(Render(*CreatePin(client, {{&PKEY_Env_EnableVolume, kEnvOn}, {&PKEY_Env_DryWet, 0x7FFF0000}}),
                       stream, 6),
                engineOnly, 480, 1);
  // Enabled with every value 0, or with values but not enabled, the reverb does not run at all.
  EXPECT_EQ(Render(*CreatePin(client, {{&PKEY_Env_EnableVolume, kEnvOn}}), stream, 6), engineOnly);
  EXPECT_EQ(Render(*CreatePin(client, {{&PKEY_Env_EnableVolume, 0x00000FFF}, {&PKEY_Env_DryWet, 0x7FFF7FFF}}),
                   stream, 6),
            engineOnly);
  // A band boost changes the sound; the same bands with the equaliser off do not.
  EXPECT_NE(Render(*CreatePin(client, {{&PKEY_Eq_Bands7to9, 0x00282828}, {&PKEY_Eq_Bands0to2, kEqFlatOn}}), stream, 6),
            Render(*CreatePin(client, {{&PKEY_Eq_Bands0to2, kEqFlatOn}}), stream, 6));
  EXPECT_EQ(Render(*CreatePin(client, {{&PKEY_Eq_Bands7to9, 0x00282828}}), stream, 6), engineOnly);
}

TEST(RenderPath, KeysBecomeEqualiserAndReverbParameters) {
  CRenderPath path;
  // The reverb starts at "Club", switched off.
  const tEnvironmentPreset& club = ENVIRONMENT_PRESETS[1];
  EXPECT_EQ(path.reverbState.bEnable, 0);
  EXPECT_EQ(path.reverbState.fWet, DriverLevel(club.sWet));
  EXPECT_EQ(path.reverbState.fDry, DriverLevel(club.sDry));
  EXPECT_EQ(path.reverbState.fDamp, DriverLevel(club.sDamp));
  EXPECT_EQ(path.reverbState.fRoomSize, DriverLevel(club.sRoomSize));
  EXPECT_EQ(path.reverbState.fGain, DriverLevel(club.sAGain));

  EXPECT_TRUE(path.ApplyParam(PKEY_Eq_Bands0to2, 0x80002814));
  EXPECT_TRUE(path.ApplyParam(PKEY_Eq_Bands3to6, 0x15141312));
  EXPECT_TRUE(path.ApplyParam(PKEY_Eq_Bands7to9, 0xFF0000FF));  // byte 3 is not a band
  const int32_t gains[10] = {0, 20, -20, -2, -1, 0, 1, 235, -20, -20};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(path.eqParams.iGainDB[i], gains[i]) << i;
  EXPECT_EQ(path.eqParams.bEnable, 1);

  path.reverbState.bChanged = 0;
  EXPECT_TRUE(path.ApplyParam(PKEY_Env_EnableVolume, 0x00000FFF));
  EXPECT_EQ(path.reverbState.bEnable, 0);
  EXPECT_EQ(path.reverbState.bChanged, 1);
  // Each half of a key is its own field: dry and room size high, wet, damping and gain low.
  EXPECT_TRUE(path.ApplyParam(PKEY_Env_DryWet, 0x7FFF0000));
  EXPECT_EQ(path.reverbState.fDry, 1.0f);
  EXPECT_EQ(path.reverbState.fWet, 0.0f);
  EXPECT_TRUE(path.ApplyParam(PKEY_Env_RoomDamp, 0x00014000));
  EXPECT_EQ(path.reverbState.fRoomSize, 3.05185094e-05f);  // 32769 x 2^-30
  EXPECT_EQ(path.reverbState.fDamp, 0.500015259f);         // 32769 x 2^-16, exact
  EXPECT_TRUE(path.ApplyParam(PKEY_Env_DelayGain, 0x12340100));
  EXPECT_EQ(path.reverbState.fGain, 0.00781273842f);       // 32769 x 2^-22, exact
  // 513 x 32769 x 2^-30 = 0.0156559953..., which rounds down; 513 / 32767 rounds up.
  EXPECT_TRUE(path.ApplyParam(PKEY_Env_DelayGain, 0x00000201));
  EXPECT_EQ(path.reverbState.fGain, 0.0156559944f);
  EXPECT_TRUE(path.ApplyParam(PKEY_Env_EnableVolume, 0x80000000));
  EXPECT_EQ(path.reverbState.bEnable, 1);

  EXPECT_FALSE(path.ApplyParam(PKEY_Headphone_Reserved0, 5));
  EXPECT_FALSE(path.ApplyParam(PKEY_Headphone_ActiveStreams, 1));
}

TEST(RenderPath, SwitchingTheReverbOnMidStreamAddsItsBlock) {
  const WAVEFORMATEX client = Format(WAVE_FORMAT_PCM, 16, 2);
  std::vector<int16_t> stream = Content(9600, 2);
  std::vector<int16_t> engineOnly = Render(*CreatePin(client, {}), stream, 2);
  auto path = CreatePin(client, {{&PKEY_Env_DryWet, 0x7FFF0000}});
  std::vector<int16_t> first(stream.begin(), stream.begin() + 2 * 4800);
  std::vector<int16_t> out = Render(*path, first, 2);
  path->ApplyParam(PKEY_Env_EnableVolume, kEnvOn);
  std::vector<int16_t> second(stream.begin() + 2 * 4800, stream.end());
  std::vector<int16_t> later = Render(*path, second, 2);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], engineOnly[i]);
  for (size_t i = 0; i < 2 * 480; ++i) ASSERT_EQ(later[i], 0);
  for (size_t i = 2 * 480; i < later.size(); ++i) ASSERT_LE(std::abs(later[i] - engineOnly[2 * 4800 + i - 2 * 480]), 1);
}

TEST(RenderPath, AFloatStreamSkipsTheEqualiser) {
  const WAVEFORMATEX client = Format(WAVE_FORMAT_IEEE_FLOAT, 32, 2);
  std::vector<float> stream(2 * 9600);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = 0.3f * static_cast<float>(std::sin(0.01 * i));
  auto eq = CreatePin(client, {{&PKEY_Eq_Bands0to2, 0x80282828}});
  EXPECT_FALSE(eq->IsEqualizerUsable());
  EXPECT_EQ(Render(*eq, stream, 2), Render(*CreatePin(client, {}), stream, 2));
  // The reverb runs on float as well.
  std::vector<float> reverb = Render(*CreatePin(client, {{&PKEY_Env_EnableVolume, kEnvOn}, {&PKEY_Env_DryWet, 0x7FFF0000}}),
                                     stream, 2);
  std::vector<float> plain = Render(*CreatePin(client, {}), stream, 2);
  for (size_t i = 2 * 480; i < reverb.size(); ++i) ASSERT_NEAR(reverb[i], plain[i - 2 * 480], 1e-6);
}

TEST(RenderPath, WithoutAnEqualiserStateTheStreamStillRuns) {
  const ULONG stateTag = MakePoolTag("QeRZ");
  SimPoolFailAllocations(stateTag, 0, 1);
  const WAVEFORMATEX client = Format(WAVE_FORMAT_PCM, 16, 2);
  auto path = CreatePin(client, {{&PKEY_Eq_Bands0to2, kEqFlatOn}});
  SimPoolFailAllocations(0, 0, 0);
  EXPECT_EQ(path->pEqState, nullptr);
  EXPECT_FALSE(path->IsEqualizerUsable());
  std::vector<int16_t> stream = Content(4800, 2);
  EXPECT_EQ(Render(*path, stream, 2), Render(*CreatePin(client, {}), stream, 2));
}

TEST(RenderPath, RequestsAllocateNothing) {
  const WAVEFORMATEX client = Format(WAVE_FORMAT_PCM, 16, 6);
  auto path = CreatePin(client, {{&PKEY_Eq_Bands0to2, kEqFlatOn}, {&PKEY_Env_EnableVolume, kEnvOn},
                                 {&PKEY_Env_DryWet, 0x3A983A98}, {&PKEY_Env_RoomDamp, 0x6CCB2CCC},
                                 {&PKEY_Env_DelayGain, 0x00005998}});
  std::vector<int16_t> stream = Content(48000, 6);
  const tSimPoolCounts before = SimPoolCounts(0);
  Render(*path, stream, 6);
  // Setting changes while streaming: an equaliser redesign, rebuilt reverb lines.
  path->ApplyParam(PKEY_Eq_Bands7to9, 0x00282828);
  path->ApplyParam(PKEY_Env_RoomDamp, 0x40002000);
  Render(*path, stream, 6);
  EXPECT_EQ(SimPoolCounts(0).nAllocations, before.nAllocations);
}
