// The coherent-acoustics encoder's stages and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "apo/sysfx/dsp/ca/ca_allocation.h"
#include "apo/sysfx/dsp/ca/ca_encoder.h"
#include "apo/sysfx/dsp/ca/ca_filter_bank.h"
#include "apo/sysfx/dsp/ca/ca_levels.h"
#include "apo/sysfx/dsp/ca/ca_pack.h"
#include "apo/sysfx/dsp/ca/ca_prediction.h"
#include "apo/sysfx/dsp/ca/ca_tables.h"
#include "testing/heap_counter.h"

namespace sysfx {
namespace {

// A triangle wave of period 20 with an apex at sample 5.
double TriangleAt(int n, double amplitude) {
  const double p = ((n + 5) % 20) / 20.0;
  return amplitude * (p < 0.5 ? 4 * p - 1 : 3 - 4 * p);
}

// The same with its upper half at half the height.
double LopsidedTriangleAt(int n, double amplitude) {
  const double x = TriangleAt(n, amplitude);
  return x > 0.0 ? x / 2 : x;
}

// Six planes of one frame and an encoder with its frame buffer.
struct tCaStream {
  std::unique_ptr<tCaEncoder> encoder = std::make_unique<tCaEncoder>();
  std::vector<float> planes = std::vector<float>(kCaPlanes * kCaFrameSamples, 0.0f);
  std::vector<uint16_t> frame = std::vector<uint16_t>(kCaBufferWords);
  const float* pointers[kCaPlanes];
  long position = 0;
  tCaStream() {
    for (int p = 0; p < kCaPlanes; ++p) pointers[p] = &planes[p * kCaFrameSamples];
  }
  template <typename F>
  int Encode(F&& fill) {
    for (int p = 0; p < kCaPlanes; ++p) {
      for (size_t i = 0; i < kCaFrameSamples; ++i) planes[p * kCaFrameSamples + i] = fill(position + static_cast<long>(i), p);
    }
    position += kCaFrameSamples;
    PrepareCaFrameBuffer(frame.data());
    AnalyzeCaSubbands(kCaFullChannels, pointers, encoder.get());
    return EncodeCaFrame(pointers, encoder.get(), frame.data());
  }
};

TEST(CaFilterBank, AToneLandsInItsSubband) {
  for (int k : {0, 3, 10, 17, 25, 31}) {
    tCaStream s;
    const double freq = (k + 0.5) * 750.0;
    for (int f = 0; f < 3; ++f) s.Encode([&](long n, int) { return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * freq * n / 48000.0)); });
    double own = 0.0, rest = 0.0;
    for (int sb = 0; sb < kCaSubbands; ++sb) {
      for (double x : s.encoder->aaafSubband[1][sb]) (sb == k ? own : rest) += x * x;
    }
    EXPECT_GT(10 * std::log10(own / rest), 60.0) << "subband " << k;
  }
}

TEST(CaFilterBank, CosineTransformIsTheDefinition) {
  double in[32], out[32];
  for (int i = 0; i < 32; ++i) in[i] = std::sin(1.7 * i) + 0.1 * i;
  CaCosineTransform32(in, out);
  for (int k = 0; k < 32; ++k) {
    double sum = 0.0;
    for (int i = 0; i < 32; ++i) sum += in[i] * std::cos((2 * k + 1) * (2 * i + 1) * std::numbers::pi / 128);
    EXPECT_NEAR(out[k], sum / 4, 1e-12);
  }
}

TEST(CaEncoder, SilenceFillsTheAllocationWithRandomVectorIndices) {
  tCaStream s;
  std::vector<uint16_t> previous;
  for (int f = 0; f < 2; ++f) {
    const int bits = s.Encode([](long, int) { return 0.0f; });
    EXPECT_LE(bits, kCaFrameBits);
    EXPECT_GT(bits, kCaFrameBits - 32);
    for (int ch = 0; ch < kCaFullChannels; ++ch) {
      for (int sb = 0; sb < kCaSubbands; ++sb) {
        const tCaSubband& sub = s.encoder->aaSubband[ch][sb];
        ASSERT_EQ(sub.anScale[0], 0);
        ASSERT_FALSE(sub.bTransient);
        ASSERT_FALSE(sub.bPredicted);
      }
    }
    EXPECT_NE(s.frame, previous);  // the random vector indices differ from frame to frame
    previous = s.frame;
  }
}

TEST(CaEncoder, NonFiniteSamplesCountAsZeroAndNothingOverflows) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto tone = [](long n, int p) { return 0.3f * static_cast<float>(std::sin(0.02 * (p + 1) * n)); };
  tCaStream a, b, c;
  for (int f = 0; f < 3; ++f) {
    a.Encode([&](long n, int p) { return n % 101 == 7 ? (p % 2 ? nan : -inf) : tone(n, p); });
    b.Encode([&](long n, int p) { return n % 101 == 7 ? 0.0f : tone(n, p); });
    EXPECT_EQ(a.frame, b.frame) << f;
    EXPECT_LE(c.Encode([&](long n, int p) { return n < 700 ? std::numeric_limits<float>::max() : tone(n, p); }),
              kCaFrameBits);
  }
}

TEST(CaEncoder, FramesNeverPassTheirSizeEvenWithForcedSyncWords) {
  tCaStream s;
  std::mt19937 rng(9);
  std::normal_distribution<float> noise;
  for (int f = 0; f < 120; ++f) {
    const float level = std::vector<float>{0.0f, 1e-4f, 0.05f, 0.7f, 4.0f}[f % 5];
    const int bits = s.Encode([&](long n, int p) {
      if (f % 7 == 3) return n % 512 < 3 ? 1.0f : 0.0f;  // clicks
      return level * noise(rng) + (p == 0 ? 0.2f * static_cast<float>(std::sin(0.01 * n)) : 0.0f);
    });
    ASSERT_LE(bits, kCaFrameBits) << f;
    for (size_t byte = kCaFrameBytes; byte < 2 * kCaBufferWords; ++byte) {
      ASSERT_EQ((s.frame[byte / 2] >> (byte % 2 ? 0 : 8)) & 0xFF, 0) << f;
    }
    // Put the sync word into the LFE codes at a 16-bit boundary and pack this frame again.
    int transient = 0, predicted = 0;
    for (auto& channel : s.encoder->aaSubband) {
      for (int sb = 0; sb < kCaCodedSubbands; ++sb) transient += channel[sb].bTransient, predicted += channel[sb].bPredicted;
    }
    const int lfeStart = 336 + 5 + 160 + 12 * predicted + 5 * 150 + 2 * 150 + 7 * (150 + transient + 10) + 100;
    const int shift = (16 - lfeStart % 16) % 16;
    const uint64_t pattern = uint64_t{0x7FFE8001} << (32 - shift);
    for (int i = 0; i < kCaLfeSamples; ++i) s.encoder->abLfeCode[i] = static_cast<uint8_t>(pattern >> (56 - 8 * i));
    std::vector<uint16_t> frame(kCaBufferWords);
    PrepareCaFrameBuffer(frame.data());
    const uint16_t vq[kCaFullChannels][2] = {};
    const int repacked = PackCaFrameWithoutSyncWord(frame.data(), s.encoder.get(), vq);
    ASSERT_LE(repacked, kCaFrameBits) << f;
    ASSERT_EQ(repacked, bits + 7) << f;
    ASSERT_LT(FindCaSyncWord(frame.data(), repacked), 0) << f;
  }
}

TEST(CaAllocation, AStepPastTheTopStopsAt26AndLeavesTheSubband) {
  auto e = std::make_unique<tCaEncoder>();
  e->aaSubband[0][10].fMeasure = 1e30;
  AllocateCaBits(e.get());
  EXPECT_EQ(e->aaSubband[0][10].nAbits, 26);
  EXPECT_GE(e->aaSubband[0][0].nAbits, 9);
  EXPECT_EQ(CaAllocationCost(26), 368);
  EXPECT_LE(CountCaFrameBits(*e), kCaFrameBits - 7);
}

TEST(CaLevels, TransientsAndScaleIndices) {
  double quiet[16], onset[16], silent[16] = {};
  for (int i = 0; i < 16; ++i) quiet[i] = 1000.0, onset[i] = i < 8 ? 10.0 : 1000.0;
  tCaSubband s;
  DecideCaTransient(onset, 5, &s);
  EXPECT_TRUE(s.bTransient);
  EXPECT_DOUBLE_EQ(s.afLevel[1], 1000.0);
  DecideCaTransient(onset, 30, &s);  // the vector bands never are
  EXPECT_FALSE(s.bTransient);
  DecideCaTransient(quiet, 5, &s);
  EXPECT_FALSE(s.bTransient);
  DecideCaTransient(silent, 5, &s);  // nor is silence
  EXPECT_FALSE(s.bTransient);
  EXPECT_EQ(CaScaleIndex(0.0), 0);
  EXPECT_EQ(CaScaleIndex(1e12), 124);
  for (double level : {1.0, 3.7, 1000.0, 123456.0, 8e6}) {
    const int j = CaScaleIndex(level);
    if (j < 124) {
      EXPECT_GE((CA_SCALE_FACTOR[j] + CA_SCALE_FACTOR[j + 1]) / 2.0, level);
    }
    if (j > 0) {
      EXPECT_LT((CA_SCALE_FACTOR[j - 1] + CA_SCALE_FACTOR[j]) / 2.0, level);
    }
  }
}

TEST(CaPrediction, LevinsonAndCodebook) {
  double zeros[20] = {}, nans[20], ar[20];
  double a[4];
  std::fill(nans, nans + 20, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(SolveCaPredictor(zeros, a));
  EXPECT_FALSE(SolveCaPredictor(nans, a));
  // A decaying resonance: x[n] = 1.6 x[n-1] - 0.8 x[n-2].
  ar[0] = 1000.0, ar[1] = 1500.0;
  for (int n = 2; n < 20; ++n) ar[n] = 1.6 * ar[n - 1] - 0.8 * ar[n - 2];
  ASSERT_TRUE(SolveCaPredictor(ar, a));
  // The normal equations R a = r of the same autocorrelation, solved by elimination.
  double r[5], m[4][5];
  for (int lag = 0; lag < 5; ++lag) {
    r[lag] = 0.0;
    for (int n = lag; n < 20; ++n) r[lag] += ar[n] * ar[n - lag];
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[i][j] = r[std::abs(i - j)];
    m[i][4] = r[i + 1];
  }
  for (int i = 0; i < 4; ++i) {
    for (int k = i + 1; k < 4; ++k) {
      const double f = m[k][i] / m[i][i];
      for (int j = i; j < 5; ++j) m[k][j] -= f * m[i][j];
    }
  }
  double solved[4];
  for (int i = 3; i >= 0; --i) {
    double sum = m[i][4];
    for (int j = i + 1; j < 4; ++j) sum -= m[i][j] * solved[j];
    solved[i] = sum / m[i][i];
  }
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], solved[k], 1e-9) << k;
  // The search returns an entry of the group whose mean is nearest, and the nearest within it.
  const int32_t target[4] = {10465, -2174, -1230, -993};
  EXPECT_EQ(SearchCaCodebook(target), 9);
  tCaSubband s = {};
  s.fMeasure = 1e6;
  DecideCaPrediction(ar, &s);
  EXPECT_TRUE(s.bPredicted);
  EXPECT_LT(s.fMeasure, 1e6 / 2.8284271);
}

// Decoders part beyond 24 bits (one saturates, another keeps values whole), so a sequence that
// reaches past them, in the history, the frame or the prediction, must go without prediction.
TEST(CaPrediction, NothingBeyondTwentyFourBitsIsPredicted) {
  double resonance[20];  // decays from its start: the largest value is history
  resonance[0] = 1000.0, resonance[1] = 1500.0;
  for (int n = 2; n < 20; ++n) resonance[n] = 1.6 * resonance[n - 1] - 0.8 * resonance[n - 2];
  const double largest = *std::max_element(resonance, resonance + 20);
  const struct {
    const char* name;
    double (*value)(const double* resonance, double largest, int n);
    bool bPredicted;
  } cases[] = {
      {"resonance just inside", [](const double* r, double m, int n) { return r[n] * 8388000.0 / m; }, true},
      {"history beyond", [](const double* r, double m, int n) { return r[n] * 8388608.5 / m; }, false},
      {"growing, just inside", [](const double* r, double m, int n) { return r[19 - n] * 8388000.0 / m; }, true},
      {"frame beyond", [](const double* r, double m, int n) { return r[19 - n] * 8388608.5 / m; }, false},
      // A triangle's apex: the predictor runs on along the slope, past the sample.
      {"triangle at half scale", [](const double*, double, int n) { return TriangleAt(n, 4.15e6); }, true},
      {"prediction beyond", [](const double*, double, int n) { return TriangleAt(n, 8.3e6); }, false},
      // The same below zero, where 24 bits reach one further: -8388608 is inside.
      {"negative resonance just inside", [](const double* r, double m, int n) { return r[n] * -8388000.0 / m; }, true},
      {"history at the lower limit", [](const double* r, double m, int n) { return r[n] * -8388608.0 / m; }, true},
      {"history below", [](const double* r, double m, int n) { return r[n] * -8388608.5 / m; }, false},
      {"negative, growing, just inside", [](const double* r, double m, int n) { return r[19 - n] * -8388000.0 / m; },
       true},
      {"frame at the lower limit", [](const double* r, double m, int n) { return r[19 - n] * -8388608.0 / m; }, true},
      {"frame below", [](const double* r, double m, int n) { return r[19 - n] * -8388608.5 / m; }, false},
      // The triangle runs past both limits at once; this one only past the lower.
      {"lopsided triangle at half scale", [](const double*, double, int n) { return LopsidedTriangleAt(n, 4.15e6); },
       true},
      {"prediction below", [](const double*, double, int n) { return LopsidedTriangleAt(n, 8.3e6); }, false},
  };
  for (const auto& c : cases) {
    double x[20];
    for (int n = 0; n < 20; ++n) x[n] = c.value(resonance, largest, n);
    tCaSubband s = {};
    DecideCaTransient(x + 4, 3, &s);
    ASSERT_FALSE(s.bTransient) << c.name;
    DecideCaPrediction(x, &s);
    EXPECT_EQ(s.bPredicted, c.bPredicted) << c.name;
  }
  // The premise of the two "prediction" cases: their samples stay inside while the chosen row
  // predicts past them, the triangle's beyond 24 bits, the lopsided one's below them only.
  auto predictions = [](double (*shape)(int, double)) {
    double x[20], a[4], lowest = 0.0, highest = 0.0;
    for (int n = 0; n < 20; ++n) x[n] = shape(n, 8.3e6);
    EXPECT_TRUE(SolveCaPredictor(x, a));
    int32_t q13[4];
    for (int k = 0; k < 4; ++k) q13[k] = static_cast<int32_t>(std::floor(a[k] * 8192.0));
    const int16_t* row = CA_PREDICTION_CODEBOOK[SearchCaCodebook(q13)];
    for (int n = 4; n < 20; ++n) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += row[k] * x[n - 1 - k];
      lowest = std::min(lowest, sum / 8192.0);
      highest = std::max(highest, sum / 8192.0);
    }
    return std::pair{lowest, highest};
  };
  const auto [triangleLowest, triangleHighest] = predictions(TriangleAt);
  EXPECT_GT(std::max(-triangleLowest, triangleHighest), 8388608.0);
  const auto [lopsidedLowest, lopsidedHighest] = predictions(LopsidedTriangleAt);
  EXPECT_LT(lopsidedLowest, -8388609.0);
  EXPECT_LT(lopsidedHighest, 8388607.0);
}

// A predicted subband whose closed loop leaves 24 bits is coded again without prediction: scaled
// to its own level, every reconstruction within half a step of its sample, as every decoder
// rebuilds it.
TEST(CaQuantize, APredictedSubbandLeavingTwentyFourBitsIsCodedPlainly) {
  const struct {
    const char* name;
    double history[4];      // the last four reconstructions of the previous frame, oldest first
    double first, slope;    // the frame's samples first + slope x n
    int16_t coeff[4];       // Q13
    uint8_t nAbits;
    double fResidualLevel;  // the level the allocation saw
    bool bPredicted;
  } cases[] = {
      // x^[n] = x[n-1]: residuals of 1000 in a fine step.
      {"inside", {1.000e6, 1.001e6, 1.002e6, 1.003e6}, 1.004e6, 1000.0, {8192, 0, 0, 0}, 10, 1000.0, true},
      // x^[n] = 2 x[n-1] - x[n-2] runs on past the limit from the history's slope.
      {"prediction beyond", {8.0e6, 8.1e6, 8.2e6, 8.3e6}, 8.35e6, 0.0, {16384, -8192, 0, 0}, 10, 1e5, false},
      // From -8.3e6 to +8.3e6: prediction and sum inside, the residual not.
      {"residual beyond", {-8.3e6, -8.3e6, -8.3e6, -8.3e6}, 8.3e6, 0.0, {8192, 0, 0, 0}, 26, 8.3e6, false},
      // Samples inside, but in a step of 1656 the last one's sum rounds past the limit: no
      // prediction follows in this frame to show it.
      {"reconstruction beyond", {8387500.0, 8387500.0, 8387500.0, 8387500.0}, 8387500.0, 57.0, {8192, 0, 0, 0}, 1,
       1000.0, false},
      // The same below zero.
      {"prediction below", {-8.0e6, -8.1e6, -8.2e6, -8.3e6}, -8.35e6, 0.0, {16384, -8192, 0, 0}, 10, 1e5, false},
      {"negative residual beyond", {8.3e6, 8.3e6, 8.3e6, 8.3e6}, -8.3e6, 0.0, {8192, 0, 0, 0}, 26, 8.3e6, false},
      {"reconstruction below", {-8387500.0, -8387500.0, -8387500.0, -8387500.0}, -8387500.0, -57.0, {8192, 0, 0, 0}, 1,
       1000.0, false},
      // In steps of 0.5 (the smallest scale factor at 5 bits) at the lower limit: -8388608 is
      // inside, one step below it is not.
      {"reconstruction at the lower limit", {-8388608.0, -8388608.0, -8388608.0, -8388608.0}, -8388608.0, 0.0,
       {8192, 0, 0, 0}, 5, 1.0, true},
      {"reconstruction a step below", {-8388608.0, -8388608.0, -8388608.0, -8388608.0}, -8388608.5, 0.0,
       {8192, 0, 0, 0}, 5, 1.0, false},
  };
  for (const auto& c : cases) {
    auto e = std::make_unique<tCaEncoder>();
    constexpr int ch = 2, sb = 4;
    tCaSubband& s = e->aaSubband[ch][sb];
    double* in = e->aaafSubband[ch][sb];
    double* rec = e->aaafReconstructed[ch][sb];
    for (int n = 0; n < kCaSubbandSamples; ++n) in[n] = c.first + c.slope * n;
    std::copy(c.history, c.history + 4, rec);
    s.bPredicted = true;
    std::copy(c.coeff, c.coeff + 4, s.aiCoeff);
    s.nAbits = c.nAbits;
    s.anScale[0] = CaScaleIndex(c.fResidualLevel);
    QuantizeCaSubbands(e.get());
    EXPECT_EQ(s.bPredicted, c.bPredicted) << c.name;
    if (c.bPredicted) {
      for (int n = 0; n < kCaSubbandSamples; ++n) EXPECT_NEAR(rec[4 + n], in[n], 500.0) << c.name << " " << n;
      continue;
    }
    double power = 0.0;
    for (int n = 0; n < kCaSubbandSamples; ++n) power += in[n] * in[n];
    EXPECT_EQ(s.anScale[0], CaScaleIndex(std::sqrt(power / kCaSubbandSamples))) << c.name;
    EXPECT_EQ(s.nAbits, c.nAbits) << c.name;
    const double step = CA_STEP_SIZE[c.nAbits] * static_cast<double>(CA_SCALE_FACTOR[s.anScale[0]]) / 4194304.0;
    for (int n = 0; n < kCaSubbandSamples; ++n) {
      EXPECT_LE(std::fabs(rec[4 + n] - in[n]), step / 2) << c.name << " " << n;
      EXPECT_NEAR(rec[4 + n] / step, std::round(rec[4 + n] / step), 1e-6) << c.name << " " << n;
    }
  }
}

TEST(CaEncoder, NoAllocationWhileEncoding) {
  tCaStream s;
  auto tone = [](long n, int p) { return 0.3f * static_cast<float>(std::sin(0.02 * (p + 1) * n)); };
  s.Encode(tone);
  const uint64_t before = HeapAllocationCount();
  for (int f = 0; f < 3; ++f) s.Encode(tone);
  EXPECT_EQ(HeapAllocationCount(), before);
}

}  // namespace
}  // namespace sysfx
