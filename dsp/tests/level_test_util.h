// Runs a test at each processor level this machine can execute.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dsp/dsp.h"
#include "dsp/sim.h"

inline bool ForceLevel(int nLevel) { return DspSetCpuLevel(kDspSimLevelCodes[nLevel]) == DSP_STATUS_OK; }

// Fixture parameterised by level; skips the levels this processor lacks.
class AtEachLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!ForceLevel(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  void TearDown() override { DspSetCpuLevel(0); }
};

inline std::string LevelName(const ::testing::TestParamInfo<int>& info) { return "Level" + std::to_string(info.param); }

#define INSTANTIATE_AT_EACH_LEVEL(suite) \
  INSTANTIATE_TEST_SUITE_P(Levels, suite, ::testing::Range(0, 5), LevelName)
