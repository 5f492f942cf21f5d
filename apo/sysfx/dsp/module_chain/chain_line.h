// The delay line all modules share. Positions count floats from the line's start. Each module works
// on the 32 positions from its position upward and keeps its history below; the storage above one
// line length mirrors the line's first part (every write there is repeated one line length lower),
// so a module whose position has moved up by a line length finds its history in the lower copies.
#pragma once

#include <cstdint>

namespace sysfx {

struct tDelayLine {
  float* pStart;
  int32_t nLength;       // the line length at the rate in effect
  int32_t iPosition;     // the write position
  int32_t nStorage;      // floats allocated (for the largest rate)
};

#ifdef MODULE_CHAIN_TRACE_LINE
// Tests see every position the modules read or write.
void TraceLineAccess(const tDelayLine* pLine, int32_t position);
#define CHAIN_LINE_TRACE(line, position) TraceLineAccess(line, position)
#else
#define CHAIN_LINE_TRACE(line, position) ((void)0)
#endif

inline float LineRead(const tDelayLine* line, int32_t position) {
  CHAIN_LINE_TRACE(line, position);
  return line->pStart[position];
}

inline void LineWrite(tDelayLine* line, int32_t position, float value) {
  CHAIN_LINE_TRACE(line, position);
  line->pStart[position] = value;
  if (position >= line->nLength) line->pStart[position - line->nLength] = value;
}

// sum over k < n of taps[k] x the value k positions below `position`: an FIR over the history the
// line holds. Four partial sums keep the adds out of each other's way.
inline float LineDot(const tDelayLine* line, int32_t position, const float* taps, int32_t n) {
  CHAIN_LINE_TRACE(line, position);
  CHAIN_LINE_TRACE(line, position - n + 1);
  const float* x = line->pStart + position;
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += taps[k] * x[-k];
    s1 += taps[k + 1] * x[-k - 1];
    s2 += taps[k + 2] * x[-k - 2];
    s3 += taps[k + 3] * x[-k - 3];
  }
  for (; k < n; ++k) s0 += taps[k] * x[-k];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace sysfx
