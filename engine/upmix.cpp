// Set-up and parameter changes of the up-mixer.
#include "engine/upmix.h"

#include <cstring>

#include "engine/upmix_dct.h"
#include "engine/upmix_tables.h"

namespace ENGINE_NS {

namespace {

// What a sample rate changes: which threshold entries the rows keep (every one, every second or
// every fourth, the rest copies of the last), the group sizes, and the smoothers' speed.
struct tRateRows {
  int32_t iSampleRate;
  int iStride;
  bool bHighRateGroups;
  double dSpeedScale;
};

constexpr tRateRows kRateRows[] = {
    {32000, 1, false, 1.5},          {44100, 1, false, 1.088},     {48000, 1, false, 1.0},
    {64000, 1, true, 1.0 / 1.3333},  {88200, 2, true, 1.0 / 1.8375}, {96000, 2, true, 0.5},
    {176400, 4, true, 0.25},         {192000, 4, true, 0.25},
};
constexpr int kDefaultRateRow = 2;  // 48000 Hz

const tRateRows* FindRateRows(int32_t iSampleRate) {
  for (const tRateRows& rows : kRateRows) {
    if (rows.iSampleRate == iSampleRate) return &rows;
  }
  return nullptr;
}

bool HasRateRows(const tUpmixState* s) {
  int bands = 0;
  for (int size : s->aiGroupSize) bands += size;
  return bands == kUpmixSlice;
}

void LoadRateRows(tUpmixState* s, const tRateRows& rows) {
  const int kept = rows.iStride == 1 ? kUpmixGroups : rows.iStride == 2 ? 6 : 3;
  for (int r = 0; r < 3; ++r) {
    for (int g = 0; g < kUpmixGroups; ++g) {
      s->adThreshold[r][g] = g < kept ? UPMIX_SPEED_THRESHOLDS[r][g * rows.iStride]
                                      : UPMIX_SPEED_THRESHOLDS[r][kUpmixGroups - 1];
    }
  }
  const auto& groups = rows.bHighRateGroups ? UPMIX_BAND_GROUPS_HIGH_RATE : UPMIX_BAND_GROUPS;
  for (int g = 0; g < kUpmixGroups; ++g) s->aiGroupSize[g] = groups[g];
}

void CopyParams(tUpmixState* s, const tUpmixParams* p) {
  s->iSampleRate = p->iSampleRate;
  s->iChannels = p->iChannels;
  s->iMode = p->iMode;
  s->fCentreGain = p->fCentreGain;
  s->fLeftGain = p->fLeftGain;
  s->fRightGain = p->fRightGain;
}

// Music mode: the centre output carries fCentreGain, none with 4 outputs (the caller has no centre).
void SetCentreGains(tUpmixState* s) {
  s->fCentreOutGain = 1.0f;
  if (s->iMode != 0) {
    if (s->iChannels == 4) s->fCentreGain = 0.0f;
    s->fCentreOutGain = s->fCentreGain;
  }
}

void LoadGrid(tUpmixState* s) {
  const tUpmixGrid& grid = s->iChannels < 6 ? UPMIX_STEERING_GRID_5 : UPMIX_STEERING_GRID_7;
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 12; ++c) s->adGrid[r][c] = grid[r][c];
  }
}

}  // namespace

int UpmixSetup(tUpmixState* s, const tUpmixParams* p) {
  std::memset(s->adWide, 0, sizeof s->adWide);
  std::memset(s->adWideSum, 0, sizeof s->adWideSum);
  s->dWideBalance = 0.0;
  s->dWideFocus = 0.0;
  CopyParams(s, p);
  s->dGroupFirstKeep = 0.75;
  s->dGroupFirstNew = 0.25;
  s->dWideNew = 0.1;
  s->dWideKeep = 0.9;
  LoadUpmixGroupSmoothing(s, false);
  s->iDominantIndex = 0;

  // A rate without rows of its own keeps the state's previous ones; a state that never had any
  // takes those of 48000 Hz, so the bands always add up.
  const tRateRows* rows = FindRateRows(p->iSampleRate);
  if (rows != nullptr) {
    LoadRateRows(s, *rows);
  } else if (!HasRateRows(s)) {
    LoadRateRows(s, kRateRows[kDefaultRateRow]);
  }

  SetCentreGains(s);
  std::memcpy(s->adSpeed, s->iMode != 0 ? UPMIX_MUSIC_SPEEDS : UPMIX_CINEMA_SPEEDS, sizeof s->adSpeed);
  const double speedScale = rows != nullptr ? rows->dSpeedScale : 1.0;
  for (auto& speed : s->adSpeed) {
    speed[0] *= speedScale;
    speed[1] = 1.0 - speed[0];
  }

  std::memset(s->aiDominantLeft, 0, sizeof s->aiDominantLeft);
  std::memset(s->aiDominantRight, 0, sizeof s->aiDominantRight);
  s->nDominantLeft = 0;
  s->nDominantRight = 0;
  std::memset(s->aGroup, 0, sizeof s->aGroup);
  std::memset(s->adMatrix, 0, sizeof s->adMatrix);
  s->bLocked = 0;

  UpmixPrepareTransforms();
  LoadGrid(s);
  return 0;
}

void UpmixUpdate(tUpmixState* s, const tUpmixParams* p) {
  CopyParams(s, p);
  SetCentreGains(s);
  // The grid follows the channel count, so a count that crosses to or from back outputs steers them.
  LoadGrid(s);
}

}  // namespace ENGINE_NS
