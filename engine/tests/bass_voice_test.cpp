#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/bass_enhancer.h"
#include "engine/engine_level.h"
#include "engine/voice_clarity.h"

using namespace orvix;

namespace {

constexpr int N = kEngineBlockFrames;

// Deterministic noise with a strong low tone, the kind of block the stages see.
void FillSignal(float* p, uint32_t seed, float lowTone) {
  uint32_t x = seed * 2654435761u + 1;
  for (int i = 0; i < N; ++i) {
    x = x * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    p[i] = 0.2f * noise + lowTone * std::sin(2.0f * 3.14159265f * 60.0f * static_cast<float>(seed * N + i) / 48000.0f);
  }
}

float Rms(const float* p, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(p[i]) * p[i];
  return static_cast<float>(std::sqrt(sum / n));
}

struct CBass {
  float afLeft[N]{}, afRight[N]{};
  std::unique_ptr<tBassEnhancerState> s = std::make_unique<tBassEnhancerState>();

  explicit CBass(int32_t iCutoffHz = 100, float fLevel = 5.0f) {
    s->pOutLeft = afLeft;
    s->pOutRight = afRight;
    s->iCutoffHz = iCutoffHz;
    s->fLevel = fLevel;
  }
  ~CBass() { BassEnhancerRelease(s.get()); }
  bool Init() { return BassEnhancerInit(s.get()); }
  void Process() { BassEnhancerProcess(s.get()); }
  // One block of the signal numbered `block` through the stage at `level`.
  void Run(uint32_t block, float fLevel) {
    FillSignal(afLeft, block, 0.5f);
    FillSignal(afRight, block + 1000, 0.3f);
    s->fLevel = fLevel;
    Process();
  }
  // Fresh input of its own in every buffer the stage works on.
  void FillOther(uint32_t block) {
    FillSignal(afLeft, 50 + block, 0.5f);
    FillSignal(afRight, 80 + block, 0.3f);
  }
  // What the stage writes: the two ears, in place.
  std::vector<float> Output() const {
    std::vector<float> v(afLeft, afLeft + N);
    v.insert(v.end(), afRight, afRight + N);
    return v;
  }
  // What it carries from block to block besides its filters: the dry and boost delays.
  std::vector<float> Memory() const {
    std::vector<float> v(s->afDryDelayLeft, s->afDryDelayLeft + 445);
    v.insert(v.end(), s->afDryDelayRight, s->afDryDelayRight + 445);
    v.insert(v.end(), s->afBoostDelayLeft, s->afBoostDelayLeft + 105);
    v.insert(v.end(), s->afBoostDelayRight, s->afBoostDelayRight + 105);
    return v;
  }
};

enum eRight { kRightOwn, kRightLikeLeft, kRightSilent };

struct CVoice {
  float afChannel[3][N]{};  // L, R, C
  std::unique_ptr<tVoiceClarityState> s = std::make_unique<tVoiceClarityState>();

  explicit CVoice(float fLevel = 5.0f) {
    s->pLeft = afChannel[0];
    s->pRight = afChannel[1];
    s->pCentre = afChannel[2];
    s->fLevel = fLevel;
  }
  ~CVoice() { VoiceClarityRelease(s.get()); }
  bool Init() { return VoiceClarityInit(s.get()); }
  void Process() { VoiceClarityProcess(s.get()); }
  void FillOther(uint32_t block) {
    FillSignal(afChannel[0], 50 + block, 0.0f);
    FillSignal(afChannel[1], 60 + block, 0.0f);
    FillSignal(afChannel[2], 80 + block, 0.0f);
  }
  // What the stage writes: the centre.
  std::vector<float> Output() const { return std::vector<float>(afChannel[2], afChannel[2] + N); }
  // What it carries besides its filters: energies, directions and weights.
  std::vector<float> Memory() const {
    std::vector<float> v(s->afEnergy, s->afEnergy + 4);
    v.insert(v.end(), s->afBalance, s->afBalance + 4);
    v.insert(v.end(), s->afFocus, s->afFocus + 4);
    v.insert(v.end(), s->afWeight, s->afWeight + 2);
    return v;
  }
  void Run(uint32_t block, float fLevel, eRight right = kRightOwn) {
    FillSignal(afChannel[0], block, 0.0f);
    if (right == kRightOwn) {
      FillSignal(afChannel[1], block + 1000, 0.0f);
    } else if (right == kRightLikeLeft) {
      std::memcpy(afChannel[1], afChannel[0], sizeof afChannel[0]);
    } else {
      std::memset(afChannel[1], 0, sizeof afChannel[1]);
    }
    std::memset(afChannel[2], 0, sizeof afChannel[2]);
    s->fLevel = fLevel;
    Process();
  }
};

// Level 0 leaves what the stage writes as it came and freezes the stage: its memories stay as
// they were, and when the level comes back it goes on as if the stretch at level 0 had not been.
template <class Stage>
void ExpectLevelZeroPausesTheStage() {
  Stage paused, straight;
  ASSERT_TRUE(paused.Init());
  ASSERT_TRUE(straight.Init());
  paused.Run(0, 5.0f);
  straight.Run(0, 5.0f);
  const std::vector<float> saved = paused.Memory();
  for (uint32_t block = 1; block < 4; ++block) {
    paused.FillOther(block);
    const std::vector<float> in = paused.Output();
    paused.s->fLevel = 0.0f;
    paused.Process();
    EXPECT_TRUE(paused.Output() == in) << "block " << block << ": the output was changed";
  }
  EXPECT_TRUE(paused.Memory() == saved) << "the memories moved";
  paused.Run(1, 5.0f);
  straight.Run(1, 5.0f);
  EXPECT_TRUE(paused.Output() == straight.Output()) << "not resumed where it stopped";
}

TEST(BassVoice, LevelZeroPausesTheStage) {
  {
    SCOPED_TRACE("bass enhancer");
    ExpectLevelZeroPausesTheStage<CBass>();
  }
  {
    SCOPED_TRACE("voice clarity");
    ExpectLevelZeroPausesTheStage<CVoice>();
  }
}

TEST(BassVoice, GainsFollowTheLevel) {
  const struct {
    float fLevel, fBassGain, fVoiceGain;
  } cases[] = {{-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.5f, 0.15f, 0.1f},  {5.0f, 1.5f, 1.0f},
               {10.0f, 3.0f, 2.0f}, {10.5f, 3.0f, 2.0f}, {127.5f, 3.0f, 2.0f}};
  CBass bass;
  CVoice voice;
  ASSERT_TRUE(BassEnhancerInit(bass.s.get()));
  ASSERT_TRUE(VoiceClarityInit(voice.s.get()));
  for (const auto& c : cases) {
    bass.Run(0, c.fLevel);
    voice.Run(0, c.fLevel);
    EXPECT_FLOAT_EQ(bass.s->fGain, c.fBassGain) << c.fLevel;
    EXPECT_FLOAT_EQ(voice.s->fGain, c.fVoiceGain) << c.fLevel;
  }
}

TEST(BassVoice, StagesWithoutMagicStartWithLevelZero) {
  CBass bass(400, 7.0f);
  CVoice voice(7.0f);
  FillSignal(bass.afLeft, 1, 0.5f);
  FillSignal(voice.afChannel[2], 2, 0.0f);
  std::vector<float> left(bass.afLeft, bass.afLeft + N), centre(voice.afChannel[2], voice.afChannel[2] + N);
  BassEnhancerProcess(bass.s.get());
  VoiceClarityProcess(voice.s.get());
  EXPECT_EQ(bass.s->dwMagic, kBassEnhancerMagic);
  EXPECT_EQ(bass.s->fLevel.load(), 0.0f);
  EXPECT_EQ(bass.s->pActiveSet->iCutoffHz, 100);
  EXPECT_EQ(voice.s->dwMagic, kVoiceClarityMagic);
  EXPECT_EQ(voice.s->fLevel.load(), 0.0f);
  EXPECT_EQ(std::vector<float>(bass.afLeft, bass.afLeft + N), left);
  EXPECT_EQ(std::vector<float>(voice.afChannel[2], voice.afChannel[2] + N), centre);
}

TEST(BassEnhancer, CutoffChoosesItsRowAtInit) {
  const struct {
    int32_t iRequested, iRow;
  } cases[] = {{100, 100}, {150, 100}, {250, 100}, {50, 50},   {49, 50},    {-7, 50},
               {200, 200}, {300, 300}, {400, 400}, {401, 400}, {1000, 400}, {399, 100}};
  for (const auto& c : cases) {
    CBass bass(c.iRequested);
    bass.s->bHighPass = 1;
    ASSERT_TRUE(BassEnhancerInit(bass.s.get()));
    EXPECT_EQ(bass.s->pActiveSet->iCutoffHz, c.iRow) << c.iRequested;
    EXPECT_EQ(bass.s->bAppliedHighPass, 1);
  }
  // Between Inits only the level follows: a new row comes with the filters built from it.
  CBass bass(100);
  ASSERT_TRUE(BassEnhancerInit(bass.s.get()));
  bass.s->iCutoffHz = 400;
  bass.Run(0, 5.0f);
  EXPECT_EQ(bass.s->pActiveSet->iCutoffHz, 100);
  ASSERT_TRUE(BassEnhancerInit(bass.s.get()));
  EXPECT_EQ(bass.s->pActiveSet->iCutoffHz, 400);
}

// Enhancers of several engines share only constant tables: setting one up leaves the others as
// they were.
TEST(BassEnhancer, SettingUpAnotherEngineLeavesThisOneAlone) {
  CBass first(50), other(400), fresh(50);
  ASSERT_TRUE(BassEnhancerInit(first.s.get()));
  first.Run(0, 5.0f);
  ASSERT_TRUE(BassEnhancerInit(other.s.get()));
  other.Run(0, 5.0f);
  ASSERT_TRUE(BassEnhancerInit(fresh.s.get()));
  fresh.Run(0, 5.0f);
  for (uint32_t block = 1; block < 4; ++block) {
    first.Run(block, 5.0f);
    fresh.Run(block, 5.0f);
    ASSERT_EQ(0, std::memcmp(first.afLeft, fresh.afLeft, sizeof first.afLeft)) << block;
    ASSERT_EQ(0, std::memcmp(first.afRight, fresh.afRight, sizeof first.afRight)) << block;
  }
  EXPECT_EQ(first.s->pActiveSet->iCutoffHz, 50);
}

TEST(BassEnhancer, SaturationStaysWithinTheBound) {
  float samples[] = {1e30f, -1e30f, INFINITY, -INFINITY, 1e4f, -3.0f, 0.05f, -1e-3f, 0.0f};
  const int n = static_cast<int>(std::size(samples));
  BassSaturate(samples, n);
  const double bound = 0.008 * M_PI / 2;
  for (float v : samples) EXPECT_LE(std::fabs(v), bound * (1 + 1e-7)) << v;
  EXPECT_NEAR(samples[0], bound, bound * 1e-7);
  EXPECT_NEAR(samples[3], -bound, bound * 1e-7);
  EXPECT_EQ(samples[n - 1], 0.0f);
}

// The saturation is the single-precision arc tangent, within two units in the last place of the
// exact value everywhere, and its two builds agree bit for bit, tails of any length included (the
// AVX build where the processor has it).
TEST(BassEnhancer, SaturationIsTheArcTangentOnBothBuilds) {
  // Every 4099th float pattern covers every binade and both signs, specials included.
  std::vector<float> samples;
  for (uint64_t u = 0; u < (uint64_t{1} << 32); u += 4099) {
    const uint32_t bits = static_cast<uint32_t>(u);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    samples.push_back(v);
  }
  for (float v : {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 0x1p-29f, 0x1p25f, 0.4375f, 0.6875f, 1.1875f, 2.4375f}) {
    samples.push_back(v / 20.0f);
  }
  const int n = static_cast<int>(samples.size());
  const bool avx = EngineUsesAvx();
  std::vector<float> wide = samples, narrow = samples;
  if (avx) avx::BassSaturate(wide.data(), n);
  sse2::BassSaturate(narrow.data(), n);
  for (int i = 0; i < n; ++i) {
    const float x = 20.0f * samples[i];
    const double exact = static_cast<double>(0.008f) * std::atan(static_cast<double>(x));
    if (std::isnan(x)) {
      EXPECT_TRUE(std::isnan(narrow[i])) << i;
    } else {
      // The arc tangent's rounding, carried through the product, and the product's own.
      const float magnitude = std::fabs(static_cast<float>(exact));
      const double ulp = static_cast<double>(std::nextafter(magnitude, INFINITY)) - magnitude;
      EXPECT_LE(std::fabs(narrow[i] - exact), 2 * ulp) << "x = " << x;
    }
    if (avx) {
      ASSERT_EQ(0, std::memcmp(&wide[i], &narrow[i], sizeof(float))) << "x = " << x;
    }
  }
  if (!avx) GTEST_SKIP() << "the processor has no AVX: the SSE2 build alone was checked";
  for (int length = 1; length <= 17; ++length) {
    std::vector<float> whole = samples, piece = samples;
    avx::BassSaturate(whole.data(), n);
    avx::BassSaturate(piece.data(), length);
    sse2::BassSaturate(piece.data() + length, n - length);
    ASSERT_EQ(0, std::memcmp(whole.data(), piece.data(), n * sizeof(float))) << length;
  }
}

// Where the sound sits decides the weights: common to both sides the voice estimate is the sum
// of the two, from one side only it is the silent other side.
TEST(VoiceClarity, WeightsFollowWhereTheSoundSits) {
  const struct {
    const char* name;
    eRight right;
    float fBalance, fFocus, fWeightY, fWeightZ;
  } cases[] = {
      {"identical sides", kRightLikeLeft, 0.0f, 1.0f, 0.707f, 0.707f},
      {"left only", kRightSilent, 1.0f, 0.0f, 0.0f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVoice voice(5.0f);
    ASSERT_TRUE(VoiceClarityInit(voice.s.get()));
    for (uint32_t block = 0; block < 20; ++block) voice.Run(block, 5.0f, c.right);
    EXPECT_NEAR(voice.s->afBalance[0], c.fBalance, 0.01);
    EXPECT_NEAR(voice.s->afFocus[0], c.fFocus, 0.01);
    EXPECT_NEAR(voice.s->afWeight[0], c.fWeightY, 0.005);
    EXPECT_NEAR(voice.s->afWeight[1], c.fWeightZ, 0.005);
    // The centre gets gain x (wY Y + wZ Z) of the band-passed sides; Z is Y or silence here.
    const float* y = voice.s->afVoiceLeft;
    const float factor = voice.s->fGain * (c.fWeightY + (c.right == kRightLikeLeft ? c.fWeightZ : 0.0f));
    std::vector<float> residue(N);
    for (int i = 0; i < N; ++i) residue[i] = voice.afChannel[2][i] - factor * y[i];
    EXPECT_LT(Rms(residue.data(), N), 0.005f * Rms(y, N));
  }
}

TEST(VoiceClarity, SilenceDecaysTheEnergies) {
  CVoice voice(5.0f);
  ASSERT_TRUE(VoiceClarityInit(voice.s.get()));
  const float energies[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  std::memcpy(voice.s->afEnergy, energies, sizeof energies);
  VoiceClarityProcess(voice.s.get());  // the buffers are silent
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(voice.s->afEnergy[i], energies[i] * std::pow(0.95, 16), 1e-5 * energies[i]);
  for (float c : voice.afChannel[2]) ASSERT_EQ(c, 0.0f);
}


}  // namespace
