/*
 * Unit tests for the virtual-speaker engine. They cover its 512-point transform against FFTW, the
 * LSB-first bit reader and the preset parser on blobs made by BuildPresetBlob, the fields of the
 * built-in preset tables, and block processing. The processing tests include the exact mix-down,
 * preset lookup, pending reconfiguration, history on leaving the mix-down, non-finite input and
 * heap use. Engines come from MakeSpeaker, and Render feeds them whole blocks of interleaved
 * five-channel input. Two engines given equal input are expected to produce bitwise-equal output.
 */
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "apo/sysfx/dsp/virtual_speaker/tests/preset_builder.h"
#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker.h"
#include "testing/heap_counter.h"

using namespace sysfx;

namespace {

constexpr int N = kVsBlockFrames;

// The configuration fields are passed in the order mode, rate, id.
std::unique_ptr<tVirtualSpeaker> MakeSpeaker(int mode, int rate, int id) {
  auto speaker = std::make_unique<tVirtualSpeaker>();
  const tVirtualSpeakerConfig config = {mode, rate, id};
  EXPECT_TRUE(InitVirtualSpeaker(speaker.get(), &config));
  return speaker;
}

// Runs interleaved 5-channel frames (a whole number of blocks) through, returns stereo frames.
std::vector<float> Render(tVirtualSpeaker* speaker, const std::vector<float>& input) {
  // Integer division drops any partial trailing block, and its output frames stay zero.
  std::vector<float> output(input.size() / kVsInputs * 2);
  for (size_t b = 0; b < input.size() / (N * kVsInputs); ++b) {
    ProcessVirtualSpeaker(speaker, &input[b * N * kVsInputs], &output[b * N * 2]);
  }
  return output;
}

// The generator is seeded, so a given seed always yields the same vector. This lets two engines be
// fed identical noise.
std::vector<float> Noise(size_t count, uint32_t seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> v(count);
  for (float& x : v) x = u(rng);
  return v;
}

// --- the transform ---

TEST(VirtualSpeakerFft, MatchesFftw) {
  tVsFftTables tables;
  InitVirtualSpeakerFftTables(&tables);
  std::vector<std::complex<double>> in(kVsFftPoints), out(kVsFftPoints);
  // The plan is made once and executed for each seed. std::complex<double> has the same layout as
  // fftw_complex, so the vectors are passed straight to FFTW.
  fftw_plan plan = fftw_plan_dft_1d(kVsFftPoints, reinterpret_cast<fftw_complex*>(in.data()),
                                    reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<float> noise = Noise(2 * kVsFftPoints, seed, 1.0f);
    tVsSpectrum data;
    for (int n = 0; n < kVsFftPoints; ++n) {
      data.re[n] = noise[2 * n];
      data.im[n] = noise[2 * n + 1];
      in[n] = {noise[2 * n], noise[2 * n + 1]};
    }
    VirtualSpeakerFft512(&tables, &data);
    fftw_execute(plan);
    double peak = 0, error = 0;
    for (int k = 0; k < kVsFftPoints; ++k) {
      peak = std::max(peak, std::abs(out[k]));
      error = std::max(error, std::abs(out[k] - std::complex<double>(data.re[k], data.im[k])));
    }
    // The engine works in float, so its error is measured against FFTW's double result relative to
    // the peak magnitude.
    EXPECT_LE(error, 1e-5 * peak) << "seed " << seed;
  }
  fftw_destroy_plan(plan);
}

// --- the reader and the parser ---

TEST(VirtualSpeakerPreset, BitsAreTakenLeastSignificantFirstAndSignExtended) {
  // 0xB5 is 10110101. Its low three bits, 101, sign-extend to -3. The next five bits, 10110 (22),
  // give 22 - 32 = -10. A width of 0 reads 0 and consumes nothing. 0x80 gives -128. The low 31
  // bits of FF FF FF 7F are all ones, giving -1.
  const uint8_t bytes[] = {0xB5, 0x80, 0xFF, 0xFF, 0xFF, 0x7F};  // 1011 0101, 1000 0000, ...
  tPresetReader reader;
  StartPresetReader(&reader, bytes, sizeof bytes);
  EXPECT_EQ(ReadPresetBits(&reader, 3), -3);   // 101
  EXPECT_EQ(ReadPresetBits(&reader, 5), -10);  // 10110
  EXPECT_EQ(ReadPresetBits(&reader, 0), 0);
  EXPECT_EQ(ReadPresetBits(&reader, 8), -128);
  EXPECT_EQ(ReadPresetBits(&reader, 31), -1);  // 31 ones
  EXPECT_EQ(ReadPresetBits(&reader, 1), 0);    // the top bit of 0x7F
  EXPECT_EQ(ReadPresetBits(&reader, 16), 0);   // past the end
  StartPresetReader(&reader, bytes, sizeof bytes);
  // After a restart, the word is read little-endian from the first two bytes as 0x80B5, with no
  // sign extension.
  EXPECT_EQ(ReadPresetWord(&reader), 0x80B5);
}

// With the filter mask 0 the blob carries no coefficient stream, so the header alone is parsed and
// the reader should end exactly at the blob's end.
tTestPreset MixOnly() {
  tTestPreset p;
  p.bFilterMask = 0;
  for (int i = 0; i < 10; ++i) p.aiMix[i] = static_cast<int16_t>(1000 * (i + 1));
  for (int i = 0; i < 5; ++i) p.aiSendGain[i] = static_cast<int16_t>(-100 * (i + 1));
  return p;
}

// Only version 2 parses. Rate codes 0 to 3, 16, 17 and 0xFF map to the rates listed, while codes 4
// and 18 are rejected.
TEST(VirtualSpeakerPreset, HeaderFieldsAndRateCodes) {
  struct Case {
    uint8_t version, rateCode;
    BOOL parses;
    int32_t rate;
  } cases[] = {
      {2, 0, TRUE, 48000},   {2, 1, TRUE, 44100},   {2, 2, TRUE, 32000}, {2, 3, TRUE, 22050},
      {2, 16, TRUE, 192000}, {2, 17, TRUE, 96000},  {2, 0xFF, TRUE, kVsAnyRate},
      {2, 4, FALSE, 0},      {2, 18, FALSE, 0},     {1, 0, FALSE, 0},    {3, 0xFF, FALSE, 0},
  };
  for (const Case& c : cases) {
    tTestPreset p = MixOnly();
    p.bVersion = c.version;
    p.bRateCode = c.rateCode;
    p.awTailBins[0] = 65535;
    p.awTailBins[1] = 257;
    p.awTailBins[11] = 59;
    const std::vector<uint8_t> blob = BuildPresetBlob(p);
    tPresetReader reader;
    tVirtualSpeakerPreset header;
    ASSERT_EQ(ParseVirtualSpeakerPreset(&reader, blob.data(), blob.size(), &header), c.parses)
        << "version " << int{c.version} << " rate code " << int{c.rateCode};
    if (!c.parses) continue;
    EXPECT_EQ(header.iSampleRate, c.rate);
    EXPECT_EQ(header.iSize, static_cast<int32_t>(blob.size()));
    EXPECT_EQ(header.wSerial, 0x1234);
    EXPECT_EQ(header.bPresetId, 1);
    EXPECT_STREQ(header.szName, "test");
    EXPECT_EQ(header.aiSendGain[4], -500);
    // The ten flat mix words form five rows of two. Row 4, column 1 is flat word 9, which is 1000
    // * 10.
    EXPECT_EQ(header.aiMix[4][1], 10000);
    // Bin counts beyond the transform's are clamped at parse.
    EXPECT_EQ(header.awTailBins[0], 256);
    EXPECT_EQ(header.awTailBins[1], 256);
    EXPECT_EQ(header.awTailBins[11], 59);
    EXPECT_EQ(reader.nPosition, blob.size());
  }
}

// One partition of 32 groups whose values are given per group.
std::vector<int64_t> Partition(const std::vector<std::vector<int64_t>>& groups) {
  std::vector<int64_t> values(kVsPartitionTaps, 0);
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t i = 0; i < groups[g].size(); ++i) values[16 * g + i] = groups[g][i];
  }
  return values;
}

std::vector<float> ReadFirstPartition(const std::vector<uint8_t>& blob, size_t length) {
  tPresetReader reader;
  tVirtualSpeakerPreset header;
  EXPECT_TRUE(ParseVirtualSpeakerPreset(&reader, blob.data(), length, &header));
  std::vector<float> c(kVsPartitionTaps);
  ReadVirtualSpeakerCoefficients(&reader, &header, c.data());
  return c;
}

// In the third case the builder writes 20 of 25 bits: -(2^24) >> 5 = -524288, which is read back
// as -(2^24) and times 2^-19 gives -32. The fourth case has a maximum of 4 and a width of 31, so
// values are shifted by 27: 7 << 27 survives as 7. A scale exponent of 0 gives a scale of 2^1, so
// -4 reads as -8.
TEST(VirtualSpeakerPreset, CoefficientWidthsShiftsAndScales) {
  // Widths up to 31 bits sign-extend; a width above the maximum is read at the maximum and shifted
  // left; each value is scaled by 2^-(r-1), for any r.
  struct Case {
    int maxWidth, scaleExponent, groupWidth;
    std::vector<int64_t> values;  // as coded
    std::vector<double> wanted;
  } cases[] = {
      {31, 1, 31, {-(int64_t{1} << 30), (int64_t{1} << 30) - 1, -1, 0}, {-1073741824.0, 1073741823.0, -1.0, 0.0}},
      {20, 20, 20, {-524288, 524287, 1, -1}, {-1.0, 524287.0 / 524288.0, 1.0 / 524288.0, -1.0 / 524288.0}},
      {20, 20, 25, {-(int64_t{1} << 24), 32 * 5, -32}, {-32.0, 160.0 / 524288.0, -32.0 / 524288.0}},
      {4, 1, 31, {-(int64_t{1} << 30), int64_t{7} << 27}, {-1073741824.0, 939524096.0}},
      {0, 1, 9, {0, 0}, {0.0, 0.0}},  // nothing to read: zeros
      {20, 0, 3, {-4, 3}, {-8.0, 6.0}},
      {20, 255, 20, {1, -524288}, {std::ldexp(1.0, -254), std::ldexp(-524288.0, -254)}},
  };
  for (const Case& c : cases) {
    tTestPreset p;
    p.bFilterMask = 0x01;
    p.bMaxWidth = static_cast<uint8_t>(c.maxWidth);
    p.bScaleExponent = static_cast<uint8_t>(c.scaleExponent);
    p.partitions = {Partition({c.values, {1, -2, 3}})};
    // Only the first group has a width given. The second group {1, -2, 3} gets its least width, 3,
    // because 3 * 2 = 6 < 2^3.
    p.groupWidths = {c.groupWidth};
    const std::vector<uint8_t> blob = BuildPresetBlob(p);
    const std::vector<float> got = ReadFirstPartition(blob, blob.size());
    for (size_t i = 0; i < c.wanted.size(); ++i) {
      EXPECT_EQ(got[i], static_cast<float>(c.wanted[i])) << "max width " << c.maxWidth << " value " << i;
    }
    // The next group is read where the first one ended.
    const double scale = std::ldexp(1.0, 1 - c.scaleExponent);
    const int64_t next[] = {1, -2, 3};
    for (int i = 0; i < 3; ++i) {
      // Only the max-width-0 case is below 3, and with no bits written its values read as zeros.
      const int64_t coded = c.maxWidth < 3 ? 0 : next[i];
      EXPECT_EQ(got[16 + i], static_cast<float>(coded * scale)) << "max width " << c.maxWidth;
    }
  }
}

TEST(VirtualSpeakerPreset, ReadsStopAtTheSizeFieldAndAtTheRealEnd) {
  tTestPreset p = MixOnly();
  p.bFilterMask = 0x01;
  std::vector<int64_t> values(kVsPartitionTaps);
  for (int i = 0; i < kVsPartitionTaps; ++i) values[i] = (i % 7) - 3;
  p.partitions = {values};
  const std::vector<uint8_t> full = BuildPresetBlob(p);
  // The values -3..3 need 3 bits, so each group is 5 + 48 = 53 bits. The 32 groups are 1696 bits,
  // exactly 212 bytes, which leaves the header's length.
  const size_t header = full.size() - (32 * (5 + 16 * 3)) / 8;

  // A blob cut short inside its coefficients: what is missing reads as zeros, nothing beyond the
  // real end is touched (a copy of exactly that length, so a sanitizer sees any over-read).
  const size_t cut = header + 20;
  std::vector<uint8_t> shortBlob(full.begin(), full.begin() + cut);
  std::vector<float> got = ReadFirstPartition(shortBlob, shortBlob.size());
  // 20 bytes are 160 bits, which hold 3 whole groups (159 bits). The fourth group is partly
  // present and left unchecked; zeros are required from value 64 on.
  const int whole = (20 * 8) / (5 + 16 * 3);  // groups complete within 20 bytes
  for (int i = 0; i < 16 * whole; ++i) EXPECT_EQ(got[i], static_cast<float>(values[i] * std::ldexp(1.0, -19)));
  for (int i = 16 * (whole + 1); i < kVsPartitionTaps; ++i) ASSERT_EQ(got[i], 0.0f) << i;

  // The same bytes with a size field that ends them earlier: the size field wins.
  tTestPreset sized = p;
  sized.iSizeOverride = static_cast<int64_t>(cut);
  std::vector<uint8_t> sizedBlob = BuildPresetBlob(sized);
  EXPECT_EQ(ReadFirstPartition(sizedBlob, sizedBlob.size()), got);

  // A size field that ends inside the header: the fields past it are zeros.
  tTestPreset tiny = p;
  // Bytes 0 to 13 are the version, size, serial, two unnamed bytes, id, rate code, mask, maximum
  // width and scale exponent. A size of 14 keeps the scale exponent at offset 13 but zeroes
  // everything from the send gains on.
  tiny.iSizeOverride = 14;
  std::vector<uint8_t> tinyBlob = BuildPresetBlob(tiny);
  tPresetReader reader;
  tVirtualSpeakerPreset h;
  ASSERT_TRUE(ParseVirtualSpeakerPreset(&reader, tinyBlob.data(), tinyBlob.size(), &h));
  EXPECT_EQ(h.bScaleExponent, 20);
  for (int k = 0; k < kVsInputs; ++k) EXPECT_EQ(h.aiSendGain[k], 0);
  EXPECT_EQ(h.aiMix[0][0], 0);
  EXPECT_STREQ(h.szName, "");

  // Negative and enormous size fields, an empty blob, a null blob.
  for (int64_t size : {int64_t{-1}, int64_t{0x7FFFFFFF}}) {
    tTestPreset odd = p;
    odd.iSizeOverride = size;
    std::vector<uint8_t> blob = BuildPresetBlob(odd);
    ReadFirstPartition(blob, blob.size());
  }
  // A zero length and a null pointer are both refused.
  EXPECT_FALSE(ParseVirtualSpeakerPreset(&reader, full.data(), 0, &h));
  EXPECT_FALSE(ParseVirtualSpeakerPreset(&reader, nullptr, 100, &h));
}

// Without a name, the 0xFF marker is the last header byte.
TEST(VirtualSpeakerPreset, UnnamedBlobsHaveTheirCoefficientsRightAfterTheHeader) {
  tTestPreset p;
  p.bNamed = false;
  p.bFilterMask = 0x01;
  p.partitions = {Partition({{5, -6}})};
  const std::vector<uint8_t> blob = BuildPresetBlob(p);
  tPresetReader reader;
  tVirtualSpeakerPreset header;
  ASSERT_TRUE(ParseVirtualSpeakerPreset(&reader, blob.data(), blob.size(), &header));
  EXPECT_EQ(header.bNameLength, 0xFF);
  // The unnamed header is 14 fixed bytes, plus 10 bytes of sends, 24 of tail bins, 20 of mix, one
  // more byte and the marker: 70 in all. A name such as "test" would add a length byte, its four
  // characters and a terminator instead of the marker.
  EXPECT_EQ(reader.nPosition, 70u);
  float c[kVsPartitionTaps];
  ReadVirtualSpeakerCoefficients(&reader, &header, c);
  EXPECT_EQ(c[0], 5.0f / 524288.0f);
  EXPECT_EQ(c[1], -6.0f / 524288.0f);
}

// --- the built-in presets ---

TEST(VirtualSpeakerPresets, TablesHoldTheStatedPresets) {
  // Send gains are listed in units of 16384.
  struct Entry {
    int id;
    int rate;
    const char* name;
    uint8_t mask;
    int sends[5];
  };
  const Entry speakerMode[] = {
      {2, 44100, "Speaker Mode 1 (Reference)", 31, {0, 0, 0, 1, 1}},
      {2, 48000, "Speaker Mode 1 (Reference)", 31, {0, 0, 0, 1, 1}},
      {3, 44100, "Speaker Mode 2 (Wide)", 31, {0, 0, 0, 1, 1}},
      {3, 48000, "Speaker Mode 2 (Wide)", 31, {0, 0, 0, 1, 1}},
      {1, 44100, "VeskVirtSpk2", 31, {0, 0, 0, 1, 1}},
      {1, 48000, "VeskVirtSpk2", 31, {0, 0, 0, 1, 1}},
  };
  const Entry second[] = {
      {0, kVsAnyRate, "Stereo mixdown", 0, {0, 0, 0, 0, 0}}, {1, 48000, "DH1", 31, {1, 1, 1, 1, 1}},
      {2, 48000, "DH2", 31, {1, 1, 1, 1, 1}},                {3, 48000, "DH3", 31, {1, 1, 1, 1, 1}},
      {1, 44100, "DH1", 31, {1, 1, 1, 1, 1}},                {2, 44100, "DH2", 31, {1, 1, 1, 1, 1}},
      {3, 44100, "DH3", 31, {1, 1, 1, 1, 1}},
  };
  const uint16_t bins[12] = {256, 238, 220, 202, 184, 166, 148, 131, 113, 95, 77, 59};
  // 0.353515625 is 5792/16384 and 0.5 is 8192/16384. The C input goes to both ears, and each other
  // input goes to its own side.
  const float mix[5][2] = {{0.5f, 0}, {0.353515625f, 0.353515625f}, {0, 0.5f}, {0.5f, 0}, {0, 0.5f}};
  // An ASSERT inside the lambda returns only from the lambda, so the remaining entries are still
  // checked.
  auto check = [&](const tVirtualSpeakerBlob& blob, const Entry& e) {
    tPresetReader reader;
    tVirtualSpeakerPreset h;
    ASSERT_TRUE(ParseVirtualSpeakerPreset(&reader, blob.pData, blob.cbData, &h)) << e.name;
    EXPECT_EQ(h.iSize, static_cast<int32_t>(blob.cbData));
    EXPECT_EQ(h.bPresetId, e.id);
    EXPECT_EQ(h.iSampleRate, e.rate);
    EXPECT_STREQ(h.szName, e.name);
    EXPECT_EQ(h.bFilterMask, e.mask);
    EXPECT_EQ(h.bMaxWidth, 20);
    EXPECT_EQ(h.bScaleExponent, 20);
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(h.aiSendGain[k], e.sends[k] * 16384) << e.name;
      EXPECT_EQ(h.aiMix[k][0] / 16384.0f, mix[k][0]);
      EXPECT_EQ(h.aiMix[k][1] / 16384.0f, mix[k][1]);
    }
    for (int p = 0; p < 12; ++p) EXPECT_EQ(h.awTailBins[p], bins[p]);
  };
  for (int i = 0; i < kVsSpeakerModePresets; ++i) check(VIRTUAL_SPEAKER_SPEAKER_MODE_PRESETS[i], speakerMode[i]);
  for (int i = 0; i < kVsSecondPresets; ++i) check(VIRTUAL_SPEAKER_SECOND_PRESETS[i], second[i]);
}

// --- the engine ---

TEST(VirtualSpeaker, PlainMixDownIsExact) {
  // Mode 1 with id 0 is the mix-down entry, whose rate is kVsAnyRate, so it is found at any of
  // these rates.
  for (int rate : {44100, 32000, 8000}) {
    auto speaker = MakeSpeaker(1, rate, 0);
    // Inputs on a grid of 2^-10, so every product and sum below is exact in float.
    std::vector<float> in(4 * N * kVsInputs);
    std::mt19937 rng(rate);
    // The values are k/1024 with |k| <= 1024, and 0.353515625 is 181/512. Each product then needs
    // at most 19 significant bits and the three-term sum at most 21, within float's 24, so the
    // float and double sides agree exactly.
    for (float& x : in) x = static_cast<float>(static_cast<int>(rng() % 2049) - 1024) / 1024.0f;
    const std::vector<float> out = Render(speaker.get(), in);
    for (int n = 0; n < 4 * N; ++n) {
      const float* x = &in[n * kVsInputs];  // L, C, R, Ls, Rs
      ASSERT_EQ(out[2 * n], 0.5 * x[0] + 0.353515625 * x[1] + 0.5 * x[3]) << n;
      ASSERT_EQ(out[2 * n + 1], 0.5 * x[2] + 0.353515625 * x[1] + 0.5 * x[4]) << n;
    }
  }
}

// The same input through two engines gives the same output.
void ExpectSameOutput(tVirtualSpeaker* a, tVirtualSpeaker* b, uint32_t seed) {
  const std::vector<float> in = Noise(6 * N * kVsInputs, seed);
  // The vectors are compared element by element, so any rounding difference fails the test.
  EXPECT_EQ(Render(a, in), Render(b, in));
}

TEST(VirtualSpeaker, ConfigurationsThatFindNothingKeepThePresetInUse) {
  // The default load is id 1 at 48000 Hz of the speaker-mode table.
  auto reference = MakeSpeaker(0, 48000, 1);
  // Mode 2 finds no preset, so this engine must keep the default load and match the reference bit
  // for bit.
  auto otherMode = MakeSpeaker(2, 44100, 3);
  ExpectSameOutput(reference.get(), otherMode.get(), 1);

  auto dh2 = MakeSpeaker(1, 48000, 2);
  auto changed = MakeSpeaker(1, 48000, 2);
  // There is no id 2 at 32000 Hz and no id 4 at all, so both calls return 0 and leave DH2 loaded.
  // The 22050 Hz configuration set below also finds nothing.
  EXPECT_EQ(ConfigureVirtualSpeaker(&changed->engine, 2, 32000, FALSE), 0);
  EXPECT_EQ(ConfigureVirtualSpeaker(&changed->engine, 4, 48000, TRUE), 0);
  const tVirtualSpeakerConfig none = {0, 22050, 2};
  SetVirtualSpeakerConfig(changed.get(), &none);
  ExpectSameOutput(dh2.get(), changed.get(), 2);
}

TEST(VirtualSpeaker, EveryStatedPresetIsFoundAtItsRate) {
  auto speaker = MakeSpeaker(0, 48000, 1);
  for (int rate : {44100, 48000}) {
    for (int id = 1; id <= 3; ++id) {
      // Ids 1 to 3 are found at both rates with either flag value, and bMode takes the id. Id 0
      // exists only as the any-rate mix-down.
      EXPECT_EQ(ConfigureVirtualSpeaker(&speaker->engine, id, rate, FALSE), 1) << id << " " << rate;
      EXPECT_EQ(speaker->engine.bMode, id);
      EXPECT_EQ(ConfigureVirtualSpeaker(&speaker->engine, id, rate, TRUE), 1) << id << " " << rate;
    }
    EXPECT_EQ(ConfigureVirtualSpeaker(&speaker->engine, 0, rate, TRUE), 1);
    EXPECT_EQ(speaker->engine.bMode, 0);
  }
}

TEST(VirtualSpeaker, APendingConfigurationIsTakenAtTheNextBlock) {
  auto reference = MakeSpeaker(1, 44100, 3);
  auto speaker = MakeSpeaker(0, 48000, 2);
  const tVirtualSpeakerConfig config = {1, 44100, 3};
  SetVirtualSpeakerConfig(speaker.get(), &config);
  // SetVirtualSpeakerConfig only marks the change. The first ProcessVirtualSpeaker call takes it
  // and clears the flag.
  EXPECT_EQ(speaker->bReconfigurePending.load(), 1);
  // Neither has history yet, so from here on the two agree.
  ExpectSameOutput(reference.get(), speaker.get(), 3);
  EXPECT_EQ(speaker->bReconfigurePending.load(), 0);
}

// Noise rendered with filters before the mix-down, and during it, must leave no trace: on
// returning, the output equals a fresh engine's.
TEST(VirtualSpeaker, LeavingTheMixDownStartsTheFiltersOnFreshHistory) {
  auto speaker = MakeSpeaker(0, 48000, 3);
  Render(speaker.get(), Noise(4 * N * kVsInputs, 4));
  const tVirtualSpeakerConfig mixDown = {1, 48000, 0};
  SetVirtualSpeakerConfig(speaker.get(), &mixDown);
  Render(speaker.get(), Noise(2 * N * kVsInputs, 5));
  const tVirtualSpeakerConfig back = {0, 48000, 3};
  SetVirtualSpeakerConfig(speaker.get(), &back);
  auto fresh = MakeSpeaker(0, 48000, 3);
  ExpectSameOutput(fresh.get(), speaker.get(), 6);
}

TEST(VirtualSpeaker, NonFiniteSamplesCountAsSilence) {
  for (int id : {0, 1}) {  // the mix-down and DH1
    auto speaker = MakeSpeaker(1, 48000, id);
    auto clean = MakeSpeaker(1, 48000, id);
    std::vector<float> in = Noise(20 * N * kVsInputs, 7);
    std::vector<float> zeroed = in;
    const float bad[] = {NAN, INFINITY, -INFINITY};
    // Every 37th sample of the first three blocks gets NaN, +inf or -inf, chosen by the index
    // modulo 3. The clean engine gets 0 at the same places.
    for (size_t i = 0; i < 3 * N * kVsInputs; i += 37) {
      in[i] = bad[i % 3];
      zeroed[i] = 0.0f;
    }
    EXPECT_EQ(Render(speaker.get(), in), Render(clean.get(), zeroed));
    // Huge values are limited, so the transforms stay finite.
    std::vector<float> huge(2 * N * kVsInputs, 3e38f);
    for (float x : Render(speaker.get(), huge)) ASSERT_TRUE(std::isfinite(x));
  }
}

// The configurations alternate between modes 0 and 1 with ids 1 to 4 at 44100 Hz. Each is followed
// by two blocks, so every pending change is taken inside processing, which is where the heap count
// must stay unchanged.
TEST(VirtualSpeaker, BlocksAndReconfigurationAllocateNothing) {
  auto speaker = MakeSpeaker(0, 48000, 1);
  const std::vector<float> in = Noise(N * kVsInputs, 8);
  std::vector<float> out(2 * N);
  const uint64_t before = HeapAllocationCount();
  for (int i = 0; i < 4; ++i) {
    const tVirtualSpeakerConfig config = {i % 2, 44100, i + 1};
    SetVirtualSpeakerConfig(speaker.get(), &config);
    ProcessVirtualSpeaker(speaker.get(), in.data(), out.data());
    ProcessVirtualSpeaker(speaker.get(), in.data(), out.data());
  }
  EXPECT_EQ(HeapAllocationCount(), before);
}

}  // namespace
