// The digital harness's burst scan on crafted carriers: zeros until the first burst, then bursts
// whole periods apart whose payloads may hold the sync pair (any payload word pair can).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/render/render.h"

namespace {

struct tCodec {
  eDigitalCodec codec;
  uint16_t wDataType;  // Pc
  size_t nPeriodWords;
};
// IEC 61937: AC-3 frames of 1536 samples, the coherent-acoustics core's type I of 512 samples.
const tCodec kCodecs[] = {{eDigitalCodec::kAc3, 1, 3072}, {eDigitalCodec::kCa, 11, 1024}};

constexpr size_t kLead = 6;  // words of silence before the first burst

// kLead zeros, then nBursts bursts of the codec, one per period, each payload word pair a pseudo-
// random value, and a whole preamble copied into the first burst's payload at word fakeAt.
std::vector<uint16_t> Carrier(const tCodec& c, size_t nBursts, size_t fakeAt) {
  std::vector<uint16_t> words(kLead + nBursts * c.nPeriodWords, 0);
  uint32_t seed = 12345;
  for (size_t b = 0; b < nBursts; ++b) {
    uint16_t* p = &words[kLead + b * c.nPeriodWords];
    p[0] = 0xF872, p[1] = 0x4E1F, p[2] = c.wDataType, p[3] = 16 * 200;
    for (size_t i = 4; i < 4 + 200; ++i) p[i] = static_cast<uint16_t>((seed = seed * 1664525u + 1013904223u) >> 16);
  }
  const uint16_t preamble[] = {0xF872, 0x4E1F, c.wDataType, 16 * 200};
  for (size_t i = 0; i < 4 && fakeAt + i < kLead + c.nPeriodWords; ++i) words[fakeAt + i] = preamble[i];
  return words;
}

TEST(BurstScan, ASyncPairInAPayloadIsNotABurst) {
  for (const tCodec& c : kCodecs) {
    // Just after the preamble, inside the coded payload, in the zeros behind it, the period's last pair.
    for (size_t fakeAt : {kLead + 4, kLead + 100, kLead + c.nPeriodWords / 2, kLead + c.nPeriodWords - 2}) {
      SCOPED_TRACE(testing::Message() << "period " << c.nPeriodWords << ", sync pair at word " << fakeAt);
      const std::vector<uint16_t> words = Carrier(c, 3, fakeAt);
      EXPECT_EQ(EndOfBurstPeriod(words.data(), words.size(), 1, c.codec), kLead + c.nPeriodWords);
      EXPECT_EQ(EndOfBurstPeriod(words.data(), words.size(), 2, c.codec), kLead + 2 * c.nPeriodWords);
      EXPECT_EQ(EndOfBurstPeriod(words.data(), words.size(), 3, c.codec), kLead + 3 * c.nPeriodWords);
      EXPECT_EQ(EndOfBurstPeriod(words.data(), words.size(), 4, c.codec), 0u);
    }
  }
}

TEST(BurstScan, APeriodNotWholeYetEndsNothing) {
  for (const tCodec& c : kCodecs) {
    SCOPED_TRACE(testing::Message() << "period " << c.nPeriodWords);
    std::vector<uint16_t> words = Carrier(c, 2, kLead + 100);
    words.resize(words.size() - 2);
    EXPECT_EQ(EndOfBurstPeriod(words.data(), words.size(), 1, c.codec), kLead + c.nPeriodWords);
    EXPECT_EQ(EndOfBurstPeriod(words.data(), words.size(), 2, c.codec), 0u);
    const std::vector<uint16_t> silence(kLead, 0);
    EXPECT_EQ(EndOfBurstPeriod(silence.data(), silence.size(), 1, c.codec), 0u);
  }
}

}  // namespace
