// Decodes a raw AC-3 stream with liba52, a decoder independent of ffmpeg's, to 32-bit float
// samples in the WAV channel order (L, R, C, LFE, Ls, Rs or L, R). Exit status 1 on any frame
// liba52 refuses.
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" {
#include <a52dec/a52.h>
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: a52_probe IN.ac3 OUT.f32\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) return 2;
  std::vector<uint8_t> data;
  for (int c; (c = std::fgetc(in)) != EOF;) data.push_back(static_cast<uint8_t>(c));
  a52_state_t* state = a52_init(0);
  a52_dynrng(state, nullptr, nullptr);
  sample_t* samples = a52_samples(state);
  size_t pos = 0, frames = 0;
  while (pos + 7 <= data.size()) {
    int flags, rate, bitrate;
    int length = a52_syncinfo(&data[pos], &flags, &rate, &bitrate);
    if (length == 0 || pos + length > data.size()) {
      std::fprintf(stderr, "a52_probe: no frame at byte %zu\n", pos);
      return 1;
    }
    const bool lfe = flags & A52_LFE;
    const bool surround = (flags & A52_CHANNEL_MASK) == A52_3F2R;
    sample_t level = 1, bias = 0;
    if (a52_frame(state, &data[pos], &flags, &level, bias) != 0) {
      std::fprintf(stderr, "a52_probe: frame %zu refused\n", frames);
      return 1;
    }
    // liba52's planes: the LFE first, then L, C, R, Ls, Rs (or L, R).
    const int order51[6] = {1, 3, 2, 0, 4, 5};
    const int channels = surround ? 6 : 2;
    for (int b = 0; b < 6; ++b) {
      if (a52_block(state) != 0) {
        std::fprintf(stderr, "a52_probe: frame %zu block %d refused\n", frames, b);
        return 1;
      }
      for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < channels; ++c) {
          int plane = surround ? order51[c] - (lfe ? 0 : 1) : c + (lfe ? 1 : 0);
          float v = static_cast<float>(samples[plane * 256 + i]);
          std::fwrite(&v, sizeof v, 1, out);
        }
      }
    }
    pos += static_cast<size_t>(length);
    ++frames;
  }
  a52_free(state);
  std::fclose(out);
  std::printf("%zu\n", frames);
  return 0;
}
