#include "engine/block_processor.h"

#include <cstring>

namespace ENGINE_NS {

CBlockAccumulator::~CBlockAccumulator() { ReleaseBuffers(); }

void CBlockAccumulator::ReleaseBuffers() {
  FreeBlockBuffer(pInBlock);
  FreeBlockBuffer(pOutBlock);
  pInBlock = nullptr;
  pOutBlock = nullptr;
  cbCapacity = 0;
}

bool CBlockAccumulator::Attach(IBlockProcessor* pStage) {
  pProcessor = nullptr;
  nFill = 0;
  cbInFrame = pStage->GetBlockAlign();
  nFramesPerBlock = pStage->GetFramesPerBlock();
  uint32_t channels = pStage->GetChannels();
  uint32_t outChannels = pStage->GetOutputChannels();
  // A stage that cannot form frames, or whose output frames would outgrow its input frames
  // (which in-place use relies on), is refused rather than run.
  if (cbInFrame == 0 || channels == 0 || nFramesPerBlock == 0 || outChannels > channels ||
      static_cast<uint64_t>(nFramesPerBlock) * cbInFrame > UINT32_MAX) {
    cbBlock = cbOutFrame = 0;
    return false;
  }
  cbBlock = nFramesPerBlock * cbInFrame;
  cbOutFrame = (outChannels * cbInFrame) / channels;

  if (pInBlock != nullptr && cbBlock <= cbCapacity) {
    std::memset(pOutBlock, 0, cbBlock);
    pProcessor = pStage;
    return true;
  }
  ReleaseBuffers();
  pInBlock = static_cast<uint8_t*>(AllocateBlockBuffer(cbBlock));
  if (pInBlock == nullptr) return false;
  pOutBlock = static_cast<uint8_t*>(AllocateBlockBuffer(cbBlock));
  if (pOutBlock == nullptr) {
    FreeBlockBuffer(pInBlock);
    pInBlock = nullptr;
    return false;
  }
  std::memset(pOutBlock, 0, cbBlock);
  cbCapacity = cbBlock;
  pProcessor = pStage;
  return true;
}

void CBlockAccumulator::Restart() {
  nFill = 0;
  if (pOutBlock != nullptr) std::memset(pOutBlock, 0, cbBlock);
}

void CBlockAccumulator::Push(const void* pIn, void* pOut, uint32_t cbIn) {
  if (pProcessor == nullptr) return;
  const uint8_t* in = static_cast<const uint8_t*>(pIn);
  uint8_t* out = static_cast<uint8_t*>(pOut);
  uint32_t n = cbIn / cbInFrame;
  // Each stretch's input is gathered before its output is handed back; an output frame is never
  // larger than an input frame, so in place the output never overtakes unread input.
  while (n >= nFramesPerBlock - nFill) {
    uint32_t k = nFramesPerBlock - nFill;
    std::memcpy(pInBlock + nFill * cbInFrame, in, k * cbInFrame);
    std::memcpy(out, pOutBlock + nFill * cbOutFrame, k * cbOutFrame);
    pProcessor->ProcessBlock(pInBlock, pOutBlock);
    nFill = 0;
    n -= k;
    in += k * cbInFrame;
    out += k * cbOutFrame;
  }
  if (n > 0) {
    std::memcpy(pInBlock + nFill * cbInFrame, in, n * cbInFrame);
    std::memcpy(out, pOutBlock + nFill * cbOutFrame, n * cbOutFrame);
    nFill += n;
  }
}

}  // namespace ENGINE_NS
