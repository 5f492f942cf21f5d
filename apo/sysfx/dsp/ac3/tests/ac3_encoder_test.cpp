// The encoder's command interface: statuses, block positions, state per object, frames.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "apo/sysfx/dsp/ac3/ac3_encoder.h"
#include "testing/heap_counter.h"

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

// The exact bytes the encoder sends, pinned per programme and layout: a change anywhere in the
// stages (transform, exponents, allocation, quantisation, packing) changes a hash. A deliberate
// change to the stream updates the table; a speed-up must leave it as it is.
uint64_t Fnv1a(uint64_t h, uint16_t word) {
  for (int shift : {8, 0}) h = (h ^ ((word >> shift) & 0xFF)) * 0x100000001B3ull;
  return h;
}

// A repeatable value in -1..1 from a sample index and slot, the same on every platform.
double Noise(long n, int slot) {
  uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull;
  x += static_cast<uint64_t>(slot + 1) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 29;
  return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

TEST(Ac3Golden, OutputBytesArePinned) {
  using Fill = double (*)(long, int);
  const struct {
    const char* name;
    Fill fill;
  } programmes[] = {
      {"tones", [](long n, int slot) { return Tone(n, slot) + 0.2 * std::sin(0.37 * (slot + 3) * double(n)); }},
      {"noise", [](long n, int slot) { return 0.95 * Noise(n, slot); }},
      {"quiet", [](long n, int slot) { return 1e-4 * Tone(n, slot) + 2e-5 * Noise(n, slot); }},
      {"silence", [](long, int) { return 0.0; }},
      {"transients", [](long n, int slot) {
         const long phase = (n + 131 * slot) % 1700;
         return phase < 40 ? 0.9 * std::sin(0.8 * double(phase)) : 1e-3 * Tone(n, slot);
       }},
      {"non-finite and huge", [](long n, int slot) {
         const double special[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), 1e300, -1e300, 17.0, 1e-310};
         return n % 53 < 7 ? special[(n + slot) % 7] : 0.8 * Noise(n, slot);
       }},
  };
  const struct {
    const char* name;
    uint16_t config;
    uint16_t bitStream;
  } layouts[] = {
      {"3/2 with LFE", kAc3Config51, kAc3BitStreamWord},
      {"3/2", kAc3Config51 & ~8u, kAc3BitStreamWord},
      {"2/0", 2, kAc3BitStreamWord},
      {"2/0 with LFE, dsurmod 2", 2 | 8, kAc3BitStreamWord | (2u << 5)},
  };
  // Per programme and layout, over the words of four frames.
  const uint64_t expected[6][4] = {
      {0xda12b837ee9d00ffull, 0xb2dab7f2a5a60958ull, 0x682b28b85691a41dull, 0x41d301e81319d3f7ull},
      {0x77e3fadc09d8c057ull, 0x2aa0b99ce19c537full, 0x8c293bd8bef7732dull, 0x9676a285de41c76cull},
      {0xf01257c334a4bb97ull, 0xcac3e06ba7cf5809ull, 0xc34375e6ce1733cbull, 0x33a9ce40ea39a887ull},
      {0xfa157f29b6ee4be5ull, 0xd4dc3781ba63004dull, 0xeebd276c4e83e435ull, 0xea19bf7935170fa5ull},
      {0x5fa5e142b8616061ull, 0x37060172114c1a78ull, 0x54b2fd52549da92full, 0xb8139e29d2b192f8ull},
      {0x780c087cd2fb0df5ull, 0xac4239a3bf17de98ull, 0x92b71c3aa346e083ull, 0x633f9d0486184518ull},
  };
  for (int p = 0; p < 6; ++p) {
    for (int l = 0; l < 4; ++l) {
      CAc3Stream s;
      s.params.wConfig = layouts[l].config;
      s.params.wBitStream = layouts[l].bitStream;
      uint64_t h = 0xCBF29CE484222325ull;
      for (int f = 0; f < 4; ++f) {
        for (uint16_t word : s.Frame(programmes[p].fill)) h = Fnv1a(h, word);
      }
      EXPECT_EQ(h, expected[p][l]) << programmes[p].name << ", " << layouts[l].name << ": 0x" << std::hex << h;
    }
  }
}

}  // namespace
}  // namespace sysfx
