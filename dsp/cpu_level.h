// The processor level shared by every dispatched operation.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> g_nDspCpuLevel;
extern std::atomic<uint64_t> g_DspCpuFeatureMask;
extern std::atomic<int32_t> g_bDspCpuFeaturesKnown;

constexpr int32_t kDspLevelCount = 5;

// The level a feature mask allows: AVX with its state saved, else SSE4.1, SSSE3, SSE3, plain.
int32_t DspLevelFromFeatures(uint64_t mask);
