// The digital-output global object's APOProcess per 10 ms buffer of 7.1 onto the IEC 61937
// carrier (fold, queue, AC-3 or core encoding, bursts) beside libavcodec's encoder of the same
// format on the same audio, per the same 10 ms (its time per frame x 480 / frame length).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "apo/sysfx/sysfx_ids.h"
#include "bench/libavcodec_peer.h"
#include "bench/ratio_reporter.h"
#include "platform/audio/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"

namespace {

// Measures the digital-output object's real-time processing of one 480-frame 7.1 buffer into a
// 16-bit stereo carrier, for two carrier subtypes, and libavcodec's ac3 and dca encoders on the
// same audio. RunOurs registers the server, creates the object on a simulated endpoint and locks
// its formats, then calls APOProcess from a thread in the real-time role while walking round the
// programme. main prints each pair's time per 480 frames and their ratio, scaling the peer's
// per-frame time to 480 frames.
constexpr UINT32 kBuffer = 480;
constexpr int kProgramme = 48000;  // one second, played round
constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{bench-digital-output}";

// Interleaved 7.1 (L, R, C, LFE, Ls, Rs, back pair silent): a tone per channel and some noise.
std::vector<float> Programme() {
  // There are eight interleaved slots per frame, but the loop below fills only slots 0 to 5, so
  // the back pair stays zero.
  std::vector<float> x(static_cast<size_t>(kProgramme) * 8, 0.0f);
  uint32_t seed = 1;
  for (int i = 0; i < kProgramme; ++i) {
    for (int c = 0; c < 6; ++c) {
      // The fixed seed gives every run the same audio. The top 24 bits over 2^24 lie in [0, 1), so
      // after the shift and scale the noise stays within ±0.025.
      seed = seed * 1664525u + 1013904223u;
      const float noise = 0.05f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
      x[static_cast<size_t>(i) * 8 + c] = 0.2f * static_cast<float>(std::sin(0.03 * (c + 1) * i)) + noise;
    }
  }
  return x;
}

void RunOurs(benchmark::State& state, const GUID& subtype) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SimAddEndpoint(kEndpoint, eRender, u"Digital Output");
  if (FAILED(SimRegisterServer(u"Sorvik.dll"))) {
    state.SkipWithError("Sorvik.dll did not register");
    return;
  }
  {
    CSimAudioEngine engine;
    // The carrier starts from the float stereo format and is rewritten as 16-bit: 2 channels × 2
    // bytes gives a 4-byte block, and 48000 × 4 bytes per second.
    WAVEFORMATEXTENSIBLE carrier = CSimAudioEngine::FloatFormat(2, 48000);
    carrier.Format.wBitsPerSample = carrier.Samples.wValidBitsPerSample = 16;
    carrier.Format.nBlockAlign = 4;
    carrier.Format.nAvgBytesPerSec = 48000 * 4;
    carrier.SubFormat = subtype;
    IAudioProcessingObjectRT* rt = nullptr;
    // The || chain stops at the first failing step, and any failure skips the benchmark.
    if (FAILED(engine.Create(CLSID_ZarvoSysFxDOutGFX, kEndpoint)) ||
        FAILED(engine.LockFormats(CSimAudioEngine::FloatFormat(8, 48000), carrier, kBuffer)) ||
        FAILED(engine.Object()->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)))) {
      state.SkipWithError("the digital-output object did not lock");
      return;
    }
    const std::vector<float> programme = Programme();
    // This holds one buffer of the carrier: 480 frames × 2 sixteen-bit words.
    std::vector<uint16_t> out(kBuffer * 2);
    size_t position = 0;
    CSimThreadRole realTime(kThreadRealTime);  // this thread runs the buffers as the engine's real-time thread
    for (auto _ : state) {
      // position counts frames, and 480 divides 48000 exactly. The last buffer therefore starts at
      // frame 47520 and ends at the programme's final frame, never past it.
      APO_CONNECTION_PROPERTY in = {reinterpret_cast<UINT_PTR>(&programme[position * 8]), kBuffer, BUFFER_VALID,
                                    APO_CONNECTION_PROPERTY_SIGNATURE};
      // The output descriptor is rebuilt with zero frames and BUFFER_INVALID before every call, so
      // each iteration starts from the same state.
      APO_CONNECTION_PROPERTY o = {reinterpret_cast<UINT_PTR>(out.data()), 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY* ins[1] = {&in};
      APO_CONNECTION_PROPERTY* outs[1] = {&o};
      rt->APOProcess(1, ins, 1, outs);
      benchmark::DoNotOptimize(out.data());
      // The position wraps to 0 after 100 iterations.
      position = (position + kBuffer) % kProgramme;
    }
    rt->Release();
    engine.Unlock();
    engine.Release();
  }
  // This removes the simulated endpoint, so the other subtype's run can add it again.
  SimRemoveAllEndpoints();
  CoUninitialize();
}

void BM_DigitalOutGfxAc3(benchmark::State& state) { RunOurs(state, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL); }
BENCHMARK(BM_DigitalOutGfxAc3);
void BM_DigitalOutGfxCa(benchmark::State& state) { RunOurs(state, KSDATAFORMAT_SUBTYPE_IEC61937_DTS); }
BENCHMARK(BM_DigitalOutGfxCa);

// libavcodec's encoders on the same programme's 5.1, one frame of their own size per iteration.
void RunPeer(benchmark::State& state, const char* name, int64_t bitRate, AVSampleFormat format) {
  const std::vector<float> programme = Programme();
  RunLibavcodecEncoder(state, name, bitRate, format,
                       [&](int c, int i) { return programme[static_cast<size_t>(i % kProgramme) * 8 + c]; });
}

void BM_LibavcodecAc3Frame(benchmark::State& state) { RunPeer(state, "ac3", 640000, AV_SAMPLE_FMT_FLTP); }
BENCHMARK(BM_LibavcodecAc3Frame);
void BM_LibavcodecDcaFrame(benchmark::State& state) { RunPeer(state, "dca", 1536000, AV_SAMPLE_FMT_S32); }
BENCHMARK(BM_LibavcodecDcaFrame);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime per 10 ms buffer (480 frames of 7.1 in, the carrier out; the peer's frame time x 480 / frame),\n"
              "ratio below 1: ours faster:\n");
  const struct {
    const char* ours;
    const char* peer;
    double frameSamples;
  } pairs[] = {{"BM_DigitalOutGfxAc3", "BM_LibavcodecAc3Frame", 1536.0}, {"BM_DigitalOutGfxCa", "BM_LibavcodecDcaFrame", 512.0}};
  for (const auto& p : pairs) {
    // For AC-3 the scale is 480 / 1536 = 0.3125, so a 100 µs frame counts as 31.25 µs per buffer;
    // for the core format it is 480 / 512 = 0.9375.
    const double peerScale = kBuffer / p.frameSamples;
    std::printf("  %-20s %s   %-22s %s   ratio %s\n", p.ours, reporter.Micros(p.ours).c_str(), p.peer,
                reporter.Micros(p.peer, peerScale).c_str(), reporter.Ratio(p.ours, p.peer, peerScale).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
