// Each system-effects block on a 480-frame stereo float buffer (10 ms at 48000 Hz; filter blocks
// with twelve sections), beside the peer: a plain direct-form I loop running twelve biquads on
// both channels of the same buffer, compiled here. The ratios use the medians of several runs.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apo/sysfx/dsp/biquad_cascade.h"
#include "apo/sysfx/dsp/dynamics.h"
#include "apo/sysfx/dsp/float_eq.h"
#include "apo/sysfx/dsp/fold_down.h"
#include "apo/sysfx/dsp/high_pass.h"
#include "apo/sysfx/dsp/reverb_block.h"
#include "apo/sysfx/dsp/speaker_eq.h"
#include "bench/ratio_reporter.h"
#include "platform/base/sim.h"

using namespace sysfx;

namespace {

// 480 frames is 10 ms at 48000 Hz; each iteration processes one such buffer.
constexpr uint32_t kFrames = 480;
constexpr int kSections = 12;

// A 32-bit linear congruential step from the fixed seed 7, so every benchmark gets the same noise;
// the signed state over 2^31 lies in [-1, 1), scaled to [-0.3, 0.3).
std::vector<float> Noise(size_t n) {
  std::vector<float> v(n);
  uint32_t seed = 7;
  for (float& f : v) {
    seed = seed * 1664525u + 1013904223u;
    f = 0.3f * static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
  }
  return v;
}

// Twelve stable sections: peaks spread over the band, as b0 b1 b2 a1 a2.
void Sections(double out[kSections][5]) {
  for (int i = 0; i < kSections; ++i) {
    // Centre frequency 100 (i+1)^2 Hz: 100 Hz for section 0, 400 Hz for section 1, 14400 Hz for
    // section 11, all below 24000 Hz; poles at radius 0.95 keep each section stable.
    const double w = 2 * M_PI * (100.0 * (i + 1) * (i + 1)) / 48000, r = 0.95;
    // The zeros sit at the same angle but radius 0.9 r (b2 = (0.9 r)^2 = 0.731), inside the poles,
    // which gives a peak near w.
    out[i][0] = 1.0, out[i][1] = -2 * r * std::cos(w) * 0.9, out[i][2] = r * r * 0.81;
    out[i][3] = -2 * r * std::cos(w), out[i][4] = r * r;
  }
}

// Runs fn on a fresh copy of the noise each iteration, so no block settles into silence.
template <class Fn>
void Run(benchmark::State& state, WORD channels, Fn&& fn) {
  // The noise is made once, outside the timed loop.
  const std::vector<float> source = Noise(kFrames * channels);
  std::vector<float> x(source.size());
  for (auto _ : state) {
    // Every contender pays for this copy of 4-byte floats alike, since it falls inside the timed
    // loop.
    std::memcpy(x.data(), source.data(), x.size() * 4);
    fn(x.data());
    benchmark::ClobberMemory();
  }
}

void BM_Peer(benchmark::State& state) {
  double c[kSections][5];
  Sections(c);
  // Per channel and section: s[0] and s[1] hold the last two inputs, s[2] and s[3] the last two
  // outputs.
  float z[2][kSections][4] = {};
  Run(state, 2, [&](float* x) {
    for (int ch = 0; ch < 2; ++ch) {
      for (uint32_t n = 0; n < kFrames; ++n) {
        float v = x[2 * n + ch];
        for (int i = 0; i < kSections; ++i) {
          float* s = z[ch][i];
          const float y = static_cast<float>(c[i][0] * v + c[i][1] * s[0] + c[i][2] * s[1] - c[i][3] * s[2] -
                                             c[i][4] * s[3]);
          // Shifts both delay lines; the output then feeds the next section.
          s[1] = s[0], s[0] = v, s[3] = s[2], s[2] = y;
          v = y;
        }
        x[2 * n + ch] = v;
      }
    }
  });
}
BENCHMARK(BM_Peer);

void BM_SpeakerEq(benchmark::State& state) {
  auto banks = std::make_unique<tSpeakerEqBank[]>(2);
  tSpeakerEqTable t{};
  for (int k = 0; k < kSections; ++k) t.aItems[k] = {1, k % 3, 100 * (k + 1), 50 * (k + 1), k % 3 == 0 ? 6 : 0};
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
  for (int i = 0; i < 2; ++i) {
    ResetSpeakerEqBank(&banks[i]);
    SetSpeakerEqBankFormat(&banks[i], &f);
    LoadSpeakerEqBank(&banks[i], &t);
  }
  Run(state, 2, [&](float* x) {
    // The two banks each take one channel, starting at x and x + 1 of the interleaved buffer;
    // kFrames * 8 equals the buffer's byte size, 480 frames of two 4-byte floats = 3840.
    ProcessSpeakerEqBank(&banks[0], x, kFrames * 8);
    ProcessSpeakerEqBank(&banks[1], x + 1, kFrames * 8);
  });
}
BENCHMARK(BM_SpeakerEq);

void BM_HighPass(benchmark::State& state) {
  tFirstOrderHighPass pair[2] = {};
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
  InitFirstOrderHighPass(&pair[0], &f);
  InitFirstOrderHighPass(&pair[1], &f);
  SetHighPassCutoff(pair, 120);
  Run(state, 2, [&](float* x) {
    ProcessFirstOrderHighPass(&pair[0], x, kFrames * 8);
    ProcessFirstOrderHighPass(&pair[1], x + 1, kFrames * 8);
  });
}
BENCHMARK(BM_HighPass);

void BM_BiquadCascade(benchmark::State& state) {
  tBiquadCascade pair[2] = {};
  pair[0].wfx = pair[1].wfx = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
  tBiquadCoefficients c{};
  c.nSections = kSections;
  // Both channels get the same twelve sections as the peer, so the arithmetic compared is alike.
  Sections(c.aadCoef[0]);
  Sections(c.aadCoef[1]);
  LoadBiquadCascades(pair, &c);
  Run(state, 2, [&](float* x) {
    ProcessBiquadCascade(&pair[0], x, kFrames * 8);
    ProcessBiquadCascade(&pair[1], x + 1, kFrames * 8);
  });
}
BENCHMARK(BM_BiquadCascade);

void BM_FloatEq(benchmark::State& state) {
  const int32_t gains[10] = {3, -2, 5, 0, 1, -6, 4, 2, 0, 6};
  tGraphicEqState eq;
  GraphicEqInit(&eq, gains, 2, 48000.0f);
  // Unlike the blocks above, this call takes a frame count, not kFrames * 8.
  Run(state, 2, [&](float* x) { GraphicEqProcess(&eq, x, kFrames); });
  // Released only after Run has returned, so every timed iteration uses the initialised state.
  GraphicEqRelease(&eq);
}
BENCHMARK(BM_FloatEq);

void BM_Reverb(benchmark::State& state) {
  auto s = std::make_unique<sorvik::tReverbState>();
  auto stage = std::make_unique<sorvik::CRoomReverb>();
  tSysFxEnvironment env = DefaultSysFxEnvironment();
  env.bEnable = 1;
  SetReverbEnvironment(s.get(), env, 48000.0f);
  AttachReverb(stage.get(), SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32), s.get());
  // Input and output are the same buffer, so the reverb runs in place.
  Run(state, 2, [&](float* x) { PushReverb(stage.get(), x, x, kFrames * 8); });
}
BENCHMARK(BM_Reverb);

void BM_Dynamics(benchmark::State& state) {
  tDynamics d;
  InitDynamicsDefaults(&d);
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
  SetDynamicsFormat(&d, &f);
  Run(state, 2, [&](float* x) { ProcessDynamics(&d, x, x, kFrames * 8); });
}
BENCHMARK(BM_Dynamics);

void BM_CaptureFilter(benchmark::State& state) {
  float l[2] = {}, r[2] = {};
  // l and r start zeroed and carry the filter's state from one iteration to the next.
  Run(state, 2, [&](float* x) { ApplyCaptureStereoFilter(x, x, kFrames, 2, l, r); });
}
BENCHMARK(BM_CaptureFilter);

void BM_FoldDown(benchmark::State& state) {
  std::vector<float> out(2 * kFrames);
  // Run fills six interleaved channels here; the fold-down writes two channels to a separate
  // buffer, leaving x as it was.
  Run(state, 6, [&](float* x) { FoldDownToStereo(nullptr, x, out.data(), 6, 2, kFrames); });
}
BENCHMARK(BM_FoldDown);

}  // namespace

int main(int argc, char** argv) {
  CRatioReporter reporter;
  // Nine repetitions each, so Time returns medians.
  RunBenchmarksForMedians(argc, argv, 9, &reporter);
  const double peer = reporter.Time("BM_Peer");
  std::printf("\n%u stereo frames, median ns per buffer; the peer (twelve direct-form biquads) takes %.0f ns:\n",
              kFrames, peer);
  for (const char* name : {"BM_SpeakerEq", "BM_HighPass", "BM_BiquadCascade", "BM_FloatEq", "BM_Reverb",
                           "BM_Dynamics", "BM_CaptureFilter", "BM_FoldDown"}) {
    const double ours = reporter.Time(name);
    // name + 3 drops the "BM_" prefix; Ratio prints a "missing" note instead of a number when the
    // peer has no time.
    if (ours > 0) std::printf("  %-18s %8.0f ns  over the peer: %s\n", name + 3, ours, reporter.Ratio(name, "BM_Peer").c_str());
  }
  benchmark::Shutdown();
  return 0;
}
