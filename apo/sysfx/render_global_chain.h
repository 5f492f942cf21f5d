// The render global-effects object's chain: what it keeps between buffers and how its correction
// filters travel from the threads that design them to the real-time thread that runs them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apo/sysfx/dsp/biquad_cascade.h"
#include "apo/sysfx/dsp/high_pass.h"
#include "apo/sysfx/dsp/speaker_eq.h"
#include "apo/sysfx/rt_array.h"

// The correction filters as the configuration and notification threads design them (under the
// settings lock); each part carries a count the real-time thread compares with the one it last
// took, so it copies a part only when that part was designed again.
struct tRenderGfxFilters {
  WAVEFORMATEX format;  // the stream's, from the last lock
  uint32_t nFormat;     // a new format clears the cascades' states
  sysfx::tFirstOrderHighPass highPass[2];
  uint32_t nHighPass;
  sysfx::tSpeakerEqBank bank[2];
  uint32_t nBank[2];
  sysfx::tBiquadCoefficients biquad;
  uint32_t nBiquad;
};

// Interleaved frames waiting in order, in real-time memory; sized at the lock, never past its capacity.
template <class T>
struct tFrameQueue {
  CRtArray<T> samples;
  uint32_t nChannels = 0;
  uint32_t nQueued = 0;  // frames

  // Configuration thread: room for nFrames frames of nChannels; a new layout starts empty.
  // E_OUTOFMEMORY (the queue then empty) when the memory cannot be had.
  HRESULT Size(size_t nFrames, uint32_t channels);
  size_t Capacity() const { return nChannels == 0 ? 0 : samples.Size() / nChannels; }
  // Real-time: false (nothing appended) when the frames would not fit.
  bool Append(const T* p, uint32_t nFrames);
  // Real-time: false (nothing taken) while fewer than nFrames are queued.
  bool Take(T* p, uint32_t nFrames);
};

// One channel's delay of up to its capacity in samples.
struct tUpmixDelayLine {
  CRtArray<float> samples;
  size_t nPos = 0;
};

// What the chain keeps between buffers; the real-time thread's alone while the object is locked.
struct tRenderGfxChain {
  // the up-mix
  tFrameQueue<float> upmixIn, upmixOut;
  CRtArray<float> upmixBlock;
  int32_t bUpmixFirstBlock = 1;
  tUpmixDelayLine lines[7];
  uint32_t nBufferDelay = 0;  // one buffer: the locked frame count
  int32_t bMultichannelContent = 0;
  int32_t bBackPairSilent = 1;
  // the filters in use, and the counts of the designs they were taken from
  sysfx::tFirstOrderHighPass highPass[2];
  sysfx::tSpeakerEqBank bank[2];
  sysfx::tBiquadCascade cascade[2];
  uint32_t nFormat = 0, nHighPass = 0, nBank[2] = {0, 0}, nBiquad = 0;
};

// A sample clipped to +-1, then (int)(x * 32767 + 0.5); NaN becomes 0.
int16_t FloatToPcm16(float x);
