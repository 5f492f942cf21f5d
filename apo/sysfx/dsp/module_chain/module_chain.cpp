#include "apo/sysfx/dsp/module_chain/module_chain.h"

#include "apo/sysfx/dsp/module_chain/module_chain_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sysfx {

namespace {

constexpr uint32_t kRow0 = 1u;
constexpr uint32_t kModuleRows = 0x7Eu;  // rows 1..6
constexpr int kRoomRow = 3;
constexpr float kLimiterLevel = 0.44351673f;
constexpr float kLimiterFloor = 0.24940778f;

// The line for the largest rate: every latency, 32, and the mirror of the room's region and 32.
int32_t LineLength(int rate) {
  int32_t sum = kChainStep;
  for (int row = 1; row < kChainRows; ++row) sum += CHAIN_LATENCY[rate][row];
  return sum;
}
int32_t LineStorage(int rate) { return LineLength(rate) + CHAIN_LATENCY[rate][kRoomRow] + kChainStep; }

int32_t Column(const tModuleChain* c, int row, int column) {
  return c->apRow[row][column].load(std::memory_order_acquire);
}

// Row 0 always, and the rows whose changes the enable bits let through: only these start a fade
// and hold it at its floor. A disabled row's change stays pending until its bit is set.
uint32_t LiveRows(const tModuleChain* c) {
  return kRow0 | (static_cast<uint32_t>(Column(c, 0, 0)) & kModuleRows);
}

void ApplyRow(tModuleChain* c, int row) {
  int32_t v[4] = {};
  for (int col = 0; col < kChainColumns[row]; ++col) v[col] = Column(c, row, col);
  switch (row) {
    case 1: ApplyPseudoStereo(&c->pseudoStereo, v); break;
    case 2: ApplySideFilter(&c->sideFilter, v); break;
    case 3: ApplyRoom(&c->room, v); break;
    case 4: ApplyLinkedGain(&c->linkedGain, v); break;
    case 5: ApplyFixedGain(&c->fixedGain, v); break;
    case 6: ApplyResonator(&c->resonator, v); break;
    default: break;
  }
}

// A new rate: the line laid out and cleared for it, the modules' filter states cleared with it.
void LayOutLine(tModuleChain* c) {
  tDelayLine& line = c->line;
  line.nLength = LineLength(c->iRate);
  std::memset(line.pStart, 0, static_cast<size_t>(LineStorage(c->iRate)) * sizeof(float));
  line.iPosition = line.nLength - (kChainStep + 1);
  tPseudoStereo& ps = c->pseudoStereo;
  const int32_t on = ps.bOn, blend = ps.bBlend;
  ps = {};
  ps.bOn = on, ps.bBlend = blend;
  c->room.section = {};
  InitResonator(&c->resonator);
}

// Changes at the top of a call: row 0 at once; the modules' rows while the output is silent or at
// the bottom of a fade, else a change arriving at full level starts the fade.
void ApplyPendingChanges(tModuleChain* c) {
  const uint32_t dirty = c->dwDirty.load(std::memory_order_acquire);
  if (!(dirty & LiveRows(c))) return;
  if (dirty & kRow0) ApplyModuleChainSettings(c);
  if ((c->fFade >= kChainFadeFloor && c->fFade < 1.0f) || c->bMute) {
    const uint32_t enabled = LiveRows(c) & kModuleRows;
    for (int row = 1; row < kChainRows; ++row) {
      const uint32_t bit = 1u << row;
      // Taken before the row is read, so a change stored meanwhile stays marked for next time.
      if ((enabled & bit) && (c->dwDirty.fetch_and(~bit, std::memory_order_acq_rel) & bit)) ApplyRow(c, row);
    }
  } else if (c->fFade >= 1.0f) {
    c->fFade = -1.0f;
  }
}

void ConvertInput(tModuleChain* c, const int16_t* in, int frames, int channels) {
  for (int j = 0; j < kChainStep; ++j) {
    float l = 0.0f, r = 0.0f;
    if (j < frames) {
      l = in[j * channels] / 32768.0f;
      r = channels == 2 ? in[j * channels + 1] / 32768.0f : l;
    }
    c->afMid[j] = kChainInputScale * (l + r);
    c->afSide[j] = kChainInputScale * (l - r);
  }
}

// Rows 1..6 in order. Each module with a latency leaves the position that far below where it began;
// a position at or below the room's latency moves up by the line length. Over the chain the position
// falls by the line length - 32 and rises by the line length once: 32 further on each step.
void RunModules(tModuleChain* c) {
  if (c->iRate < 0) return;  // without a rate, every module is left out
  const int rate = c->iRate;
  const int32_t* latency = CHAIN_LATENCY[rate];
  const uint32_t dirty = c->dwDirty.load(std::memory_order_relaxed);
  tDelayLine* line = &c->line;
  float* mid = c->afMid;
  float* side = c->afSide;
  const auto onLine = [&](int row, bool on, auto run) {
    if (on) {
      run();
      line->iPosition -= latency[row];
    } else {
      SkipInactiveModule(latency[row], (dirty >> row) & 1u, line);
    }
    if (line->iPosition <= latency[kRoomRow]) line->iPosition += line->nLength;
  };
  onLine(1, c->pseudoStereo.bOn, [&] { RunPseudoStereo(&c->pseudoStereo, rate, line, mid, side); });
  onLine(2, c->sideFilter.bOn, [&] { RunSideFilter(&c->sideFilter, rate, line, mid, side); });
  onLine(3, c->room.bOn, [&] { RunRoom(&c->room, rate, line, mid, side); });
  if (c->linkedGain.bOn) RunLinkedGain(&c->linkedGain, rate, mid, side);
  if (Column(c, 5, 0) != 0) RunFixedGain(&c->fixedGain, mid, side);
  onLine(6, c->resonator.bOn, [&] { RunResonator(&c->resonator, rate, line, mid, side); });
}

// The output smoother: |fade| is how fast each plane follows; it falls to its floor around a change
// and climbs back to 1.
void Fade(tModuleChain* c) {
  float fade = c->fFade + kChainFadeStep;
  if (c->dwDirty.load(std::memory_order_relaxed) & LiveRows(c)) {
    fade = std::fmin(fade, kChainFadeFloor);
  } else {
    fade = std::clamp(fade, -1.0f, 1.0f);
  }
  c->fFade = fade;
  const float k = std::fabs(fade);
  float* planes[2] = {c->afMid, c->afSide};
  for (int p = 0; p < 2; ++p) {
    float s = c->afFadeState[p];
    for (int j = 0; j < kChainStep; ++j) planes[p][j] = s = FlushTiny(ClipUnit(s + k * (planes[p][j] - s)));
    c->afFadeState[p] = s;
  }
}

int16_t ToSample(float v) {
  if (v >= 0.99998474f) {
    v = 0.9999695f;
  } else if (v < -0.99998474f) {
    v = -1.0f;
  }
  return static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(v) * 32768.0 + 1.0 / 65536.0));
}

void WriteOutput(tModuleChain* c, int16_t* out, int frames, int channels) {
  tOutputLimiter& lim = c->limiter;
  for (int j = 0; j < frames; ++j) {
    float l = ClipUnit(c->afMid[j] + c->afSide[j]);
    float r = ClipUnit(c->afMid[j] - c->afSide[j]);
    if (c->iOutputMode == 1) {
      const float level = std::fmax(std::fabs(l), std::fabs(r));
      const float d = ClipUnit(kLimiterLevel * level - lim.fEnvelope);
      lim.fEnvelope = std::fmax(ClipUnit(lim.fEnvelope + lim.afCoefficient[0] * d + lim.afCoefficient[1] * std::fabs(d)),
                                kLimiterFloor * level);
      const float w = std::clamp(lim.fEnvelope, 0.125f, 1.0f);
      lim.fGain = ClipUnit(8.0f * lim.fGain * (0.25f - std::fmin(0.1875f, 8.0f * lim.fGain * w)));
      const float g = ClipUnit(8.0f * lim.fGain);
      l = ClipUnit(2.0f * ClipUnit(g * l));
      r = ClipUnit(2.0f * ClipUnit(g * r));
    }
    out[j * channels] = ToSample(l);
    if (channels == 2) out[j * channels + 1] = ToSample(r);
  }
}

}  // namespace

tModuleChain* CreateModuleChain() {
  void* record = std::calloc(1, sizeof(tModuleChain));
  if (record == nullptr) return nullptr;
  float* storage = static_cast<float*>(std::calloc(static_cast<size_t>(LineStorage(0)), sizeof(float)));
  if (storage == nullptr) {
    std::free(record);
    return nullptr;
  }
  tModuleChain* c = new (record) tModuleChain();
  c->line.pStart = storage;
  c->line.nStorage = LineStorage(0);
  std::atomic<int32_t>* rows[kChainRows] = {c->aiRow0, c->aiRow1, c->aiRow2, c->aiRow3,
                                            c->aiRow4, c->aiRow5, c->aiRow6};
  std::copy(rows, rows + kChainRows, c->apRow);
  c->aiRow0[0] = kChainDefaultEnable;
  c->aiRow0[2] = 2;
  c->aiRow5[1] = INT32_MAX;  // the fixed gain's column as applied
  c->iRate = -1;
  c->iChannels = -1;
  c->fFade = 1.0f;
  c->bMute = 1;
  c->dwDirty = 0x7Fu;
  InitLinkedGain(&c->linkedGain);
  c->fixedGain.iGain = INT32_MAX;
  InitResonator(&c->resonator);
  c->limiter.fGain = 0.015625f;
  return c;
}

void FreeModuleChain(tModuleChain* c) {
  if (c == nullptr) return;
  std::memset(c->line.pStart, 0, static_cast<size_t>(c->line.nStorage) * sizeof(float));
  std::free(c->line.pStart);
  c->~tModuleChain();
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  std::free(c);
}

void SetModuleChainParameter(tModuleChain* c, int row, int column, int value) {
  if (c == nullptr || row < 0 || row >= kChainRows || column < 0 || column >= kChainColumns[row]) return;
  if (c->apRow[row][column].exchange(value, std::memory_order_acq_rel) != value) {
    c->dwDirty.fetch_or(1u << row, std::memory_order_release);
  }
}

void ApplyModuleChainSettings(tModuleChain* c) {
  if (c == nullptr) return;
  c->dwDirty.fetch_and(~kRow0, std::memory_order_acq_rel);
  const int32_t rate = Column(c, 0, 1), channels = Column(c, 0, 2), mode = Column(c, 0, 3);
  if (channels >= 1 && channels <= 2) c->iChannels = channels;
  if (rate >= 0 && rate < kChainRates && rate != c->iRate) {
    c->iRate = rate;
    LayOutLine(c);
    c->bMute = 1;
    c->dwDirty.fetch_or(kModuleRows, std::memory_order_acq_rel);
    c->limiter.afCoefficient[0] = LIMITER_COEFFICIENTS[rate][0];
    c->limiter.afCoefficient[1] = LIMITER_COEFFICIENTS[rate][1];
  }
  if (mode >= 0 && mode <= 1) c->iOutputMode = mode;
}

void ProcessModuleChain(tModuleChain* c, const int16_t* in, int16_t* out, int frames) {
  if (c == nullptr || in == nullptr || out == nullptr || frames <= 0) return;
  ApplyPendingChanges(c);
  const int channels = c->iChannels;
  if (channels != 1 && channels != 2) return;  // no channel count was ever valid
  if (c->bMute) {
    std::memset(out, 0, static_cast<size_t>(frames) * channels * sizeof(int16_t));
    c->bMute = 0;
    return;
  }
  for (int start = 0; start < frames; start += kChainStep) {
    const int n = std::min(kChainStep, frames - start);
    ConvertInput(c, in + static_cast<size_t>(start) * channels, n, channels);
    RunModules(c);
    Fade(c);
    WriteOutput(c, out + static_cast<size_t>(start) * channels, n, channels);
  }
}

void RunModuleChainStep(tModuleChain* c) { RunModules(c); }

void SkipInactiveModule(int32_t latency, bool bClear, tDelayLine* line) {
  if (bClear) {
    for (int j = 0; j < kChainStep; ++j) LineWrite(line, line->iPosition + j, 0.0f);
  }
  line->iPosition -= latency;
}

}  // namespace sysfx
