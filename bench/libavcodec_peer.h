// libavcodec's encoder of a format as the peer of the digital output's encoders: 5.1 at 48 kHz,
// one frame of the encoder's own size per iteration, its samples taken from the caller's programme
// (sample(channel, index), channels in the order L, R, C, LFE, Ls, Rs). The layout is libavcodec's
// "5.1(side)", whose surrounds are our Ls and Rs and which both peers accept; its default layout of
// six channels, "5.1", has back surrounds, which the coherent-acoustics encoder refuses to open with.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Fails the peer's benchmark with a message naming the encoder, what failed and libavcodec's reason.
inline void SkipLibavcodecPeer(benchmark::State& state, const char* name, const char* what, int error) {
  char reason[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, reason, sizeof reason);
  state.SkipWithError((std::string("libavcodec ") + name + " encoder " + what + ": " + reason).c_str());
}

template <class Sample>
void RunLibavcodecEncoder(benchmark::State& state, const char* name, int64_t bitRate, AVSampleFormat format, Sample sample) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (ctx == nullptr) {
    state.SkipWithError((std::string("libavcodec ") + name + " encoder not available").c_str());
    return;
  }
  ctx->sample_rate = 48000;
  ctx->sample_fmt = format;
  ctx->bit_rate = bitRate;
  ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  av_channel_layout_from_mask(&ctx->ch_layout, AV_CH_LAYOUT_5POINT1);
  const int opened = avcodec_open2(ctx, codec, nullptr);
  if (opened < 0) {
    avcodec_free_context(&ctx);
    SkipLibavcodecPeer(state, name, "did not open", opened);
    return;
  }
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = ctx->frame_size;
  frame->format = format;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  const int buffered = av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  if (buffered < 0) SkipLibavcodecPeer(state, name, "got no frame buffer", buffered);
  int position = 0;
  for (auto _ : state) {
    av_frame_make_writable(frame);
    for (int i = 0; i < frame->nb_samples; ++i) {
      for (int c = 0; c < 6; ++c) {
        const float x = sample(c, position + i);
        if (format == AV_SAMPLE_FMT_FLTP) {
          reinterpret_cast<float*>(frame->data[c])[i] = x;
        } else {
          reinterpret_cast<int32_t*>(frame->data[0])[i * 6 + c] = static_cast<int32_t>(x * 2147483647.0f);
        }
      }
    }
    position += frame->nb_samples;
    const int sent = avcodec_send_frame(ctx, frame);
    if (sent < 0) {
      SkipLibavcodecPeer(state, name, "refused a frame", sent);
      break;
    }
    while (avcodec_receive_packet(ctx, packet) == 0) av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}
