// The encoder's command interface: statuses, block positions, state per object, frames.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "apo/sysfx/dsp/ac3/ac3_encoder.h"
#include "engine/tests/heap_counter.h"

namespace sysfx {
namespace {

// One stream: interleaved 5.1 blocks in the digital-output object's slot order, a frame buffer
// with a guard area behind it.
class CAc3Stream {
 public:
  static constexpr int kGuardWords = 64;

  CAc3Stream() : encoder(std::make_unique<tAc3Encoder>()), output(kAc3FrameWords + kGuardWords, 0xA5A5) {
    for (int slot = 0; slot < kAc3Slots; ++slot) {
      inputs[slot] = samples.data() + slot;
      strides[slot] = kAc3Slots;
    }
    params = {inputs, strides, extra, kAc3Config51, output.data(), 0, kAc3BitStreamWord};
  }

  tAc3EncoderResult Run(uint16_t command, uint16_t status = 0) {
    tAc3EncoderCommand c = {command, status, &params};
    tAc3EncoderResult r;
    RunAc3EncoderCommand(encoder.get(), &r, &c);
    if (r.pOutput != nullptr) params.iWordOffset = r.pOutput->iFrameWords;
    return r;
  }
  // Six blocks from fill(sample index, slot); the frame's words.
  template <typename F>
  std::vector<uint16_t> Frame(F&& fill) {
    Encode(fill);
    return std::vector<uint16_t>(output.begin(), output.begin() + kAc3FrameWords);
  }
  template <typename F>
  void Encode(F&& fill) {
    params.iWordOffset = 0;
    for (int b = 0; b < kAc3BlocksPerFrame; ++b) {
      for (int i = 0; i < kAc3BlockSamples; ++i) {
        for (int slot = 0; slot < kAc3Slots; ++slot) samples[i * kAc3Slots + slot] = fill(position + i, slot);
      }
      position += kAc3BlockSamples;
      tAc3EncoderResult r = Run(kAc3CommandEncodeBlock);
      EXPECT_EQ(r.iStatus, kAc3StatusOk);
    }
  }

  std::unique_ptr<tAc3Encoder> encoder;
  std::vector<double> samples = std::vector<double>(kAc3BlockSamples * kAc3Slots, 0.0);
  const double* inputs[kAc3Slots];
  uint16_t strides[kAc3Slots];
  uint16_t extra[kAc3Slots] = {};
  std::vector<uint16_t> output;
  tAc3EncoderParams params;
  long position = 0;
};

double Tone(long n, int slot) { return 0.3 * std::sin(0.01 * (slot + 1) * static_cast<double>(n)); }

TEST(Ac3Encoder, RejectedFirstBlockWritesNothingAndStaysAtBlockZero) {
  const struct {
    uint16_t config, bitStream;
    int16_t status;
  } cases[] = {
      {kAc3Config51 | 0x1000, kAc3BitStreamWord, kAc3StatusBadFscod},
      {kAc3Config51 | 0x1000, 0, kAc3StatusBadFscod},  // fscod is checked first
      {kAc3Config51 - 4, kAc3BitStreamWord, kAc3StatusBadAcmod},
      {kAc3Config51, kAc3BitStreamWord & ~31u, kAc3StatusBadDialnorm},
      {kAc3Config51, static_cast<uint16_t>((kAc3BitStreamWord & ~0x780u) | (8u << 7)), kAc3StatusBadBandwidth},
  };
  for (const auto& c : cases) {
    CAc3Stream s;
    s.Run(kAc3CommandReset);
    s.params.wConfig = c.config;
    s.params.wBitStream = c.bitStream;
    tAc3EncoderResult r = s.Run(kAc3CommandEncodeBlock);
    EXPECT_EQ(r.iTag, kAc3ResultTag);
    EXPECT_EQ(r.iStatus, c.status);
    EXPECT_EQ(s.output, std::vector<uint16_t>(kAc3FrameWords + CAc3Stream::kGuardWords, 0xA5A5));
    // A good record next starts the frame: the failed call did not advance the block.
    s.params.wConfig = kAc3Config51;
    s.params.wBitStream = kAc3BitStreamWord;
    std::vector<uint16_t> frame = s.Frame(Tone);
    EXPECT_EQ(frame[0], 0x0B77);
    EXPECT_EQ(s.output[kAc3FrameWords], 0xA5A5);
  }
}

TEST(Ac3Encoder, CommandsAndResults) {
  CAc3Stream s;
  tAc3EncoderResult r = s.Run(kAc3CommandReset);
  EXPECT_EQ(r.iTag, kAc3ResultTag);
  EXPECT_EQ(r.iStatus, 0);
  EXPECT_EQ(r.pOutput, nullptr);
  r = s.Run(7);
  EXPECT_EQ(r.iTag, -1);
  EXPECT_EQ(r.iStatus, -1);
  EXPECT_EQ(r.pOutput, nullptr);

  int total = 0;
  for (int b = 0; b < kAc3BlocksPerFrame; ++b) {
    r = s.Run(kAc3CommandEncodeBlock);
    ASSERT_EQ(r.iStatus, 0);
    ASSERT_NE(r.pOutput, nullptr);
    EXPECT_EQ(r.pOutput->iTag, kAc3DescriptorTag);
    total += r.pOutput->iWordsWritten;
    EXPECT_EQ(r.pOutput->iFrameWords, total);
    EXPECT_EQ(r.pOutput->pWritePosition, s.output.data() + total);
  }
  EXPECT_EQ(total, kAc3FrameWords);
  EXPECT_EQ(s.output[kAc3FrameWords], 0xA5A5);

  // An echoed status skips the block but keeps its place: block 1 of the next frame follows it.
  r = s.Run(kAc3CommandEncodeBlock, 9);
  EXPECT_EQ(r.iStatus, 9);
  EXPECT_EQ(r.pOutput->iWordsWritten, 0);
  r = s.Run(kAc3CommandEncodeBlock);
  EXPECT_EQ(r.pOutput->iWordsWritten, 0);  // that frame was never set up
  EXPECT_EQ(r.iStatus, 0);
}

// A block echoed in the middle of a frame leaves that frame unfinished: finishing it would send
// five blocks under a six-block header with valid CRCs, which decoders take for good audio.
TEST(Ac3Encoder, EchoMidFrameLeavesTheFrameUnfinished) {
  CAc3Stream s;
  s.Run(kAc3CommandReset);
  for (int b = 0; b < kAc3BlocksPerFrame; ++b) {
    tAc3EncoderResult r = s.Run(kAc3CommandEncodeBlock, b == 4 ? 3 : 0);
    ASSERT_NE(r.pOutput, nullptr);
    if (b == 4) {
      EXPECT_EQ(r.iStatus, 3);
    }
    if (b == 5) {
      EXPECT_EQ(r.pOutput->iWordsWritten, 0);
    }
  }
  s.Encode([](long, int) { return 0.0; });  // the next frame is whole again
  EXPECT_EQ(s.output[0], 0x0B77);
  EXPECT_NE(s.output[kAc3FrameWords - 1], 0);  // crc2
}

TEST(Ac3Encoder, EachEncoderKeepsItsOwnState) {
  auto other = [](long n, int slot) { return 0.2 * std::cos(0.003 * n * (slot + 2)); };
  CAc3Stream a, b, aAlone, bAlone;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint16_t> fa = a.Frame(Tone);
    std::vector<uint16_t> fb = b.Frame(other);
    EXPECT_EQ(fa, aAlone.Frame(Tone)) << f;
    EXPECT_EQ(fb, bAlone.Frame(other)) << f;
    EXPECT_NE(fa, fb);
  }
}

TEST(Ac3Encoder, ResetRestartsFromSilence) {
  CAc3Stream fresh, used;
  used.Frame(Tone);
  used.Frame(Tone);
  used.Run(kAc3CommandReset);
  used.position = 0;
  EXPECT_EQ(used.Frame(Tone), fresh.Frame(Tone));
}

TEST(Ac3Encoder, NonFiniteSamplesCountAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  auto poisoned = [&](long n, int slot) {
    if (n % 97 == 5) return slot % 2 ? nan : -inf;
    return Tone(n, slot);
  };
  auto zeroed = [&](long n, int slot) { return n % 97 == 5 ? 0.0 : Tone(n, slot); };
  CAc3Stream a, b;
  for (int f = 0; f < 3; ++f) EXPECT_EQ(a.Frame(poisoned), b.Frame(zeroed)) << f;
  // Huge values are held, then the stream goes on.
  auto huge = [](long n, int slot) { return n < 300 ? 1e300 * (slot - 2.5) : Tone(n, slot); };
  CAc3Stream c;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint16_t> frame = c.Frame(huge);
    EXPECT_EQ(frame[0], 0x0B77);
  }
}

TEST(Ac3Encoder, SilenceAndOnsets) {
  CAc3Stream s;
  s.Frame([](long, int) { return 0.0; });
  for (int ch = 0; ch < 5; ++ch) {
    const tAc3ChannelState& c = s.encoder->aChannel[ch];
    EXPECT_FALSE(c.bBlockSwitch);
    EXPECT_EQ(c.exponents.iStrategy, kAc3ExpD25);
    EXPECT_EQ(c.exponents.nFirst, 15);
    EXPECT_EQ(c.exponents.aGroup[0], 124);
  }
  // A click in block 2 of the next frame: short blocks and D45 there, D45 in block 3.
  s.Run(kAc3CommandReset);
  s.position = 0;
  s.params.iWordOffset = 0;
  for (int b = 0; b < kAc3BlocksPerFrame; ++b) {
    for (int i = 0; i < kAc3BlockSamples; ++i) {
      for (int slot = 0; slot < kAc3Slots; ++slot) {
        s.samples[i * kAc3Slots + slot] = (b == 2 && i >= 200) ? 0.8 * std::sin(0.5 * i) : 1e-5 * std::sin(0.1 * i);
      }
    }
    s.Run(kAc3CommandEncodeBlock);
    const tAc3ChannelState& c = s.encoder->aChannel[0];
    EXPECT_EQ(c.bBlockSwitch, b == 2) << b;
    if (b == 2 || b == 3) {
      EXPECT_EQ(c.exponents.iStrategy, kAc3ExpD45) << b;
    }
    if (b == 1) {
      EXPECT_EQ(c.exponents.iStrategy, kAc3ExpD25) << b;
    }
  }
}

TEST(Ac3Encoder, NoAllocationWhileEncoding) {
  CAc3Stream s;
  s.Frame(Tone);
  const uint64_t before = HeapAllocationCount();
  s.Encode(Tone);
  s.Encode([](long n, int) { return n % 500 == 0 ? 0.9 : 0.0; });
  EXPECT_EQ(HeapAllocationCount(), before);
}

TEST(Ac3Encoder, NullPointersAreRefused) {
  CAc3Stream s;
  s.params.ppInput = nullptr;
  EXPECT_EQ(s.Run(kAc3CommandEncodeBlock).iStatus, kAc3StatusNullPointer);
  s.params.ppInput = s.inputs;
  s.inputs[kAc3SlotLfe] = nullptr;
  EXPECT_EQ(s.Run(kAc3CommandEncodeBlock).iStatus, kAc3StatusNullPointer);
  s.params.wConfig = kAc3Config51 & ~8u;  // no LFE: its slot is not read
  EXPECT_EQ(s.Run(kAc3CommandEncodeBlock).iStatus, kAc3StatusOk);
  EXPECT_EQ(s.output[0], 0x0B77);
}

// A channel pointer the caller clears in the middle of a frame is refused like one cleared at its
// start, and the frame it leaves unfinished is not continued by the blocks after it.
TEST(Ac3Encoder, ChannelPointerClearedMidFrameIsRefused) {
  CAc3Stream s;
  ASSERT_EQ(s.Run(kAc3CommandEncodeBlock).iStatus, kAc3StatusOk);
  const double* centre = s.inputs[kAc3SlotC];
  s.inputs[kAc3SlotC] = nullptr;
  EXPECT_EQ(s.Run(kAc3CommandEncodeBlock).iStatus, kAc3StatusNullPointer);
  s.inputs[kAc3SlotC] = centre;
  for (int b = 2; b < kAc3BlocksPerFrame; ++b) {
    tAc3EncoderResult r = s.Run(kAc3CommandEncodeBlock);
    EXPECT_EQ(r.iStatus, kAc3StatusOk);
    ASSERT_NE(r.pOutput, nullptr);
    EXPECT_EQ(r.pOutput->iWordsWritten, 0) << "block " << b;
  }
  s.Encode([](long, int) { return 0.0; });  // the next frame starts afresh at block 0
  EXPECT_EQ(s.output[0], 0x0B77);
}

}  // namespace
}  // namespace sysfx
