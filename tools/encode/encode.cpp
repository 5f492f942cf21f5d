/*
 * Encodes a 48 kHz WAV into AC-3 or coherent-acoustics frames held as 16-bit words, then
 * serialises them as bytes or as IEC 61937 bursts. EncodeWav checks the rate and channel count and
 * picks an encoder. Each encoder reads the file through DecodeWavFrames, maps WAV channels onto
 * its own slot order, and writes frame f at words f × nFrameWords. StreamBytes and
 * PackStreamBursts read only that stream, so they need a completed EncodeWav.
 */
#include "tools/encode/encode.h"

#include <algorithm>
#include <memory>

#include "apo/sysfx/dsp/ac3/ac3_encoder.h"
#include "apo/sysfx/dsp/bitstream/iec61937_burst.h"
#include "apo/sysfx/dsp/ca/ca_encoder.h"

using namespace sysfx;

namespace {

constexpr size_t kAc3FrameSamples = kAc3BlockSamples * kAc3BlocksPerFrame;
// One 16-bit word per channel for each sample period of the stereo carrier that one frame spans.
constexpr size_t kAc3BurstWords = 2 * kAc3FrameSamples;
constexpr size_t kCaBurstWords = 2 * kCaFrameSamples;
constexpr uint16_t kAc3BurstLength = kAc3FrameBits;  // Pd in bits
// Interleaved WAV channel of each encoder slot L, C, R, Ls, Rs, LFE.
constexpr int kWavChannelOfSlot[kAc3Slots] = {0, 2, 1, 4, 5, 3};

bool EncodeAc3(const tWavView& file, tEncodedStream* out, std::string* pError) {
  const int channels = file.nChannels;
  // The file's frames plus one block, rounded up to whole frames. An empty file gives one frame,
  // and exactly one frame's samples gives two.
  const size_t frames = (file.nFrames + kAc3BlockSamples + kAc3FrameSamples - 1) / kAc3FrameSamples;
  auto encoder = std::make_unique<tAc3Encoder>();
  std::vector<float> samples(kAc3BlockSamples * channels);
  std::vector<double> block(kAc3BlockSamples * channels);
  const double* inputs[kAc3Slots] = {};
  uint16_t strides[kAc3Slots] = {};
  uint16_t unused[kAc3Slots] = {};
  for (int slot = 0; slot < kAc3Slots; ++slot) {
    // For two channels, the R slot reads WAV channel 1 and every other slot reads channel 0.
    int wav = channels == 6 ? kWavChannelOfSlot[slot] : (slot == kAc3SlotR ? 1 : 0);
    // Every slot points into the same interleaved block, stepping by the channel count, and the
    // block is refilled before each encode call.
    inputs[slot] = block.data() + wav;
    strides[slot] = static_cast<uint16_t>(channels);
  }
  out->nFrameWords = kAc3FrameWords;
  out->nFrameBytes = 2 * kAc3FrameWords;
  out->words.assign(frames * kAc3FrameWords, 0);
  // Configuration kAc3Config51 for six channels, 2 otherwise. The output pointer is set per frame.
  tAc3EncoderParams params = {inputs, strides, unused,
                              static_cast<uint16_t>(channels == 6 ? kAc3Config51 : 2),
                              nullptr, 0, kAc3BitStreamWord};
  tAc3EncoderCommand command = {kAc3CommandReset, 0, &params};
  tAc3EncoderResult result;
  // The reset runs once before the first block; its result is not checked.
  RunAc3EncoderCommand(encoder.get(), &result, &command);
  command.wCommand = kAc3CommandEncodeBlock;
  for (size_t f = 0; f < frames; ++f) {
    // Each frame starts at its own fixed place, with word offset 0.
    params.pOutput = &out->words[f * kAc3FrameWords];
    params.iWordOffset = 0;
    for (int b = 0; b < kAc3BlocksPerFrame; ++b) {
      DecodeWavFrames(file, f * kAc3FrameSamples + b * kAc3BlockSamples, kAc3BlockSamples, samples.data());
      // Widens the decoded floats into the doubles the encoder reads.
      std::copy(samples.begin(), samples.end(), block.begin());
      RunAc3EncoderCommand(encoder.get(), &result, &command);
      if (result.iStatus != kAc3StatusOk) {
        *pError = "the AC-3 encoder returned status " + std::to_string(result.iStatus);
        return false;
      }
      // The result's frame word count is where the next block of the same frame writes.
      params.iWordOffset = result.pOutput->iFrameWords;
    }
  }
  out->nFrames = frames;
  return true;
}

bool EncodeCa(const tWavView& file, tEncodedStream* out, std::string* pError) {
  if (file.nChannels != 6) {
    *pError = "the coherent-acoustics encoder takes 6 channels (L, R, C, LFE, Ls, Rs)";
    return false;
  }
  // The analysis bank's delay is under one frame; one frame more brings every sample out.
  const size_t frames = (file.nFrames + 2 * kCaFrameSamples - 1) / kCaFrameSamples;
  auto encoder = std::make_unique<tCaEncoder>();
  // Planes in the encoder's order C, L, R, Ls, Rs, LFE from the WAV's L, R, C, LFE, Ls, Rs.
  constexpr int kWavChannelOfPlane[kCaPlanes] = {2, 0, 1, 4, 5, 3};
  std::vector<float> planes(kCaPlanes * kCaFrameSamples);
  const float* pointers[kCaPlanes];
  // The plane pointers stay fixed; the planes are refilled each frame.
  for (int p = 0; p < kCaPlanes; ++p) pointers[p] = &planes[p * kCaFrameSamples];
  out->nFrameWords = kCaFrameWords;
  out->nFrameBytes = kCaFrameBytes;
  out->words.assign(frames * kCaFrameWords, 0);
  std::vector<uint16_t> buffer(kCaBufferWords);
  std::vector<float> samples(kCaFrameSamples * 6);
  for (size_t f = 0; f < frames; ++f) {
    DecodeWavFrames(file, f * kCaFrameSamples, kCaFrameSamples, samples.data());
    for (int p = 0; p < kCaPlanes; ++p) {
      // De-interleaves the samples: plane 0 (C) takes samples[i × 6 + 2].
      for (size_t i = 0; i < kCaFrameSamples; ++i) planes[p * kCaFrameSamples + i] = samples[i * 6 + kWavChannelOfPlane[p]];
    }
    // The buffer is prepared again for each frame before analysis and encoding; only its first
    // kCaFrameWords words are kept.
    PrepareCaFrameBuffer(buffer.data());
    AnalyzeCaSubbands(kCaFullChannels, pointers, encoder.get());
    EncodeCaFrame(pointers, encoder.get(), buffer.data());
    std::copy(buffer.begin(), buffer.begin() + kCaFrameWords, out->words.begin() + f * kCaFrameWords);
  }
  out->nFrames = frames;
  return true;
}

}  // namespace

// The rate is checked first. A 2-channel file passes here for either format, but EncodeCa refuses
// it.
bool EncodeWav(const tWavView& file, eEncodeFormat format, tEncodedStream* pStream, std::string* pError) {
  if (file.nSampleRate != 48000) {
    *pError = std::to_string(file.nSampleRate) + " Hz: the encoders take 48000 Hz";
    return false;
  }
  if (file.nChannels != 6 && file.nChannels != 2) {
    *pError = std::to_string(file.nChannels) + " channels: the encoders take 6 (L, R, C, LFE, Ls, Rs) or, for AC-3, 2";
    return false;
  }
  return format == eEncodeFormat::kAc3 ? EncodeAc3(file, pStream, pError) : EncodeCa(file, pStream, pError);
}

std::vector<uint8_t> StreamBytes(const tEncodedStream& stream) {
  std::vector<uint8_t> bytes;
  bytes.reserve(stream.nFrames * stream.nFrameBytes);
  for (size_t f = 0; f < stream.nFrames; ++f) {
    const uint16_t* frame = &stream.words[f * stream.nFrameWords];
    for (size_t i = 0; i < stream.nFrameBytes; ++i) {
      // High byte first within each word: 0x1234 gives 0x12 then 0x34. An odd nFrameBytes drops
      // the last word's low byte.
      bytes.push_back(static_cast<uint8_t>(i % 2 == 0 ? frame[i / 2] >> 8 : frame[i / 2] & 0xFF));
    }
  }
  return bytes;
}

// A coherent-acoustics burst carries 2040 bytes of the frame's zeroed buffer: the frame's words
// and zeros behind them.
std::vector<int16_t> PackStreamBursts(const tEncodedStream& stream, eEncodeFormat format) {
  const bool ac3 = format == eEncodeFormat::kAc3;
  const size_t burstWords = ac3 ? kAc3BurstWords : kCaBurstWords;
  // Each frame gets its own burstWords slot, packed independently of the others.
  std::vector<uint16_t> bursts(stream.nFrames * burstWords);
  for (size_t f = 0; f < stream.nFrames; ++f) {
    PackIec61937Burst(ac3 ? kIec61937DataTypeAc3 : kIec61937DataTypeCaCore, ac3 ? kAc3BurstLength : kCaBurstLength,
                      &stream.words[f * stream.nFrameWords], stream.nFrameWords, &bursts[f * burstWords], burstWords);
  }
  // Converts each word to a signed sample for the 16-bit WAV.
  return std::vector<int16_t>(bursts.begin(), bursts.end());
}
