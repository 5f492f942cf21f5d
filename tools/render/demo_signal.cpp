#include <cmath>
#include <cstdint>

#include "tools/render/render.h"

// Six one-second scenes, one per channel in the order L, R, C, LFE, Ls, Rs, then all together:
// a plucked tone on the front pair, a voice-like buzz on the centre, a low rumble on the LFE and
// noise bursts on the surrounds, so each virtual loudspeaker is heard in turn.
tWavAudio MakeDemoSignal() {
  const uint32_t rate = 48000, channels = 6, scene = rate;
  const size_t frames = 7 * scene;
  tWavAudio audio;
  audio.nSampleRate = rate;
  audio.nChannels = channels;
  audio.nBitsPerSample = 16;
  audio.pcm16.assign(frames * channels, 0);
  audio.samples.assign(frames * channels, 0.0f);
  const double pi = 3.14159265358979323846;
  uint32_t noise = 0x1234567u;
  auto nextNoise = [&] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int32_t>(noise)) / 2147483648.0;
  };
  double lowpass[2] = {0, 0};
  for (size_t n = 0; n < frames; ++n) {
    size_t sceneIndex = n / scene;
    double t = static_cast<double>(n % scene) / rate;
    double envelope = std::sin(pi * t) * std::exp(-1.5 * t);
    double value[6];
    value[0] = 0.5 * std::sin(2 * pi * 440 * t) * std::exp(-4 * t);
    value[1] = 0.5 * std::sin(2 * pi * 554.37 * t) * std::exp(-4 * t);
    double buzz = 0;
    for (int h = 1; h <= 12; ++h) buzz += std::sin(2 * pi * 140 * h * t) / h;
    value[2] = 0.25 * buzz * envelope;
    value[3] = 0.6 * std::sin(2 * pi * 45 * t) * envelope;
    for (int k = 0; k < 2; ++k) {
      lowpass[k] = 0.7 * lowpass[k] + 0.3 * nextNoise();
      value[4 + k] = 0.6 * lowpass[k] * envelope;
    }
    for (uint32_t c = 0; c < channels; ++c) {
      bool on = sceneIndex == c || sceneIndex == 6;
      double v = on ? value[c] * (sceneIndex == 6 ? 0.5 : 1.0) : 0.0;
      auto s = static_cast<int16_t>(std::lround(v * 32767.0));
      audio.pcm16[n * channels + c] = s;
      audio.samples[n * channels + c] = static_cast<float>(s) / 32768.0f;
    }
  }
  return audio;
}
