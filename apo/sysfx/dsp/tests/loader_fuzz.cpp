// Fuzzes the blob loaders of the system-effects settings: the first byte picks the loader (biquad
// coefficients at a lock or on a change, dynamics settings, a speaker-equaliser table), the rest is
// the blob, of any length. Whatever a blob holds, the block it loads into keeps a finite state.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "apo/sysfx/dsp/sysfx_settings.h"
#include "platform/base/sim.h"

using namespace sysfx;

namespace {

std::vector<float> Signal() {
  std::vector<float> x(2 * 96);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37f * static_cast<float>(i)) * (i % 7 == 0 ? 3.0f : 0.8f);
  return x;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* blob = data + 1;
  const size_t cb = size - 1;
  const WAVEFORMATEX f = SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 32);
  std::vector<float> x = Signal();
  switch (data[0] % 4) {
    case 0:
    case 1: {
      tBiquadCoefficients c;
      if (!DecodeBiquadBlob(blob, cb, data[0] % 4 == 1, &c)) return 0;
      tBiquadCascade pair[2] = {};
      pair[0].wfx = pair[1].wfx = f;
      LoadBiquadCascades(pair, &c);
      ProcessBiquadCascade(&pair[0], x.data(), static_cast<uint32_t>(x.size() * 4));
      ProcessBiquadCascade(&pair[1], x.data() + 1, static_cast<uint32_t>(x.size() * 4));
      for (const tBiquadCascade& q : pair) {
        for (const tBiquadSection& s : q.aSections) Require(std::isfinite(s.x1 + s.x2 + s.y1 + s.y2));
      }
      break;
    }
    case 2: {
      tDynamicsSettings settings;
      if (!DecodeDynamicsBlob(blob, cb, &settings)) return 0;
      tDynamics d;
      InitDynamicsDefaults(&d);
      SetDynamicsFormat(&d, &f);
      SetDynamicsParameters(&d, &settings);
      ProcessDynamics(&d, x.data(), x.data(), static_cast<uint32_t>(x.size() * 4));
      Require(std::isfinite(d.fEnvelope) && std::isfinite(d.fGain));
      break;
    }
    default: {
      tSpeakerEqTable table;
      if (!DecodeSpeakerEqTable(blob, cb, &table)) return 0;
      static tSpeakerEqBank bank;
      ResetSpeakerEqBank(&bank);
      SetSpeakerEqBankFormat(&bank, &f);
      LoadSpeakerEqBank(&bank, &table);
      ProcessSpeakerEqBank(&bank, x.data(), static_cast<uint32_t>(x.size() * 4));
      for (size_t i = 0; i < x.size(); i += 2) Require(x[i] >= -1.0f && x[i] <= 1.0f);
      break;
    }
  }
  return 0;
}
