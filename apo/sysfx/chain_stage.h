// The 16-bit module chain as the two global-effects objects run it on their stereo output: the
// float buffer to 16 bits, the chain (directly on whole 32-frame steps, else through queues of
// 480-frame blocks with one block of latency, which keep every buffer once frames wait in them),
// and back through the dynamics with the make-up gain. Everything the real-time thread touches is made at Initialize and the lock.
#pragma once

#include <cstdint>

#include <windows.h>
#include "apo/sysfx/debug_dump.h"
#include "apo/sysfx/dsp/dynamics.h"
#include "apo/sysfx/dsp/module_chain/module_chain.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "apo/sysfx/rt_array.h"

// The float-to-16-bit conversion in front of the chain, as each object makes it.
typedef int16_t (*PFN_PCM16_SAMPLE)(float x);

class CChainStage {
 public:
  static constexpr uint32_t kBlockFrames = 480;  // the queued path's block
  static constexpr float kMakeUpGain = 2.37137f;
  // The largest buffer a lock may announce: the output queue's samples, 4 x (block + buffer), and
  // a block more while it is filled, stay within 32 bits.
  static constexpr uint32_t kMaxLockFrames = 0xFFFFFFFFu / 4 - 2 * kBlockFrames;

  CChainStage();
  ~CChainStage();
  CChainStage(const CChainStage&) = delete;
  CChainStage& operator=(const CChainStage&) = delete;

  // Initialize: the chain with its defaults; without memory the object runs without it.
  void Create();
  sysfx::tModuleChain* Chain() const { return pChain; }
  // A row's enable and parameters (columns 0..), at once when the chain exists.
  void SetRow(int row, const sysfx::tChainRowSetting& setting, int nColumns);
  // Validation: row 0 for the output (samples per frame, the rate's index, plain output); the
  // 16-bit buffers and the queues for nMaxFrames stereo frames, kept while big enough; the
  // dynamics' format (float stereo at the rate). E_OUTOFMEMORY when a buffer cannot be had,
  // E_INVALIDARG above kMaxLockFrames.
  HRESULT Lock(float fRate, uint32_t nOutChannels, uint32_t nMaxFrames);
  // Real-time: N stereo float frames in place through the chain; the chain's 16-bit output is
  // captured into pDump when it is on.
  void Process(float* pStereo, uint32_t nFrames, PFN_PCM16_SAMPLE pfnSample, CPcmDump* pDump);
  // Real-time: the dump without the chain: N stereo frames converted and captured.
  void CaptureOnly(const float* pStereo, uint32_t nFrames, PFN_PCM16_SAMPLE pfnSample, CPcmDump* pDump);
  // Row 0 column 1 of a rate: 0 for 48000, 1 for 44100, 2 for 32000, 255 otherwise.
  static int RateIndex(float fRate);

 private:
  void RunBuffered(uint32_t nFrames);

  sysfx::tModuleChain* pChain = nullptr;
  sysfx::tDynamics dynamics;
  // 16-bit stereo: chain input and output of one buffer; the buffered path's queues (input up to
  // a block plus a buffer, output up to two blocks and two buffers).
  CRtArray<int16_t> in16, out16, inQueue, outQueue;
  uint32_t nBufferFrames = 0;
  uint32_t nInQueued = 0, nOutQueued = 0;
  bool bFirstBlock = true;
};
