// The render local-effects object's own chain: what its real-time thread keeps between buffers
// (filter states, delay lines, queues, the stage objects), made at the lock for the locked
// formats and the connections' maximum frame count, and freed when the formats change or the
// object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "apo/sysfx/dsp/dynamics.h"
#include "apo/sysfx/dsp/float_eq.h"
#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"
#include "apo/sysfx/dsp/pitch_shifter/pitch_shifter.h"
#include "apo/sysfx/dsp/reverb_block.h"
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker.h"
#include "apo/sysfx/object_settings.h"
#include "apo/sysfx/rt_array.h"
#include "engine/upmix.h"

constexpr uint32_t kLfxMaxChannels = 8;  // the band, bass and fill stages' channel arrays

// Frames that go into a block stage in whole blocks and come out a fixed number of frames later:
// the output starts with nLatency silent frames, so every buffer of up to the locked maximum
// finds its frames waiting.
struct tBlockQueue {
  CRtArray<float> in, out;
  uint32_t nInChannels = 0, nOutChannels = 0;
  uint32_t nIn = 0, nOut = 0;  // frames queued
  uint32_t nLatency = 0;

  // E_OUTOFMEMORY when the memory cannot be had.
  HRESULT Size(uint32_t inChannels, uint32_t outChannels, uint32_t blockFrames, uint32_t latency, uint32_t maxFrames);
  void Restart();
};

// Memory is made with the lock and given back with the object; a stage is marked ready only once
// its memory is there. What the chain cannot run without fails the lock. The up-mixer, the virtual
// speaker and the band delays run when their key asks for them and their memory is there: without
// it the stage is left out as with its key off, while the settings keep what the key asks, and the
// next lock (or a change of its key, where the change makes it) that has the memory brings it back.
struct tRenderLocalChain {
  // The locked stream.
  uint32_t nIn = 0, nOut = 0, nMax = 0;
  float fRate = 48000.0f;
  // Configuration side: set up for a lock in force, so a change of a feature's key may make it.
  bool bLocked = false;

  // What the real-time thread last applied of the settings; a difference is a change to act on.
  tRenderLfxSettings applied{};
  bool bApplied = false;

  // Graphic equaliser: made at the lock for the output channels and rate, redesigned on changes.
  sysfx::tGraphicEqState eq{};
  bool bEqMade = false;

  // Reverb: one state, a stage on the output and one on a copy of the input for the surround fill.
  std::unique_ptr<sorvik::tReverbState> reverb;
  sorvik::CRoomReverb reverbOut, reverbIn;
  bool bReverbOut = false, bReverbIn = false;
  CRtArray<float> reverbInput;  // the input's copy the reverb runs on
  const sorvik::CRoomReverb* pReverbRan = nullptr;  // the stage that ran on the last buffer

  sysfx::tDynamics dynamics{};

  // Pitch shifter on the output's channels, and the widener's three sections.
  sysfx::tPitchShifter pitch{};
  bool bPitchMade = false;
  float afWidener[3][2] = {};

  // Up-mixer (48000 Hz only) on two input planes, five output planes of the locked maximum. Its
  // memory is made at the lock, or by a change of its key while locked when the lock could not
  // have it: bUpmixMade tells the real-time thread it is whole and set up (it only ever becomes
  // true while a lock is in force); bUpmixReady, that the set-up took, is written before it and
  // then only by the real-time thread.
  std::unique_ptr<sorvik::tUpmixState> upmix;
  CRtArray<float> upmixPlanes;  // left, right, then five outputs, nMax each
  std::atomic<bool> bUpmixMade{false};
  bool bUpmixReady = false;
  float fUpmixLfeCoefficient = 0.0f;
  float afUpmixLfe[kLfxMaxChannels] = {};
  float afBassLow[kLfxMaxChannels] = {};

  // Real-time thread's: set by real surround content. Initialize clears it through the request,
  // which the real-time thread takes at its next buffer.
  bool bFillLatched = false;
  std::atomic<int32_t> bClearFillLatch{0};

  // Per-channel delay lines of nMax + 1 samples: any delay up to the maximum frame count.
  CRtArray<float> delayLines;
  bool bDelayLinesMade = false;
  uint32_t nDelayPosition = 0;

  // Virtual-speaker path: the speaker, its 512-frame queue of five-channel frames, the six-channel
  // work area, the saved input of the fade-in and the matrix decoder's queue. The lock makes the
  // path's buffers (bSpeakerPath) for devices that ask for it, then the speaker, which a change of
  // its key while locked makes when the lock could not; bSpeakerReady publishes it to the
  // real-time thread once it is made and initialised.
  bool bSpeakerPath = false;
  std::unique_ptr<sysfx::tVirtualSpeaker> speaker;
  std::atomic<bool> bSpeakerReady{false};
  tBlockQueue speakerQueue;
  CRtArray<float> sixChannels;
  CRtArray<float> savedInput;
  uint32_t nFadeIn = 0;
  sysfx::tMatrixDecoder* pDecoder = nullptr;
  tBlockQueue decoderQueue;
  bool bDecoderQueued = false;  // a buffer has gone through the queue since the lock: all do now

  ~tRenderLocalChain();
};
