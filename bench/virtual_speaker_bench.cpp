// One 512-frame block of the virtual speaker (five inputs through their heads and the shared
// tail, the DH1 preset at 48000 Hz) beside a peer: the same scheme (rotated 512-point complex
// transforms, two head partitions per input and ear, twelve tail partitions on their bins) with
// FFTW's transforms. Prints the time per block, the real-time factor and our time over the peer's.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker.h"
#include "bench/ratio_reporter.h"

namespace {

using namespace sysfx;
// The block length comes from the speaker's header; the peer's rotation table and its skip message
// take it to be 512.
constexpr int N = kVsBlockFrames;
// 512 / 48000 s is about 10.67 ms, the time one block may take to keep up with real time.
constexpr double kBlockSeconds = N / 48000.0;
typedef std::complex<float> cf;

// acc += x h, in plain arithmetic (std::complex's product checks for NaN).
inline void MultiplyAccumulate(cf& acc, const cf& x, const cf& h) {
  // Written out as (a + bi)(c + di) = (ac - bd) + (ad + bc)i, added to acc.
  acc = cf(acc.real() + x.real() * h.real() - x.imag() * h.imag(), acc.imag() + x.real() * h.imag() + x.imag() * h.real());
}

std::vector<float> Input() {
  std::vector<float> in(N * kVsInputs);
  uint32_t seed = 1;
  for (float& x : in) {
    seed = seed * 1664525u + 1013904223u;
    // The signed state over 2^32 gives values in [-0.5, 0.5).
    x = static_cast<int32_t>(seed) / 4294967296.0f;
  }
  return in;
}

void BM_VirtualSpeaker(benchmark::State& state) {
  auto speaker = std::make_unique<tVirtualSpeaker>();
  const tVirtualSpeakerConfig config = {1, 48000, 1};
  if (!InitVirtualSpeaker(speaker.get(), &config)) {
    state.SkipWithError("presets did not load");
    return;
  }
  const std::vector<float> in = Input();
  std::vector<float> out(2 * N);
  for (auto _ : state) {
    ProcessVirtualSpeaker(speaker.get(), in.data(), out.data());
    benchmark::ClobberMemory();
  }
  // kIsRate divides by the elapsed time, so the counter is seconds of audio per second of
  // processing, the real-time factor.
  state.counters["realtime_x"] = benchmark::Counter(kBlockSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VirtualSpeaker);

void BM_FftwVirtualSpeakerPeer(benchmark::State& state) {
  // How many bins each tail partition uses from each end of the spectrum: 256 + 256 covers all 512
  // for partition 0, falling to 59 at each end for partition 11.
  static const int kBins[kVsTailPartitions] = {256, 238, 220, 202, 184, 166, 148, 131, 113, 95, 77, 59};
  fftwf_complex* buffer = fftwf_alloc_complex(N);
  // FFTW_MEASURE times candidate algorithms while planning and overwrites the buffer; this happens
  // before timing starts. The plan is in place on buffer.
  fftwf_plan plan = fftwf_plan_dft_1d(N, buffer, buffer, FFTW_FORWARD, FFTW_MEASURE);
  if (plan == nullptr) {
    fftwf_free(buffer);
    state.SkipWithError("FFTW did not plan the 512-point complex transform");
    return;
  }
  // fftwf_complex is float[2], laid out like std::complex<float>, so z reads and writes FFTW's
  // buffer.
  cf* z = reinterpret_cast<cf*>(buffer);
  // Constant filter spectra: four per input (two partitions for each ear) and one per ear and tail
  // partition.
  std::vector<cf> head(kVsInputs * 4 * N, cf(0.001f, 0.002f)), tail(2 * kVsTailPartitions * N, cf(0.001f, -0.001f));
  std::vector<cf> ring(kVsInputs * 2 * N), sendRing(kVsTailPartitions * N), acc(2 * N), send(N);
  std::vector<float> previous(kVsInputs * N), rotation(N + 1), out(2 * N);
  // sin(pi n / 1024) / sqrt(2) for n = 0..512, rising from 0 to 1/sqrt(2); rotation[N - n]
  // supplies the matching cosine.
  for (int n = 0; n <= N; ++n) rotation[n] = static_cast<float>(std::sin(M_PI * n / 1024.0) / std::sqrt(2.0));
  const std::vector<float> in = Input();
  int position = 0, tailPosition = 0;
  for (auto _ : state) {
    // position alternates between 0 and 1, choosing which of each input's two ring slots takes
    // this block's spectrum; the other holds the previous block's.
    position ^= 1;
    std::fill(acc.begin(), acc.end(), cf());
    std::fill(send.begin(), send.end(), cf());
    for (int k = 0; k < kVsInputs; ++k) {
      for (int n = 0; n < N; ++n) {
        const float cur = in[n * kVsInputs + k];
        const float a = previous[k * N + n], c = rotation[N - n], si = rotation[n];
        // Pairs each sample of the previous block with the current one, rotated by the window's
        // angle, into one complex input.
        z[n] = cf(a * c - cur * si, a * si + cur * c);
        previous[k * N + n] = cur;
      }
      fftwf_execute(plan);
      cf* slot = &ring[(k * 2 + position) * N];
      const cf* other = &ring[(k * 2 + (position ^ 1)) * N];
      const cf* h = &head[k * 4 * N];
      for (int n = 0; n < N; ++n) {
        // Before being overwritten, the slot holds the spectrum from two blocks ago, which has
        // left the head and is summed into the tail's send.
        send[n] += slot[n];
        slot[n] = z[n];
        MultiplyAccumulate(acc[n], z[n], h[n]);
        MultiplyAccumulate(acc[n], other[n], h[N + n]);
        MultiplyAccumulate(acc[N + n], z[n], h[2 * N + n]);
        MultiplyAccumulate(acc[N + n], other[n], h[3 * N + n]);
      }
    }
    // Steps backwards modulo the partition count, so (tailPosition + p) % kVsTailPartitions
    // reaches the send from p blocks ago.
    tailPosition = tailPosition == 0 ? kVsTailPartitions - 1 : tailPosition - 1;
    std::copy(send.begin(), send.end(), &sendRing[tailPosition * N]);
    for (int p = 0; p < kVsTailPartitions; ++p) {
      const cf* x = &sendRing[((tailPosition + p) % kVsTailPartitions) * N];
      for (int ear = 0; ear < 2; ++ear) {
        const cf* h = &tail[(ear * kVsTailPartitions + p) * N];
        for (int n = 0; n < kBins[p]; ++n) MultiplyAccumulate(acc[ear * N + n], x[n], h[n]);
        for (int n = N - kBins[p]; n < N; ++n) MultiplyAccumulate(acc[ear * N + n], x[n], h[n]);
      }
    }
    for (int ear = 0; ear < 2; ++ear) {
      // Transforming the conjugate forwards gives the conjugate of an unscaled inverse transform,
      // so the one forward plan serves both directions.
      for (int n = 0; n < N; ++n) z[n] = std::conj(acc[ear * N + n]);
      fftwf_execute(plan);
      // Undoes the rotation with the window and writes the ear into its interleaved stereo slot.
      for (int n = 0; n < N; ++n) out[2 * n + ear] = -(z[n].imag() * rotation[N - n] + z[n].real() * rotation[n]);
    }
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(buffer);
}
BENCHMARK(BM_FftwVirtualSpeakerPeer);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_VirtualSpeaker");
  if (ours > 0) {
    // Micros prints a dash and Ratio a "missing" note when the FFTW peer has no time.
    std::printf("\nOne 512-frame virtual-speaker block (real time: %.0f us): %.1f us, %.0f x real time\n"
                "  the same scheme on FFTW: %s   our time over it: %s\n",
                kBlockSeconds * 1e6, ours / 1e3, kBlockSeconds * 1e9 / ours,
                reporter.Micros("BM_FftwVirtualSpeakerPeer").c_str(),
                reporter.Ratio("BM_VirtualSpeaker", "BM_FftwVirtualSpeakerPeer").c_str());
  }
  benchmark::Shutdown();
  return 0;
}
