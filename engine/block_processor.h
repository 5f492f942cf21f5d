// Fixed-size block stages and the accumulator that feeds them from requests of any length.
#pragma once

#include <mmreg.h>
#include "engine/engine_build.h"

namespace ENGINE_NS {

class IBlockProcessor {
 public:
  virtual uint32_t GetBlockAlign() = 0;      // input bytes per frame
  virtual uint32_t GetFramesPerBlock() = 0;
  // One full block: pIn holds GetFramesPerBlock input frames (the stage may change them),
  // pOut receives as many output frames.
  virtual void ProcessBlock(const void* pIn, void* pOut) = 0;
  virtual uint32_t GetChannels() = 0;
  virtual uint32_t GetOutputChannels() = 0;

 protected:
  ~IBlockProcessor() = default;
};

// Gathers frames into the blocks of one stage and hands back processed frames one block later,
// in the caller's buffer; in place use is allowed.
class CBlockAccumulator {
 public:
  CBlockAccumulator() = default;
  ~CBlockAccumulator();
  CBlockAccumulator(const CBlockAccumulator&) = delete;
  CBlockAccumulator& operator=(const CBlockAccumulator&) = delete;

  // Sizes the buffers for the stage and attaches it; false when the stage's format cannot be
  // served (no channels, fewer than one byte per frame, more output than input channels, an
  // empty block) or the buffers cannot be allocated. Failure leaves it detached.
  bool Attach(IBlockProcessor* pStage);
  // Replaces the frames of cbIn bytes at pIn (whole frames; a trailing partial frame is neither
  // gathered nor written) with as many output frames at pOut. Detached: touches nothing.
  void Push(const void* pIn, void* pOut, uint32_t cbIn);
  // Starts the block afresh with a silent pending output, keeping the buffers.
  void Restart();
  // Stops processing: pushes touch nothing until the next Attach. The buffers are kept.
  void Detach() { pProcessor = nullptr; }

  bool IsAttached() const { return pProcessor != nullptr; }
  uint32_t OutputFrameBytes() const { return cbOutFrame; }
  uint32_t InputFrameBytes() const { return cbInFrame; }
  uint32_t FramesGathered() const { return nFill; }

 private:
  void ReleaseBuffers();

  uint8_t* pInBlock = nullptr;
  uint8_t* pOutBlock = nullptr;
  IBlockProcessor* pProcessor = nullptr;
  uint32_t cbCapacity = 0;
  uint32_t cbBlock = 0;
  uint32_t cbInFrame = 0;
  uint32_t nFramesPerBlock = 0;
  uint32_t nFill = 0;
  uint32_t cbOutFrame = 0;
};

// The common base of the engine and the reverb: the stage format and the stage's own accumulator.
class CBlockProcessorBase : public IBlockProcessor {
 public:
  uint32_t GetBlockAlign() override { return (wfxFormat.wBitsPerSample / 8u) * wfxFormat.nChannels; }
  uint32_t GetChannels() override { return wfxFormat.nChannels; }

  WAVEFORMATEX wfxFormat{};
  CBlockAccumulator blockAccumulator;

 protected:
  ~CBlockProcessorBase() = default;
};

}  // namespace ENGINE_NS
