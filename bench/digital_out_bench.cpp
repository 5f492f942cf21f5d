// The digital-output global object's APOProcess per 10 ms buffer of 7.1 onto the IEC 61937
// carrier (fold, queue, AC-3 or core encoding, bursts) beside libavcodec's encoder of the same
// format on the same audio, per the same 10 ms (its time per frame x 480 / frame length).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio/sim.h"
#include "com/com.h"
#include "com/sim.h"
#include "ratio_reporter.h"
#include "sysfx_ids.h"

namespace {

constexpr UINT32 kBuffer = 480;
constexpr int kProgramme = 48000;  // one second, played round
constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{bench-digital-output}";

// Interleaved 7.1 (L, R, C, LFE, Ls, Rs, back pair silent): a tone per channel and some noise.
std::vector<float> Programme() {
  std::vector<float> x(static_cast<size_t>(kProgramme) * 8, 0.0f);
  uint32_t seed = 1;
  for (int i = 0; i < kProgramme; ++i) {
    for (int c = 0; c < 6; ++c) {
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
    WAVEFORMATEXTENSIBLE carrier = CSimAudioEngine::FloatFormat(2, 48000);
    carrier.Format.wBitsPerSample = carrier.Samples.wValidBitsPerSample = 16;
    carrier.Format.nBlockAlign = 4;
    carrier.Format.nAvgBytesPerSec = 48000 * 4;
    carrier.SubFormat = subtype;
    IAudioProcessingObjectRT* rt = nullptr;
    if (FAILED(engine.Create(CLSID_ZarvoSysFxDOutGFX, kEndpoint)) ||
        FAILED(engine.LockFormats(CSimAudioEngine::FloatFormat(8, 48000), carrier, kBuffer)) ||
        FAILED(engine.Object()->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)))) {
      state.SkipWithError("the digital-output object did not lock");
      return;
    }
    const std::vector<float> programme = Programme();
    std::vector<uint16_t> out(kBuffer * 2);
    size_t position = 0;
    for (auto _ : state) {
      APO_CONNECTION_PROPERTY in = {reinterpret_cast<UINT_PTR>(&programme[position * 8]), kBuffer, BUFFER_VALID,
                                    APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY o = {reinterpret_cast<UINT_PTR>(out.data()), 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY* ins[1] = {&in};
      APO_CONNECTION_PROPERTY* outs[1] = {&o};
      rt->APOProcess(1, ins, 1, outs);
      benchmark::DoNotOptimize(out.data());
      position = (position + kBuffer) % kProgramme;
    }
    rt->Release();
    engine.Unlock();
    engine.Release();
  }
  SimRemoveAllEndpoints();
  CoUninitialize();
}

void BM_DigitalOutGfxAc3(benchmark::State& state) { RunOurs(state, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL); }
BENCHMARK(BM_DigitalOutGfxAc3);
void BM_DigitalOutGfxCa(benchmark::State& state) { RunOurs(state, KSDATAFORMAT_SUBTYPE_IEC61937_DTS); }
BENCHMARK(BM_DigitalOutGfxCa);

// libavcodec's encoder by name on the same programme's 5.1, one frame of its own size per iteration.
void RunPeer(benchmark::State& state, const char* name, int64_t bitRate, AVSampleFormat format) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (ctx == nullptr) {
    state.SkipWithError("encoder not available");
    return;
  }
  ctx->sample_rate = 48000;
  ctx->sample_fmt = format;
  ctx->bit_rate = bitRate;
  ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  AVChannelLayout layout = AV_CHANNEL_LAYOUT_5POINT1;
  av_channel_layout_copy(&ctx->ch_layout, &layout);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("encoder did not open");
    return;
  }
  const std::vector<float> programme = Programme();
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = ctx->frame_size;
  frame->format = format;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  int position = 0;
  for (auto _ : state) {
    av_frame_make_writable(frame);
    for (int i = 0; i < frame->nb_samples; ++i) {
      for (int c = 0; c < 6; ++c) {
        const float x = programme[static_cast<size_t>((position + i) % kProgramme) * 8 + c];
        if (format == AV_SAMPLE_FMT_FLTP) {
          reinterpret_cast<float*>(frame->data[c])[i] = x;
        } else {
          reinterpret_cast<int32_t*>(frame->data[0])[i * 6 + c] = static_cast<int32_t>(x * 2147483647.0f);
        }
      }
    }
    position += frame->nb_samples;
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, packet) == 0) av_packet_unref(packet);
  }
  state.counters["frame_size"] = ctx->frame_size;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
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
  std::printf("\nTime per 10 ms buffer (480 frames of 7.1 in, the carrier out; the peer's frame time x 480 / frame):\n");
  const struct {
    const char* ours;
    const char* peer;
    double frameSamples;
  } pairs[] = {{"BM_DigitalOutGfxAc3", "BM_LibavcodecAc3Frame", 1536.0}, {"BM_DigitalOutGfxCa", "BM_LibavcodecDcaFrame", 512.0}};
  for (const auto& p : pairs) {
    const double ours = reporter.Time(p.ours), peer = reporter.Time(p.peer) * kBuffer / p.frameSamples;
    std::printf("  %-20s %8.1f us   %-22s %8.1f us   ratio %.2f (below 1: ours faster)\n", p.ours, ours / 1e3, p.peer,
                peer / 1e3, peer > 0 ? ours / peer : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
