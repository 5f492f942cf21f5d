// The headphone engine: 48000 Hz stereo, quadraphonic or 5.1 PCM in, headphone stereo out,
// in blocks of 512 frames fed through its own accumulator.
#pragma once

#include <atomic>

#include "engine/bass_enhancer.h"
#include "engine/block_processor.h"
#include "engine/downmix_limiter.h"
#include "engine/upmix.h"
#include "engine/virtualizer.h"
#include "engine/voice_clarity.h"
#if defined(ENGINE_BUILD_FYNDEL)
#include "engine/debug_dump.h"
#endif

namespace ENGINE_NS {

// Sample forms the engine reads and writes.
enum eSampleForm : int32_t { kFormUnsupported = 0, kFormInt16, kFormInt32, kFormFloat };

// The form of a stream format, from its tag, bits and (for an extensible format) sub-format.
eSampleForm SampleFormOf(const WAVEFORMATEX* pFormat);

// Gain of frame i of a fade over n frames; neither fade: the muted block's 0.
float FadeGain(int i, int n, bool bFadeOut, bool bFadeIn);

// Keeps exact zeros out of channel c of a block of 512 integer frames: after three zeros of a
// run, later zeros become 2 or 3 (by the parity of their sample index). Float blocks are left alone.
void MarkZeroRuns(uint8_t* pBlock, eSampleForm form, uint32_t nChannels, uint32_t c);

// Parameters posted by the parameter path and picked up by the audio path at its next block,
// so an up-mixer set-up never overlaps a block. A sequence counter guards the copy; writers
// are serialised among themselves and the audio path never waits.
class CUpmixMailbox {
 public:
  void Post(const tUpmixParams& params);
  // True with a complete copy of a post newer than the last one taken.
  bool Take(tUpmixParams* pParams);
  void Clear();

 private:
  std::atomic<uint32_t> nSequence{0};
  std::atomic<uint32_t> nTaken{0};
  std::atomic<bool> bWriting{false};
  std::atomic<uint32_t> aWords[6]{};
};

// Step 4 of the effect chain: L, R, Ls, Rs and C times the main gain, LFE times the LFE scale.
void ApplyModeGains(float* pL, float* pR, float* pLs, float* pRs, float* pC, float* pLfe, const tDownmixState* pDownmix);

class CHeadphoneEngine final : public CBlockProcessorBase {
 public:
  CHeadphoneEngine() = default;
  // Releases the stages' filter states; the processing object's build also writes its debug dump.
  ~CHeadphoneEngine();

#if defined(ENGINE_BUILD_FYNDEL)
  // The stream into the accumulator; sound ends a run of silent buffers.
  void Push(const void* pIn, void* pOut, uint32_t cbIn);
  // The first silent buffer after sound: stage histories, up-mixer and accumulator start afresh
  // (settings stay), once per run of silent buffers.
  void ResetForSilence();

  int32_t bSilent = 0;
  tDumpState dump;
#endif

  // Makes the engine ready for a stream of this format and restarts its accumulator. False when
  // the format is not one the engine can serve (2 or more channels of 16-bit or 32-bit integer
  // or 32-bit float) or a buffer or filter state cannot be had.
  bool Init(const WAVEFORMATEX* pFormat, bool bUnused = false);

  uint32_t GetFramesPerBlock() override { return kEngineBlockFrames; }
  uint32_t GetOutputChannels() override { return 2; }
  void ProcessBlock(const void* pIn, void* pOut) override;

  // Up-mixer parameters; they take effect at the start of the next block.
  void ApplyUpmixParams(const tUpmixParams* pParams);

  // The parameter path, shared by the driver and the processing object. Changes that would
  // click while the engine runs (bass crossing 0.1, effect on or off) are made by the engine at
  // the end of a block under a fade-out, a silent block and a fade-in; requests made during a
  // fade are all applied at the next fade-out.
  void SetBassLevel(bool bEnable, float fLevel);
  void SetVoiceClarityLevel(bool bEnable, float fLevel);
  void SetEffectOff(bool bOff);
  void SetUpmix(bool bEnable, int32_t iMode);
  void SetSurroundOption(int32_t iOption);

  bool IsRunning() const { return bRunning.load(std::memory_order_acquire) != 0; }
  bool IsMultichannelDetected() const { return bMultichannelDetected.load(std::memory_order_relaxed) != 0; }
  float BassLevel() const { return bass.fLevel.load(std::memory_order_relaxed); }
  bool IsEffectOff() const { return bEffectOff.load(std::memory_order_relaxed) != 0; }
  int32_t Path() const { return iPath; }
  eSampleForm Form() const { return form; }

  float afUpmixAux[2][kEngineBlockFrames]{};
  tUpmixState upmix{};
  uint8_t bStereoContent = 0;
  uint8_t bDetectMultichannel = 0;
  int32_t iHoldBlocks = 0;
  uint32_t nDetectCounter = 0;
  tVirtualizerState virtualizer{};
  tBassEnhancerState bass{};
  tVoiceClarityState voice{};
  tLimiterState limiter{};
  tDownmixState downmix{};
  tUpmixParams upmixParams{};
  std::atomic<int32_t> bEffectOff{0};
  std::atomic<int32_t> iSurroundOption{0};
  int32_t iPath = 0;
  std::atomic<int32_t> bUpmixReady{0};
  std::atomic<int32_t> bMultichannelDetected{0};
  std::atomic<int32_t> bUpmixOn{0};
  // Fade sequence: 0 idle, 2 the next block is muted, 3 the next block fades in.
  int32_t iSwitchState = 0;
  std::atomic<float> fPendingBassLevel{0.0f};
  std::atomic<int32_t> bPendingEffectOff{0};
  std::atomic<int32_t> bRunning{0};

 private:
  enum : uint32_t { kBassSwitch = 1, kEffectSwitch = 2 };

  void RunUpmixParamsUpdate(const tUpmixParams& params);
  int DetectMultichannelContent(const uint8_t* pBlock, uint32_t cbBlock, uint32_t cbSample, uint32_t nChannels);
  void DeinterleaveStereo(const uint8_t* pBlock);
  void DeinterleaveMultichannel(const uint8_t* pBlock);
  void RunUpmix();
  void RunEffectChain();
  // Clears every stage's history (settings stay) and silences the ear buffers; allocates nothing.
  void RestartStageHistories();
  void InterleaveOutput(uint8_t* pOut);
  void RunSwitchStep(uint8_t* pOut);
  void ApplyFade(uint8_t* pOut, bool bFadeOut, bool bFadeIn);

  eSampleForm form = kFormUnsupported;
  std::atomic<uint32_t> nSwitchRequests{0};
  CUpmixMailbox upmixMailbox;
};

}  // namespace ENGINE_NS
