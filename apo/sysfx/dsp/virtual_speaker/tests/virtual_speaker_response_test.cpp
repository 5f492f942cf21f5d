// The engine's responses against direct convolution and against the headphone virtualiser's
// filters.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "apo/sysfx/dsp/virtual_speaker/tests/preset_builder.h"
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker.h"

using namespace sysfx;

namespace {

// These sizes assume 512-frame blocks equal to the 512-tap partitions. A head filter is then 1024
// taps and the tail 12 partitions of 512, so the tail's output begins 1024 samples after its
// input.
constexpr int N = kVsBlockFrames;
constexpr int kHeadTaps = 2 * kVsPartitionTaps;
constexpr int kTailTaps = kVsTailPartitions * kVsPartitionTaps;

// The engine is initialised with the default configuration and the blob is then applied over it.
// EXPECT rather than ASSERT lets the speaker be returned even when loading fails.
std::unique_ptr<tVirtualSpeaker> SpeakerWith(const uint8_t* blob, size_t size) {
  auto speaker = std::make_unique<tVirtualSpeaker>();
  const tVirtualSpeakerConfig config = {0, 48000, 1};
  EXPECT_TRUE(InitVirtualSpeaker(speaker.get(), &config));
  EXPECT_TRUE(ApplyVirtualSpeakerPreset(&speaker->engine, blob, size));
  return speaker;
}

// Stereo output of `blocks` blocks of the given 5-channel input (missing frames silent).
std::vector<float> Render(tVirtualSpeaker* speaker, std::vector<float> input, int blocks) {
  // The input is taken by value and padded with zeros, so a single-block impulse can be rendered
  // for many blocks without changing the caller's vector.
  input.resize(static_cast<size_t>(blocks) * N * kVsInputs, 0.0f);
  std::vector<float> output(static_cast<size_t>(blocks) * N * 2);
  for (int b = 0; b < blocks; ++b) ProcessVirtualSpeaker(speaker, &input[b * N * kVsInputs], &output[b * N * 2]);
  return output;
}

// Frame 0 of an interleaved block holds channel k at index k, so this is a unit impulse on that
// one input at sample 0.
std::vector<float> Impulse(int input) {
  std::vector<float> in(N * kVsInputs, 0.0f);
  in[input] = 1.0f;
  return in;
}

TEST(VirtualSpeakerResponse, BlockConvolutionEqualsDirectConvolution) {
  // Every filter full of noise, every tail partition on all bins.
  std::mt19937 rng(11);
  // Coded values span the 20-bit signed range and are scaled by 2^-19, matching the builder's
  // default maximum width of 20 and scale exponent of 20.
  std::uniform_int_distribution<int> value(-(1 << 19), (1 << 19) - 1);
  // Send gains are in units of 1/16384, so 16384 is unity, as the division below shows.
  std::uniform_int_distribution<int> send(-16384, 16384);
  tTestPreset p;
  for (int16_t& g : p.aiSendGain) g = static_cast<int16_t>(send(rng));
  std::vector<std::vector<double>> head(kVsInputs * kVsEars, std::vector<double>(kHeadTaps));
  std::vector<std::vector<double>> tail(kVsEars, std::vector<double>(kTailTaps));
  // The coded values decay as exp(-(tap index)/decay); at index 3000 with decay 3000 they are
  // scaled by 1/e. Each call appends one partition to the stream. The call order below (both ears'
  // tails first, then two head partitions per input and ear) is therefore the order the parser
  // reads them in.
  auto partition = [&](std::vector<double>& taps, int first, double decay) {
    std::vector<int64_t> coded(kVsPartitionTaps);
    for (int i = 0; i < kVsPartitionTaps; ++i) {
      coded[i] = static_cast<int64_t>(value(rng) * std::exp(-(first + i) / decay));
      taps[first + i] = std::ldexp(static_cast<double>(coded[i]), -19);
    }
    p.partitions.push_back(coded);
  };
  for (int ear = 0; ear < kVsEars; ++ear) {
    for (int part = 0; part < kVsTailPartitions; ++part) partition(tail[ear], part * N, 3000.0);
  }
  for (int k = 0; k < kVsInputs; ++k) {
    for (int ear = 0; ear < kVsEars; ++ear) {
      // Head filters are indexed as input * 2 + ear, the same indexing the reference convolution
      // uses.
      for (int part = 0; part < 2; ++part) partition(head[k * 2 + ear], part * N, 400.0);
    }
  }
  const std::vector<uint8_t> blob = BuildPresetBlob(p);
  auto speaker = SpeakerWith(blob.data(), blob.size());

  constexpr int kBlocks = 16, kFrames = kBlocks * N;
  std::vector<float> in(kFrames * kVsInputs);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float& x : in) x = u(rng);
  const std::vector<float> out = Render(speaker.get(), in, kBlocks);

  // Heads from sample 0; the send mix through the tail from sample 1024.
  std::vector<double> sendMix(kFrames, 0.0);
  // The tail is fed by one mono signal: the sum of each input times its send gain.
  for (int n = 0; n < kFrames; ++n) {
    for (int k = 0; k < kVsInputs; ++k) sendMix[n] += p.aiSendGain[k] / 16384.0 * in[n * kVsInputs + k];
  }
  double peak = 0, error = 0;
  for (int ear = 0; ear < kVsEars; ++ear) {
    for (int n = 0; n < kFrames; ++n) {
      double y = 0;
      for (int k = 0; k < kVsInputs; ++k) {
        const std::vector<double>& h = head[k * 2 + ear];
        // The m <= n bound treats everything before sample 0 as silence, matching a fresh engine's
        // empty history.
        for (int m = 0; m < kHeadTaps && m <= n; ++m) y += h[m] * in[(n - m) * kVsInputs + k];
      }
      // Tail tap m meets the send mix delayed by kHeadTaps + m. For n below 1024 the loop body
      // never runs.
      for (int m = 0; m < kTailTaps && m <= n - kHeadTaps; ++m) y += tail[ear][m] * sendMix[n - kHeadTaps - m];
      peak = std::max(peak, std::abs(y));
      error = std::max(error, std::abs(y - out[2 * n + ear]));
    }
  }
  // The tolerance is relative to the reference's peak, so it allows float rounding in the engine's
  // block transforms.
  EXPECT_LE(error, 1e-5 * peak) << "peak " << peak;
}

// The tail filters of a blob, as its stream holds them: [ear][12 x 512].
std::vector<std::vector<float>> TailTaps(const tVirtualSpeakerBlob& blob, tVirtualSpeakerPreset* header) {
  // The reader's position carries from one call to the next. Reading ear by ear and partition by
  // partition follows the stream, where the tail partitions come before any head partition.
  tPresetReader reader;
  EXPECT_TRUE(ParseVirtualSpeakerPreset(&reader, blob.pData, blob.cbData, header));
  std::vector<std::vector<float>> taps(kVsEars, std::vector<float>(kTailTaps));
  for (int ear = 0; ear < kVsEars; ++ear) {
    for (int p = 0; p < kVsTailPartitions; ++p) ReadVirtualSpeakerCoefficients(&reader, header, &taps[ear][p * N]);
  }
  return taps;
}

// Power spectrum of 512 samples, zero-padded to 4096 points.
std::vector<double> PowerSpectrum(const float* x) {
  // Padding to 4096 points gives bins of 1/4096 cycle per sample. The real transform returns 2049
  // bins, from 0 up to half the rate.
  constexpr int kPoints = 4096;
  std::vector<double> in(kPoints, 0.0);
  std::vector<fftw_complex> out(kPoints / 2 + 1);
  for (int n = 0; n < N; ++n) in[n] = x[n];
  // FFTW_ESTIMATE leaves the arrays untouched while planning, so filling the input before the plan
  // is made is fine.
  fftw_plan plan = fftw_plan_dft_r2c_1d(kPoints, in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> power(out.size());
  for (size_t k = 0; k < out.size(); ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  return power;
}

// Bins are selected by the half-open range [from, to) in cycles per sample. For example, [0.004,
// 0.00504) takes bins 17 to 20.
double MeanPower(const std::vector<double>& power, double from, double to) {
  double sum = 0;
  int count = 0;
  for (size_t k = 0; k < power.size(); ++k) {
    const double f = k / 4096.0;  // cycles per sample
    if (f >= from && f < to) {
      sum += power[k];
      ++count;
    }
  }
  return sum / count;
}

// The output is rendered for 15 blocks: two of head, twelve of tail, and one spare.
TEST(VirtualSpeakerResponse, BandLimitedTailPartitionsKeepTheirBandAndAreQuietAbove) {
  // An impulse on Ls, which feeds the tail in both tables: from sample 1024 on, block p of each ear
  // is tail partition p as the engine renders it, against the same partition convolved directly.
  for (const tVirtualSpeakerBlob* blob : {&VIRTUAL_SPEAKER_SECOND_PRESETS[1], &VIRTUAL_SPEAKER_SPEAKER_MODE_PRESETS[0],
                                          &VIRTUAL_SPEAKER_SECOND_PRESETS[6]}) {
    tVirtualSpeakerPreset header;
    const std::vector<std::vector<float>> taps = TailTaps(*blob, &header);
    auto speaker = SpeakerWith(blob->pData, blob->cbData);
    const std::vector<float> out = Render(speaker.get(), Impulse(3), 2 + kVsTailPartitions + 1);
    for (int ear = 0; ear < kVsEars; ++ear) {
      for (int p = 0; p < kVsTailPartitions; ++p) {
        std::vector<float> rendered(N);
        for (int n = 0; n < N; ++n) rendered[n] = out[2 * (kHeadTaps + p * N + n) + ear];
        const std::vector<double> engine = PowerSpectrum(rendered.data());
        const std::vector<double> direct = PowerSpectrum(&taps[ear][p * N]);
        // Reached: below (2 bins - 1/2) / 1024 of the rate.
        const double edge = (2.0 * header.awTailBins[p] - 0.5) / 1024.0;
        double inBand = 0;
        // The bands step up by a ratio of 1.26 (third octaves) from 0.004 and stop before reaching
        // 80% of the edge. In each band the engine must match the direct partition within 0.2 dB.
        for (double f = 0.004; f * 1.26 < 0.8 * edge; f *= 1.26) {  // third octaves
          const double e = MeanPower(engine, f, f * 1.26), d = MeanPower(direct, f, f * 1.26);
          inBand = std::max(inBand, d);
          EXPECT_NEAR(10 * std::log10(e / d), 0.0, 0.2)
              << header.szName << " ear " << ear << " partition " << p << " at " << f << " of the rate";
        }
        // Above 1.1 times the edge, up to half the rate, the rendered block must be at least 40 dB
        // below its own in-band mean.
        if (edge < 0.45) {
          const double above = MeanPower(engine, 1.1 * edge, 0.5);
          EXPECT_LT(10 * std::log10(above / MeanPower(engine, 0.004, 0.8 * edge)), -40.0)
              << header.szName << " ear " << ear << " partition " << p;
        }
      }
    }
  }
}

// Level (dB, left over right) and arrival (samples, left minus right) of a pair of ear responses.
struct tSide {
  double levelDB;
  int arrival;
};

// The stride lets the same code read the engine's interleaved output (2) or a separate table row
// (1). The arrival of each ear is the first sample that reaches a tenth of that ear's peak. An
// all-zero ear stops at sample 0.
tSide SideOf(const float* left, const float* right, int stride, int length) {
  double energy[2] = {0, 0}, peak[2] = {0, 0};
  for (int n = 0; n < length; ++n) {
    for (int e = 0; e < 2; ++e) {
      const double x = (e == 0 ? left : right)[n * stride];
      energy[e] += x * x;
      peak[e] = std::max(peak[e], std::abs(x));
    }
  }
  int first[2] = {0, 0};
  for (int e = 0; e < 2; ++e) {
    while (std::abs((e == 0 ? left : right)[first[e] * stride]) < 0.1 * peak[e]) ++first[e];
  }
  return {10 * std::log10(energy[0] / energy[1]), first[0] - first[1]};
}

// The table holds ten 1024-tap responses, as left and right pairs per speaker in table order.
// Speaker t uses rows 2t and 2t+1.
const float kVirtualizerTaps[10][1024] = {
#include "engine/virtualizer_filter_taps.inc"
};

TEST(VirtualSpeakerResponse, EachSpeakerLandsOnItsSideAsTheVirtualizersDo) {
  // The virtualiser's table order is L, R, Ls, Rs, C; the engine's inputs are L, C, R, Ls, Rs.
  const int tableIndex[kVsInputs] = {0, 4, 1, 2, 3};
  tSide virtualizer[kVsInputs];
  for (int k = 0; k < kVsInputs; ++k) {
    const int f = 2 * tableIndex[k];
    virtualizer[k] = SideOf(kVirtualizerTaps[f], kVirtualizerTaps[f + 1], 1, 1024);
  }
  std::vector<const tVirtualSpeakerBlob*> presets;
  for (const auto& b : VIRTUAL_SPEAKER_SPEAKER_MODE_PRESETS) presets.push_back(&b);
  // Index 0 of the second table is skipped; it is the filterless stereo mix-down.
  for (int i = 1; i < kVsSecondPresets; ++i) presets.push_back(&VIRTUAL_SPEAKER_SECOND_PRESETS[i]);
  for (const tVirtualSpeakerBlob* blob : presets) {
    tPresetReader reader;
    tVirtualSpeakerPreset header;
    ParseVirtualSpeakerPreset(&reader, blob->pData, blob->cbData, &header);
    for (int k = 0; k < kVsInputs; ++k) {
      // A fresh speaker for each input keeps one impulse's history out of the next measurement.
      auto speaker = SpeakerWith(blob->pData, blob->cbData);
      // Two blocks give the first 1024 output samples. That is the head-only span, before the
      // tail's delayed output begins.
      const std::vector<float> out = Render(speaker.get(), Impulse(k), 2);
      const tSide side = SideOf(&out[0], &out[1], 2, kHeadTaps);
      const std::string what = std::string(header.szName) + " at " + std::to_string(header.iSampleRate) +
                               ", input " + std::to_string(k);
      if (k == 1) {  // the centre sits between the ears, as the virtualiser's does
        EXPECT_LT(std::abs(side.levelDB), 1.5) << what;
        EXPECT_LE(std::abs(side.arrival), 2) << what;
        EXPECT_LE(std::abs(virtualizer[k].levelDB), 1.5);
        EXPECT_LE(std::abs(virtualizer[k].arrival), 2);
        continue;
      }
      // Louder and earlier on the speaker's side, by at least 3 dB and 5 samples.
      EXPECT_GT(side.levelDB * virtualizer[k].levelDB, 0.0) << what << ": " << side.levelDB << " dB";
      EXPECT_GT(side.arrival * virtualizer[k].arrival, 0) << what << ": " << side.arrival << " samples";
      EXPECT_GT(std::abs(side.levelDB), 3.0) << what;
      EXPECT_GE(std::abs(side.arrival), 5) << what;
    }
  }
}

}  // namespace
