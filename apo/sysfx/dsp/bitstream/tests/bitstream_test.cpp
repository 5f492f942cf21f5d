/*
 * Checks the bit writer and the burst packer against words worked by hand. It covers field order
 * across word boundaries, the capacity limit, resuming a stream, the multi-width PutFields against
 * one Put per field, counting without a buffer, and the burst layout.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "apo/sysfx/dsp/bitstream/bit_writer.h"
#include "apo/sysfx/dsp/bitstream/iec61937_burst.h"

namespace sysfx {
namespace {

TEST(BitWriter, FieldsGoMostSignificantFirstAcrossWords) {
  std::vector<uint16_t> words(4, 0xFFFF);
  CBitWriter w;
  w.Start(words.data(), 64);
  w.Put(0x5, 3);           // 101
  w.Put(0x1234, 16);       // straddles the first word
  w.PutRepeated(1, 1, 3);  // 111
  w.Put(0xABCDEF01, 32);
  EXPECT_EQ(w.BitsWritten(), 54u);
  // 54 bits fill three words; the last six stay pending until Flush stores them as the fourth
  // word.
  EXPECT_EQ(w.WordsStored(), 3u);
  w.Flush();
  // 101, 0001 0010 0011 0100, 111, then 0xABCDEF01, zero-padded to the word
  EXPECT_EQ(words[0], 0xA246);
  EXPECT_EQ(words[1], 0x9EAF);
  EXPECT_EQ(words[2], 0x37BC);
  EXPECT_EQ(words[3], 0x0400);
  EXPECT_FALSE(w.Overflowed());
}

TEST(BitWriter, NeverWritesPastItsCapacity) {
  std::vector<uint16_t> words(3, 0xEEEE);
  CBitWriter w;
  w.Start(words.data(), 20);
  w.Put(0xFFFF, 16);
  w.Put(0x3, 4);
  w.Put(0x1, 1);  // the 21st bit does not fit
  EXPECT_TRUE(w.Overflowed());
  EXPECT_EQ(w.BitsWritten(), 20u);
  w.PadToWord();  // nor do the 12 padding bits
  w.Flush();
  EXPECT_EQ(words[0], 0xFFFF);
  // The 4-bit field 0011 starts word 1, with zeros below it from Flush; word 2 keeps its fill
  // because no bit reached it.
  EXPECT_EQ(words[1], 0x3000);
  EXPECT_EQ(words[2], 0xEEEE);
}

TEST(BitWriter, ResumeKeepsPendingBitsInTheNewPlace) {
  std::vector<uint16_t> words(2, 0);
  CBitWriter w;
  w.Start(words.data(), 32);
  w.Put(0x7, 3);
  w.Resume(words.data(), 32);  // same stream, the word not stored yet
  w.Put(0x1FFF, 13);
  EXPECT_EQ(words[0], 0xFFFF);
  // Resume counts capacity from the three pending bits, so 32 - 3 = 29 are left; the 13 new bits
  // leave 16.
  EXPECT_EQ(w.BitsLeft(), 16u);
}

// Fields of their own widths give what a Put per field gives: into room enough, into too little
// room (the fields that do not fit are dropped) and without a buffer.
TEST(BitWriter, FieldsOfTheirOwnWidthsEqualOnePutEach) {
  std::mt19937 rng(7);
  std::vector<uint16_t> values(300);
  std::vector<uint8_t> widths(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<uint16_t>(rng());
    widths[i] = static_cast<uint8_t>(rng() % 17);
  }
  // One zero-width field and one full-width field test both edges of the width mask.
  widths[5] = 0;
  widths[6] = 16;
  for (size_t capacity : {size_t{4000}, size_t{1000}}) {
    // Each capacity runs once with a buffer and once only counting, which exercises both sides of
    // PutFields' null test.
    for (bool counting : {false, true}) {
      // Both buffers start with the same fill, so a word that only one writer touches makes the
      // comparison fail.
      std::vector<uint16_t> a(260, 0xA5A5), b(260, 0xA5A5);
      CBitWriter one, all;
      one.Start(counting ? nullptr : a.data(), capacity);
      all.Start(counting ? nullptr : b.data(), capacity);
      one.Put(0x5, 3);  // start off a word boundary
      all.Put(0x5, 3);
      for (size_t i = 0; i < values.size(); ++i) one.Put(values[i], widths[i]);
      all.PutFields(values.data(), widths.data(), static_cast<int>(values.size()));
      one.Flush();
      all.Flush();
      EXPECT_EQ(a, b) << capacity;
      EXPECT_EQ(one.BitsWritten(), all.BitsWritten()) << capacity;
      EXPECT_EQ(one.WordsStored(), all.WordsStored()) << capacity;
      EXPECT_EQ(one.BitsLeft(), all.BitsLeft()) << capacity;
      EXPECT_EQ(one.Overflowed(), all.Overflowed()) << capacity;
      if (!counting) {
        // Only compared with a buffer; while counting, the position stays null.
        EXPECT_EQ(one.WritePosition() - a.data(), all.WritePosition() - b.data()) << capacity;
      }
    }
  }
}

TEST(BitWriter, CountsWithoutABuffer) {
  CBitWriter w;
  w.Start(nullptr, 100);
  w.Put(0, 30);
  // Three 7-bit fields after 30 bits: 30 + 21 = 51.
  w.PutFields(std::vector<int>{1, 2, 3}.data(), 7, 3);
  EXPECT_EQ(w.BitsWritten(), 51u);
}

TEST(Iec61937Burst, PreamblePayloadAndZeroFill) {
  const uint16_t payload[3] = {0x0B77, 0x1234, 0xABCD};
  std::vector<uint16_t> burst(16, 0x5555);
  ASSERT_TRUE(PackIec61937Burst(kIec61937DataTypeAc3, 0x5000, payload, 3, burst.data(), burst.size()));
  // Sync words, AC-3 type 1, the length as given, the three payload words, then zeros up to word
  // 16.
  const std::vector<uint16_t> expected = {0xF872, 0x4E1F, 0x0001, 0x5000, 0x0B77, 0x1234, 0xABCD,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(burst, expected);
  std::vector<uint16_t> small(6, 0x5555);
  // Six words leave room for only two payload words, so packing fails and the buffer keeps its
  // fill.
  EXPECT_FALSE(PackIec61937Burst(kIec61937DataTypeCaCore, 0x3F78, payload, 3, small.data(), small.size()));
  EXPECT_EQ(small, std::vector<uint16_t>(6, 0x5555));
}

}  // namespace
}  // namespace sysfx
