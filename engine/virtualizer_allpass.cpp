// The virtualiser's all-pass line, compiled once for every processor and once with AVX
// (engine_level.h): eight samples a step where SSE2 takes four, each with the same operations.
#include <cstring>

#include "engine/float_lanes.h"
#include "engine/virtualizer.h"

namespace ENGINE_NS::ENGINE_LEVEL_NS {

void RunAllpassLine(float* pLine, int iSpan, const int32_t* aiDelay, const float* afGain, float* pIo) {
  constexpr int N = kEngineBlockFrames;
  static_assert(N % kLanes == 0);
  int positions[kAllpassSections + 1] = {0};
  for (int s = 0; s < kAllpassSections; ++s) positions[s + 1] = positions[s] + aiDelay[s];
  // The line runs backwards in time: times n..n+kLanes-1 sit at offsets N-1-n down to N-kLanes-n.
  for (int n = 0; n < N; n += kLanes) Store(pLine + N - kLanes - n, Reverse(Load(pIo + n)));
  // Section after section over the whole block gives the same numbers as sample after sample: a
  // section touches the line only at its two positions, and what the next section reads there at
  // time n is final once this section has passed time n. A section's feedback reaches back at
  // least its delay (over 100 samples), so the samples of one step never depend on each other.
  for (int s = 0; s < kAllpassSections; ++s) {
    const V g = Set(afGain[s]);
    float* in = pLine + positions[s];
    float* delayed = pLine + positions[s + 1];
    for (int n = 0; n < N; n += kLanes) {
      const int at = N - kLanes - n;
      const V x = Load(in + at);
      const V d = Load(delayed + at);
      const V w = Add(x, Mul(g, d));
      Store(in + at, w);
      Store(delayed + at, Sub(d, Mul(g, w)));
    }
  }
  const float* out = pLine + positions[kAllpassSections];
  for (int n = 0; n < N; n += kLanes) Store(pIo + n, Reverse(Load(out + N - kLanes - n)));
  std::memmove(pLine + N, pLine, iSpan * sizeof(float));
}

}  // namespace ENGINE_NS::ENGINE_LEVEL_NS
