/*
 * Turns 7.1 or 5.1 float buffers into a stream of encoded bursts. Process folds each buffer into
 * 5.1 in work, appends it to queue, and up-mixes it in groups of 8 frames. Each whole frame at the
 * front of queue is then encoded into burst and appended as one period to the stream ring. The
 * engine buffer is finally filled from the front of that ring, with zeros once it runs dry. Lock
 * sizes every buffer and keeps the queue and stream counters while their storage and the carrier
 * stay the same.
 */
#include "apo/sysfx/digital_out_chain.h"

#include <cstring>
#include <new>

#include "apo/sysfx/dsp/bitstream/iec61937_burst.h"

using namespace sysfx;

namespace {

// Channels in one 5.1 frame of work and queue.
constexpr uint32_t k51 = 6;
// Encoder slots L, C, R, Ls, Rs, LFE from the interleaved L, R, C, LFE, Ls, Rs.
constexpr int kAc3SourceOfSlot[kAc3Slots] = {0, 2, 1, 4, 5, 3};
// Planes C, L, R, Ls, Rs, LFE likewise.
constexpr int kCaSourceOfPlane[kCaPlanes] = {2, 0, 1, 4, 5, 3};
constexpr uint16_t kAc3BurstLength = 0x5000;  // Pd: 20480 bits
constexpr size_t kAc3FrameBytes = 2 * kAc3FrameWords;
constexpr size_t kAc3FrameAreaWords = 1920;  // 3840 bytes
// A capture slot of 3072 bytes, of which only the frame's kAc3FrameBytes are filled.
constexpr size_t kAc3CaptureSlot = 3072;
// The slot and the frame are both one whole burst period of 2048 bytes.
constexpr size_t kCaBurstBytes = 2 * CDigitalOutCarrierPath::kCaPeriodWords;

}  // namespace

CDigitalOutCarrierPath::~CDigitalOutCarrierPath() {
  delete pAc3;
  delete pCa;
}

HRESULT CDigitalOutCarrierPath::Lock(eDigitalCarrier newCarrier, uint32_t nMaxFrames, int32_t* pbCaptureFrames) {
  // A change of carrier empties queue and stream and restarts them.
  if (newCarrier != carrier) {
    // A stream of the other encoder is not continued.
    nQueued = nReady = nStreamHead = nStreamLevel = 0;
  }
  carrier = newCarrier;
  // Capture is off unless this lock asks for it and Prepare succeeds.
  bCaptureFrames = 0;
  // Allocates nothing; Process then outputs zeros.
  if (carrier == kCarrierNone) return S_OK;
  const uint32_t frameFrames = FrameFrames();
  const uint32_t periodWords = carrier == kCarrierAc3 ? kAc3PeriodWords : kCaPeriodWords;
  HRESULT hr = S_OK;
  if (carrier == kCarrierAc3) {
    if (pAc3 == nullptr) pAc3 = new (std::nothrow) tAc3Encoder();
    if (pAc3 == nullptr) return E_OUTOFMEMORY;
    tAc3EncoderResult result;
    const tAc3EncoderCommand reset = {kAc3CommandReset, 0, nullptr};
    // The AC-3 encoder is reset on every lock, including when it is reused.
    RunAc3EncoderCommand(pAc3, &result, &reset);
    hr = ac3Block.Grow(kAc3BlockSamples * k51);
    if (SUCCEEDED(hr)) hr = ac3Frame.Grow(kAc3FrameAreaWords);
  } else {
    if (pCa == nullptr) pCa = new (std::nothrow) tCaEncoder();
    if (pCa == nullptr) return E_OUTOFMEMORY;
    hr = caPlanes.Grow(kCaPlanes * kCaFrameSamples);
    if (SUCCEEDED(hr)) hr = caFrame.Grow(kCaBufferWords);
  }
  // These addresses are recorded before growing so that a reallocation can be detected below.
  const float* pQueueBefore = queue.Data();
  const uint16_t* pStreamBefore = stream.Data();
  if (SUCCEEDED(hr)) hr = work.Grow(static_cast<size_t>(nMaxFrames) * k51);
  // A frame's worth, a buffer, and the up to seven frames the decoder leaves for the next call.
  if (SUCCEEDED(hr)) hr = queue.Grow((static_cast<size_t>(frameFrames) + nMaxFrames + 8) * k51);
  // Three rings of nMax floats each, at offsets 0, nMax and 2 x nMax; at least 1 frame each, so
  // the array is never empty.
  if (SUCCEEDED(hr)) hr = delay.Grow(3 * static_cast<size_t>(nMaxFrames > 0 ? nMaxFrames : 1));
  if (SUCCEEDED(hr)) hr = burst.Grow(periodWords);
  // What is left of one period, one for each frame a buffer can complete, and one buffer's words.
  const size_t streamWords = static_cast<size_t>(periodWords) * (2 + (static_cast<size_t>(nMaxFrames) + 8) / frameFrames) + 2 * static_cast<size_t>(nMaxFrames);
  if (SUCCEEDED(hr)) hr = stream.Grow(streamWords);
  if (FAILED(hr)) return hr;
  // Counters restart only when new storage replaced the old, because the queued content is at the
  // old address.
  if (queue.Data() != pQueueBefore) nQueued = nReady = 0;
  if (stream.Data() != pStreamBefore) nStreamHead = nStreamLevel = 0;
  // The ring lengths derive from nMax, so a new size clears the delays.
  if (nMaxFrames != nMax) {
    delay.Clear();
    nDelayPos[0] = nDelayPos[1] = nDelayPos[2] = 0;
  }
  nMax = nMaxFrames;
  if (pbCaptureFrames != nullptr && *pbCaptureFrames != 0) {
    const bool ok = carrier == kCarrierAc3 ? frameDump.Prepare(kAc3CaptureSlot, kAc3FrameBytes)
                                          : frameDump.Prepare(kCaBurstBytes, kCaBurstBytes);
    // The failure is reported back through the caller's flag.
    if (!ok) *pbCaptureFrames = 0;
    bCaptureFrames = ok ? 1 : 0;
  }
  return S_OK;
}

// The interleaved order is L, R, C, LFE, Ls, Rs: the first four pass through unchanged.
void CDigitalOutCarrierPath::FoldFrame(float* w, const float* s, float back6, float back7) {
  w[0] = s[0];
  w[1] = s[1];
  w[2] = s[2];
  w[3] = s[3];
  // This is a latch: once the back pair has carried sound, every later frame is mixed, even when
  // the back pair is silent, including 5.1 input through Take51.
  if (back6 != 0.0f || back7 != 0.0f) bBackPairContent = 1;
  if (bBackPairContent != 0) {
    // Worked example: Ls 0.5, Rs 0, back6 0.2, back7 0 gives 0.4355 + 0.2 = 0.6355 and 0.245.
    w[4] = 0.871f * s[4] + back6 + 0.49f * s[5];
    w[5] = 0.871f * s[5] + back7 + 0.49f * s[4];
  } else {
    w[4] = s[4];
    w[5] = s[5];
  }
  // Once set, this disables the up-mix in UpmixQueued.
  if (w[4] != 0.0f || w[5] != 0.0f) bSurroundContent = 1;
}

bool CDigitalOutCarrierPath::FoldDown71To51(float* w, const float* s, uint32_t nFrames, uint32_t nIn) {
  if (nIn != 8) return false;
  for (uint32_t f = 0; f < nFrames; ++f, s += 8, w += k51) FoldFrame(w, s, s[6], s[7]);
  return true;
}

void CDigitalOutCarrierPath::Take51(float* w, const float* s, uint32_t nFrames) {
  // 5.1 goes through the same fold, so the back-pair latch still cross-mixes its surround pair.
  for (uint32_t f = 0; f < nFrames; ++f, s += k51, w += k51) FoldFrame(w, s, 0.0f, 0.0f);
}

void CDigitalOutCarrierPath::ApplyUpmixDelays(const tMatrixDecoderConfig& config, float* p, uint32_t nFrames) {
  // Mode 3 delays the surround pair by a buffer, the others the centre by a fifth of one.
  const bool bSurround = config.iMode == 3;
  // At nMax 480 the centre is delayed by 96 frames, or 2 ms at 48 kHz.
  const uint32_t length = bSurround ? nMax : nMax / 5;
  float* const ring = delay.Data();
  for (uint32_t f = 0; f < nFrames; ++f, p += k51) {
    // The gain applies to every frame, even when there is no delay.
    for (uint32_t c = 0; c < k51; ++c) p[c] *= kUpmixGain;
    // Below 5 frames the centre delay length is 0 (for example 4 / 5), so no delay runs.
    if (length == 0) continue;
    if (bSurround) {
      for (int i = 1; i <= 2; ++i) {
        // Surround left and right use rings 1 and 2 and swap sample by sample into channels 4 and
        // 5.
        float* line = ring + static_cast<size_t>(i) * nMax;
        const float delayed = line[nDelayPos[i]];
        line[nDelayPos[i]] = p[3 + i];
        p[3 + i] = delayed;
        nDelayPos[i] = nDelayPos[i] + 1 < length ? nDelayPos[i] + 1 : 0;
      }
    } else {
      const float delayed = ring[nDelayPos[0]];
      ring[nDelayPos[0]] = p[2];
      p[2] = delayed;
      nDelayPos[0] = nDelayPos[0] + 1 < length ? nDelayPos[0] + 1 : 0;
    }
  }
}

void CDigitalOutCarrierPath::UpmixQueued(const tMatrixDecoderSetting& matrix, tMatrixDecoder* pDecoder) {
  // Bypassed: every queued frame is ready as it stands.
  if (matrix.bEnable == 0 || pDecoder == nullptr || bSurroundContent != 0) {
    nReady = nQueued;
    return;
  }
  // Whole groups of 8 frames; the rest waits for the next buffer.
  while (nQueued - nReady >= 8) {
    // Worked example: 19 pending frames give n = 16, and 3 frames wait; n is further capped at the
    // decoder's limit.
    uint32_t n = (nQueued - nReady) & ~7u;
    if (n > kMatrixDecoderMaxFrames) n = kMatrixDecoderMaxFrames;
    float* p = queue.Data() + static_cast<size_t>(nReady) * k51;
    // Decodes in place with a stride of 6.
    RunMatrixDecoder(pDecoder, &matrix.config, p, n, k51, 0, 0, 0);
    ApplyUpmixDelays(matrix.config, p, n);
    nReady += n;
  }
}

bool CDigitalOutCarrierPath::EncodeAc3Frame(const float* pFrames) {
  double* const block = ac3Block.Data();
  const double* inputs[kAc3Slots];
  uint16_t strides[kAc3Slots];
  uint16_t channelWords[kAc3Slots] = {};
  // Each slot reads the interleaved double block at its own offset with a stride of 6.
  for (int slot = 0; slot < kAc3Slots; ++slot) {
    inputs[slot] = block + slot;
    strides[slot] = k51;
  }
  tAc3EncoderParams params = {inputs, strides, channelWords, kAc3Config51, ac3Frame.Data(), 0, kAc3BitStreamWord};
  const tAc3EncoderCommand command = {kAc3CommandEncodeBlock, 0, &params};
  tAc3EncoderResult result;
  // Zeroed first, so the frame area past the encoded words is zeros.
  ac3Frame.Clear();
  bool ok = true;
  for (int b = 0; b < kAc3BlocksPerFrame; ++b) {
    const float* src = pFrames + static_cast<size_t>(b) * kAc3BlockSamples * k51;
    for (int i = 0; i < kAc3BlockSamples; ++i) {
      // Reorders each frame into encoder slot order; slot 1 (C), for example, takes interleaved
      // channel 2.
      for (int slot = 0; slot < kAc3Slots; ++slot) block[i * k51 + slot] = src[i * k51 + kAc3SourceOfSlot[slot]];
    }
    RunAc3EncoderCommand(pAc3, &result, &command);
    if (result.iStatus != kAc3StatusOk || result.pOutput == nullptr) {
      ok = false;
      // A failing block fails the frame, but the remaining blocks still go through the encoder.
      continue;
    }
    // The offset becomes the frame's word count as the encoder reports it after this block.
    params.iWordOffset = result.pOutput->iFrameWords;
  }
  // Only a frame of exactly kAc3FrameWords is captured and packed.
  if (!ok || params.iWordOffset != kAc3FrameWords) return false;
  if (bCaptureFrames != 0) frameDump.Capture(ac3Frame.Data());
  // The frame is packed into burst, filled out to the 3072-word period.
  return PackIec61937Burst(kIec61937DataTypeAc3, kAc3BurstLength, ac3Frame.Data(), kAc3FrameWords, burst.Data(),
                           kAc3PeriodWords);
}

bool CDigitalOutCarrierPath::EncodeCaFrame(const float* pFrames) {
  float* const planes = caPlanes.Data();
  const float* pointers[kCaPlanes];
  for (int p = 0; p < kCaPlanes; ++p) {
    float* plane = planes + static_cast<size_t>(p) * kCaFrameSamples;
    pointers[p] = plane;
    // De-interleaves 512 frames into planes in C, L, R, Ls, Rs, LFE order.
    for (size_t i = 0; i < kCaFrameSamples; ++i) plane[i] = pFrames[i * k51 + kCaSourceOfPlane[p]];
  }
  // The frame buffer is prepared, the subbands analysed, then the frame encoded; packing follows.
  PrepareCaFrameBuffer(caFrame.Data());
  AnalyzeCaSubbands(kCaFullChannels, pointers, pCa);
  sysfx::EncodeCaFrame(pointers, pCa, caFrame.Data());
  if (!PackIec61937Burst(kIec61937DataTypeCaCore, kCaBurstLength, caFrame.Data(), kCaFrameWords, burst.Data(),
                         kCaPeriodWords)) {
    return false;
  }
  // The burst is captured only after it is packed.
  if (bCaptureFrames != 0) frameDump.Capture(burst.Data());
  return true;
}

void CDigitalOutCarrierPath::QueuePeriod(uint32_t nPeriodWords) {
  const uint32_t capacity = static_cast<uint32_t>(stream.Size());
  // Never torn: a period that does not fit whole is left out (the sizes make room for all).
  if (nStreamLevel + nPeriodWords > capacity) return;
  // Worked example: with capacity 7104, head 5000 and level 1500, a 3072-word period writes 604
  // words at 6500 and 2468 at 0.
  uint32_t at = (nStreamHead + nStreamLevel) % capacity;
  const uint16_t* src = burst.Data();
  for (uint32_t left = nPeriodWords; left > 0;) {
    const uint32_t chunk = capacity - at < left ? capacity - at : left;
    std::memcpy(stream.Data() + at, src, chunk * sizeof(uint16_t));
    src += chunk;
    left -= chunk;
    at = 0;
  }
  nStreamLevel += nPeriodWords;
}

void CDigitalOutCarrierPath::EmitStream(uint16_t* pOut, uint32_t nWords) {
  const uint32_t capacity = static_cast<uint32_t>(stream.Size());
  // Takes what the ring holds, up to the request.
  uint32_t take = nStreamLevel < nWords ? nStreamLevel : nWords;
  nStreamLevel -= take;
  while (take > 0) {
    const uint32_t chunk = capacity - nStreamHead < take ? capacity - nStreamHead : take;
    std::memcpy(pOut, stream.Data() + nStreamHead, chunk * sizeof(uint16_t));
    pOut += chunk;
    nWords -= chunk;
    take -= chunk;
    // A chunk reaches the end of the ring only when wrapping, so the head lands exactly on 0.
    nStreamHead = nStreamHead + chunk < capacity ? nStreamHead + chunk : 0;
  }
  // When the stream runs dry, the rest of the buffer is zeros rather than a partial burst.
  if (nWords > 0) std::memset(pOut, 0, nWords * sizeof(uint16_t));
}

void CDigitalOutCarrierPath::Process(const float* pIn, uint32_t nIn, uint16_t* pOut, uint32_t nOut, uint32_t nFrames,
                                     const tMatrixDecoderSetting& matrix, tMatrixDecoder* pDecoder) {
  // Output words: nOut per frame.
  const size_t nWords = static_cast<size_t>(nFrames) * nOut;
  // The validation refuses any other layout; zeros only keep a stray call from sending garbage.
  if (carrier == kCarrierNone || nFrames > nMax || !TakesChannels(nIn)) {
    std::memset(pOut, 0, nWords * sizeof(uint16_t));
    return;
  }
  if (pIn != nullptr && nIn == k51) {
    Take51(work.Data(), pIn, nFrames);
  } else if (pIn != nullptr) {
    FoldDown71To51(work.Data(), pIn, nFrames, nIn);
  } else {
    // A null input is encoded as silence, which keeps the burst timing.
    std::memset(work.Data(), 0, static_cast<size_t>(nFrames) * k51 * sizeof(float));
  }
  std::memcpy(queue.Data() + static_cast<size_t>(nQueued) * k51, work.Data(), static_cast<size_t>(nFrames) * k51 * sizeof(float));
  nQueued += nFrames;
  UpmixQueued(matrix, pDecoder);
  const uint32_t frameFrames = FrameFrames();
  while (nReady >= frameFrames) {
    // Each frame is encoded from the front of the queue.
    const bool ok = carrier == kCarrierAc3 ? EncodeAc3Frame(queue.Data()) : EncodeCaFrame(queue.Data());
    // A failed encode queues nothing, but its frames are still consumed.
    if (ok) QueuePeriod(carrier == kCarrierAc3 ? kAc3PeriodWords : kCaPeriodWords);
    nQueued -= frameFrames;
    nReady -= frameFrames;
    std::memmove(queue.Data(), queue.Data() + static_cast<size_t>(frameFrames) * k51,
                 static_cast<size_t>(nQueued) * k51 * sizeof(float));
  }
  EmitStream(pOut, static_cast<uint32_t>(nWords));
}

void CDigitalOutCarrierPath::WriteFrameDump() const {
  if (bCaptureFrames == 0) return;
  // The file depends on the carrier of the last lock.
  if (carrier == kCarrierAc3) frameDump.WriteFile(u"d:\\KdlFrmDmp.ac3", false);
  if (carrier == kCarrierCa) frameDump.WriteFile(u"d:\\kexaencdata.wav", true);
}
