// The carrier path of the digital-output global object: 7.1 or 5.1 float in, IEC 61937 bursts out
// as 16-bit stereo words. 5.1 runs as 7.1 with a silent back pair. The 7.1 frame is folded to 5.1
// (the back pair into the surround pair once the back pair has carried sound), stereo content is
// up-mixed by the matrix decoder until surround content has been seen, and whole frames of 5.1
// are encoded: AC-3 (1536 frames, one 3072-word period per frame: the burst, then zeros) or the
// coherent-acoustics core (512 frames, one 1024-word burst per frame, no padding).
//
// Timing against the engine's buffers: the encoded periods are queued as the stream of words to
// send; each buffer takes its 2N words from the front of that stream. A frame's period is queued
// in the buffer that completes its input, behind the periods queued before, so at 480-frame
// buffers a burst follows the previous one exactly one period later. With buffers that let the
// stream run out first (441 frames, varying counts) the stream is zeros until the next period is
// queued: bursts are only ever sent whole and in order, and the gap between two is at most one
// buffer. The coherent-acoustics path runs on the same rule with its 512-frame period.
#pragma once

#include <cstdint>

#include "apo/sysfx/debug_dump.h"
#include "apo/sysfx/dsp/ac3/ac3_encoder.h"
#include "apo/sysfx/dsp/ca/ca_encoder.h"
#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "apo/sysfx/rt_array.h"

enum eDigitalCarrier : int32_t { kCarrierNone = 0, kCarrierAc3, kCarrierCa };

class CDigitalOutCarrierPath {
 public:
  static constexpr uint32_t kAc3FrameFrames = 1536;
  static constexpr uint32_t kAc3PeriodWords = 3072;
  static constexpr uint32_t kCaFrameFrames = 512;
  static constexpr uint32_t kCaPeriodWords = 1024;
  static constexpr float kUpmixGain = 1.4142135f;

  CDigitalOutCarrierPath() = default;
  ~CDigitalOutCarrierPath();
  CDigitalOutCarrierPath(const CDigitalOutCarrierPath&) = delete;
  CDigitalOutCarrierPath& operator=(const CDigitalOutCarrierPath&) = delete;

  // Validation, while nothing runs: the carrier's encoder (made on first use, reset each time),
  // the buffers for nMaxFrames frames (kept while big enough), and with bCaptureFrames the frame
  // capture (a failure clears *pbCaptureFrames). Queues, latches and the stream carry over while
  // the carrier stays the same.
  HRESULT Lock(eDigitalCarrier carrier, uint32_t nMaxFrames, int32_t* pbCaptureFrames);
  eDigitalCarrier Carrier() const { return carrier; }

  // The input layouts the encoders take: 7.1, and 5.1 as 7.1 with a silent back pair.
  static constexpr bool TakesChannels(uint32_t nIn) { return nIn == 8 || nIn == 6; }

  // Real-time: N frames of nIn float channels into N x nOut 16-bit words of the carrier (a null
  // input is silence). Inputs TakesChannels accepts are encoded; any other gives zeros.
  void Process(const float* pIn, uint32_t nIn, uint16_t* pOut, uint32_t nOut, uint32_t nFrames,
               const sysfx::tMatrixDecoderSetting& matrix, sysfx::tMatrixDecoder* pDecoder);

  // Destruction: the captured frames, AC-3 raw to "d:\KdlFrmDmp.ac3", bursts of the other path as
  // a WAV file "d:\kexaencdata.wav".
  void WriteFrameDump() const;
  const CFrameDump& FrameDump() const { return frameDump; }

  int32_t BackPairContent() const { return bBackPairContent; }
  int32_t SurroundContent() const { return bSurroundContent; }

  // The 7.1 to 5.1 fold into work (N x 6); false, writing nothing, unless n is 8.
  bool FoldDown71To51(float* pWork, const float* pIn, uint32_t nFrames, uint32_t nIn);
  // 5.1 into work as the fold takes a 7.1 frame whose back pair is silent.
  void Take51(float* pWork, const float* pIn, uint32_t nFrames);

 private:
  void FoldFrame(float* pWork, const float* pIn, float back6, float back7);
  void UpmixQueued(const sysfx::tMatrixDecoderSetting& matrix, sysfx::tMatrixDecoder* pDecoder);
  void ApplyUpmixDelays(const sysfx::tMatrixDecoderConfig& config, float* pFrames, uint32_t nFrames);
  bool EncodeAc3Frame(const float* pFrames);
  bool EncodeCaFrame(const float* pFrames);
  void QueuePeriod(uint32_t nPeriodWords);
  void EmitStream(uint16_t* pOut, uint32_t nWords);
  uint32_t FrameFrames() const { return carrier == kCarrierAc3 ? kAc3FrameFrames : kCaFrameFrames; }

  eDigitalCarrier carrier = kCarrierNone;
  uint32_t nMax = 0;
  int32_t bBackPairContent = 0;
  int32_t bSurroundContent = 0;
  int32_t bCaptureFrames = 0;
  CRtArray<float> work;   // one buffer of 5.1
  CRtArray<float> queue;  // 5.1 frames toward the encoder
  uint32_t nQueued = 0;
  uint32_t nReady = 0;    // frames at the front that are decoded (or need no decoding)
  // Delays of the up-mix: the surround pair by one buffer of the lock's size (mode 3) or the
  // centre by a fifth of it (other modes).
  CRtArray<float> delay;  // three rings: centre, surround left, surround right
  uint32_t nDelayPos[3] = {};
  // AC-3
  sysfx::tAc3Encoder* pAc3 = nullptr;
  CRtArray<double> ac3Block;    // 256 frames x 6 in L, C, R, Ls, Rs, LFE
  CRtArray<uint16_t> ac3Frame;  // the frame area: 3840 bytes
  // coherent acoustics
  sysfx::tCaEncoder* pCa = nullptr;
  CRtArray<float> caPlanes;     // C, L, R, Ls, Rs, LFE x 512
  CRtArray<uint16_t> caFrame;   // the 2048-byte frame buffer
  // The burst being queued, then the stream of words to send (a ring).
  CRtArray<uint16_t> burst;
  CRtArray<uint16_t> stream;
  uint32_t nStreamHead = 0;
  uint32_t nStreamLevel = 0;
  CFrameDump frameDump;
};
