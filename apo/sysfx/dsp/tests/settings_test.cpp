// The setting decoders against the values the keys' packings give, one table per key family.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "apo/sysfx/dsp/sysfx_settings.h"
#include "effect_keys/effect_keys.h"

using namespace sysfx;

namespace {

// Checks how a matrix-decoder key unpacks for each object at 44100 Hz and 4 channels, the
// per-object defaults at 96000 Hz and 8 channels, and the rate and layout lookups those values
// come from.
TEST(SysFxSettings, MatrixDecoderConfigClampsAndDefaults) {
  struct tCase {
    DWORD value;
    eSysFxObject object;
    tMatrixDecoderSetting expected;
  };
  // In the inner sets the second and third values follow rate and channels only for kRenderGfx,
  // where 44100 and 4 give 1 and 6; the other objects carry 2 and 7, the index for 48000 and the
  // layout for 6 channels checked below.
  const tCase cases[] = {
      // modes 11..15 become 3, parameter A 15 becomes 7, parameter B taken whole
      {15u << 21 | 15u << 8 | 7u << 4, kRenderLfx, {0, {3, 2, 7, 7, 7, 0, 0}}},
      {10u << 21 | 14u << 8 | 2u << 4 | 1u << 3 | 1u, kRenderGfx, {0, {10, 1, 6, 14, 2, 1, 1}}},
      // the enable and flag B only for the global objects
      {0x80000001u | 5u << 21, kDigitalOutGfx, {1, {5, 2, 7, 0, 0, 0, 1}}},
      {0x80000001u | 5u << 21, kDigitalOutLfx, {0, {5, 2, 7, 0, 0, 0, 0}}},
  };
  for (const tCase& c : cases) {
    const tMatrixDecoderSetting s = DecodeMatrixDecoderConfig(c.value, c.object, 44100, 4);
    EXPECT_EQ(0, std::memcmp(&s, &c.expected, sizeof s)) << std::hex << c.value << " object " << c.object;
  }
  // For kRenderGfx, 96000 Hz and 8 channels give index 5 and layout 9, while kRenderLfx keeps 2
  // and 7 whatever it is given.
  const tMatrixDecoderSetting gfx = DefaultMatrixDecoderSetting(kRenderGfx, 96000, 8);
  const tMatrixDecoderSetting gfxExpected{0, {3, 5, 9, 7, 3, 0, 0}};
  EXPECT_EQ(0, std::memcmp(&gfx, &gfxExpected, sizeof gfx));
  const tMatrixDecoderSetting lfx = DefaultMatrixDecoderSetting(kRenderLfx, 96000, 8);
  const tMatrixDecoderSetting lfxExpected{0, {3, 2, 7, 7, 0, 0, 0}};
  EXPECT_EQ(0, std::memcmp(&lfx, &lfxExpected, sizeof lfx));
  // Rates outside the eight listed, 22050 and 0 here, fall back to index 2, the one 48000 gets.
  const uint32_t rates[] = {32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000, 22050, 0};
  const int32_t indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 2, 2};
  for (size_t i = 0; i < std::size(rates); ++i) EXPECT_EQ(indices[i], MatrixDecoderRateIndex(rates[i])) << rates[i];
  EXPECT_EQ(6, MatrixDecoderLayout(4));
  EXPECT_EQ(9, MatrixDecoderLayout(8));
  EXPECT_EQ(7, MatrixDecoderLayout(6));
}

TEST(SysFxSettings, PackedSingleValues) {
  // pitch: byte 20 gives +6 semitones, byte 0 gives -6, 6 is unity
  EXPECT_EQ(6, DecodePitchShift(20).iSemitones);
  // Semitones are the low byte less 6, held at +6, so byte 12 already gives +6; bits 31 and 27 of
  // 0x88000006 set the enable and widener flags.
  EXPECT_EQ(-6, DecodePitchShift(0).iSemitones);
  EXPECT_EQ(0, DecodePitchShift(0x88000006u).iSemitones);
  EXPECT_EQ(1, DecodePitchShift(0x88000006u).bEnable);
  EXPECT_EQ(1, DecodePitchShift(0x88000006u).bWidener);
  // The ratio is 32767 times 2 to the semitones/12, less 1 and truncated: 0 semitones gives 32766,
  // and +6 gives 32767 × 1.41421 = 46339.53, so 46338.
  EXPECT_EQ(32766, DecodePitchShift(6).iRatio);
  EXPECT_EQ(46338, DecodePitchShift(12).iRatio);  // (int)(46339.53 - 1)
  // frame scale: n above 5 is 5, so 15 gives 32
  EXPECT_EQ(32.0f, DecodeRecFrameScale(0x8000000Fu).fFactor);
  EXPECT_EQ(1, DecodeRecFrameScale(0x8000000Fu).bEnable);
  EXPECT_EQ(8.0f, DecodeRecFrameScale(3).fFactor);
  EXPECT_EQ(1.0f, DefaultRecFrameScale().fFactor);
  // virtual speaker: only en gives table 0 preset 2; en, bit 0 and bits 4-7 = 3 give table 1 preset 3
  const tVirtualSpeakerSetting a = DecodeVirtualSpeaker(0x80000000u);
  EXPECT_EQ(1, a.bEnable);
  EXPECT_EQ(0, a.iTable);
  EXPECT_EQ(2, a.iPreset);
  const tVirtualSpeakerSetting b = DecodeVirtualSpeaker(0x80000031u);
  EXPECT_EQ(1, b.iTable);
  EXPECT_EQ(3, b.iPreset);
  EXPECT_EQ(5, DecodeVirtualSpeaker(0x00000500u).iPreset);
  EXPECT_EQ(1, DefaultVirtualSpeaker().iPreset);
  EXPECT_EQ(48000u, DefaultVirtualSpeaker().nRate);
  // module chain rows
  const tChainRowSetting s6 = DecodePostChainStage6(0x8000ABCDu);
  EXPECT_EQ(1, s6.bEnable);
  EXPECT_EQ(0xCD, s6.aiParam[0]);
  EXPECT_EQ(0xB, s6.aiParam[1]);
  EXPECT_EQ(0xA, s6.aiParam[2]);
  EXPECT_EQ(10, DefaultPostChainStage6().aiParam[0]);
  EXPECT_EQ(4, DefaultPostChainStage6().aiParam[1]);
  EXPECT_EQ(1, DefaultPostChainStage2().aiParam[0]);
  EXPECT_EQ(0, DecodePostChainStage2(0x80000002u).aiParam[0]);
  EXPECT_EQ(3, DefaultGfxMode().aiParam[0]);
  EXPECT_EQ(0xF, DecodeGfxMode(0x1Fu).aiParam[0]);
  // switches
  EXPECT_FALSE(DecodeHostGfxApo(2));
  EXPECT_TRUE(DecodeHostGfxApo(1));
  EXPECT_EQ(1, DecodeFlag(0x40));
  EXPECT_EQ(0, DecodeSpeakerOption(1, kRenderGfx, 2));
  EXPECT_EQ(1, DecodeSpeakerOption(0, kRenderLfx, 2));
  EXPECT_EQ(1, DecodeSpeakerOption(7, kRenderGfx, 1));
  EXPECT_EQ(0, DecodeLfxModeBits(0x08000000u).bMonoMix);
  EXPECT_EQ(1, DecodeLfxModeBits(0x80000000u).bMonoMix);
  EXPECT_EQ(1, DefaultLfxModeBits().bBit27);
}

// The LFE gain is 10 to the dB/20, so 6 dB gives 1.99526, and 4095 dB overflows a float and is
// held at FLT_MAX; the two top bits set the two flags.
TEST(SysFxSettings, LfeFilterGainIsCappedAtTheLargestFloat) {
  const tLfeFilterSetting s = DecodeLfeFilter(0xC0000000u | 4095u << 16 | 120u);
  EXPECT_EQ(1, s.bEnable);
  EXPECT_EQ(1, s.bLfeGain);
  EXPECT_EQ(120u, s.nCutoffHz);
  EXPECT_EQ(4095u, s.nLfeGainDB);
  EXPECT_EQ(FLT_MAX, s.fLfeGain);
  EXPECT_NEAR(1.99526f, DecodeLfeFilter(6u << 16).fLfeGain, 1e-4f);
  // b = 1 - cos(2 pi 1/4) = 1 at a quarter of the rate: k = 1 + sqrt(3)
  EXPECT_NEAR(2.7320508f, LfeFilterCoefficient(12000, 48000), 1e-6f);
  EXPECT_EQ(0.0f, LfeFilterCoefficient(100, 0));
}

// Band-set keys give times and gains from their bytes; then gains go to linear form, delays are
// scaled to a maximum, and a channel mask copies entries.
TEST(SysFxSettings, BandSetTimesGainsAndDelays) {
  tBandEntry e[kBandEntries];
  DefaultBandEntries(e);
  // byte 0 is the full 3.4, 34 and above 0; gain byte 0 is -3 dB, 60 and above +3 dB
  ApplyBandSetKey(kBandSetA, 0x00FF2200u, e);
  ApplyBandSetKey(kBandSetB, 0x110A0500u, e);
  ApplyBandSetKey(kBandSetC, 0x00FF1E00u, e);
  ApplyBandSetKey(kBandSetD, 0x3C000A14u, e);
  const float times[8] = {3.4f, 0.0f, 0.0f, 0.0f, 2.4f, 1.7f, 3.4f, 2.9f};
  const float gains[8] = {-3.0f, 0.0f, 3.0f, 0.0f, -3.0f, 3.0f, -1.0f, -2.0f};
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(times[i], e[i].fTime, 1e-6f) << i;
    EXPECT_NEAR(gains[i], e[i].fGainDB, 1e-6f) << i;
  }
  ComputeBandGains(e);
  EXPECT_NEAR(0.7079458f, e[0].fGain, 1e-6f);
  // Delays scale with time over 3.4 against M = 480: time 1.7 is half of that, so 240 samples.
  ComputeBandDelays(480, e);
  EXPECT_EQ(480, e[0].iDelay);  // time 3.4: the full delay of M samples
  EXPECT_EQ(0, e[1].iDelay);
  EXPECT_EQ(240, e[5].iDelay);
  ApplyBandSetChannelMask(0x3F, e);
  EXPECT_EQ(0.0f, e[2].fTime);
  ApplyBandSetChannelMask(0x33, e);
  EXPECT_EQ(e[4].fTime, e[2].fTime);
  EXPECT_EQ(e[5].fTime, e[3].fTime);
  EXPECT_EQ(e[4].fGainDB, e[2].fGainDB);
  EXPECT_EQ(e[5].fGainDB, e[3].fGainDB);
}

// Builds a biquad blob: the section count in the first 4 bytes, 4 zero bytes, then fill in each
// whole 8-byte double after them; the caller must ask for at least 4 bytes.
std::vector<uint8_t> BiquadBlob(uint32_t n, size_t size, double fill = 0.25) {
  std::vector<uint8_t> blob(size, 0);
  std::memcpy(blob.data(), &n, 4);
  for (size_t off = 8; off + 8 <= size; off += 8) std::memcpy(blob.data() + off, &fill, 8);
  return blob;
}

// A blob needs 8 header bytes plus 96 per section, two 48-byte records of six doubles, and the
// length check must hold under 32-bit overflow.
TEST(SysFxSettings, BiquadBlobSizes) {
  struct tCase {
    uint32_t n;
    size_t size;
    bool bOnChange;
    bool accepted;
  };
  const tCase cases[] = {
      {2, 8 + 96 * 2, false, true},
      {2, 8 + 96 * 2 - 1, false, false},  // one byte short
      {0, 8, false, true},                 // no sections, at the lock
      {0, 8, true, false},                 // on a change at least 56 bytes
      {0, 56, true, true},
      {0x2AAAAAABu, 8 + 96 * 12, false, false},  // 8 + 96 N wraps to 40 in 32 bits
      {0x80000000u, 1024, false, false},
      {7, 3, false, false},
  };
  for (const tCase& c : cases) {
    // Sizes under 4 still get a 4-byte buffer for the count, while the decoder is told the true
    // size.
    std::vector<uint8_t> blob = BiquadBlob(c.n, c.size < 4 ? 4 : c.size);
    tBiquadCoefficients q;
    EXPECT_EQ(c.accepted, DecodeBiquadBlob(blob.data(), c.size, c.bOnChange, &q)) << c.n << " " << c.size;
  }
  EXPECT_FALSE(DecodeBiquadBlob(nullptr, 100, false, nullptr));
}

// Record r, field k holds r × 10 + k, so each decoded value names its source; records are N per
// channel, left then right, and field 3 (a0) is dropped.
TEST(SysFxSettings, BiquadBlobRecordsAndRefusals) {
  // N = 15: twelve left sections from the first twelve records, the right ones from record 15 on
  const uint32_t n = 15;
  std::vector<uint8_t> blob = BiquadBlob(n, 8 + 96 * n);
  for (uint32_t r = 0; r < 2 * n; ++r) {
    for (int k = 0; k < 6; ++k) {
      const double v = r * 10 + k;
      std::memcpy(blob.data() + 8 + 48 * r + 8 * k, &v, 8);
    }
  }
  tBiquadCoefficients q;
  ASSERT_TRUE(DecodeBiquadBlob(blob.data(), blob.size(), false, &q));
  EXPECT_EQ(12u, q.nSections);
  EXPECT_EQ(110.0, q.aadCoef[0][11][0]);  // record 11, b0
  EXPECT_EQ(4.0, q.aadCoef[0][0][3]);     // a1 is field 4: a0 is skipped
  EXPECT_EQ(150.0, q.aadCoef[1][0][0]);   // record 15
  EXPECT_EQ(265.0, q.aadCoef[1][11][4]);  // record 26, a2
  // a non-finite coefficient refuses the blob; one in a skipped record or in a0 does not
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<uint8_t> bad = blob;
  // NaN in record 16, field 2, is the b2 of right section 1, a record the decoder keeps.
  std::memcpy(bad.data() + 8 + 48 * 16 + 8 * 2, &nan, 8);
  EXPECT_FALSE(DecodeBiquadBlob(bad.data(), bad.size(), false, &q));
  bad = blob;
  std::memcpy(bad.data() + 8 + 48 * 13, &nan, 8);  // left record 13 is past the twelve taken
  std::memcpy(bad.data() + 8 + 8 * 3, &nan, 8);    // a0 is not read
  EXPECT_TRUE(DecodeBiquadBlob(bad.data(), bad.size(), false, &q));
  EXPECT_EQ(0x25EF0840u, BiquadCoefficientKey(44100).fmtid.Data1);
  EXPECT_EQ(44100u, BiquadCoefficientKey(44100).pid);
}

// The 0x11 fill makes every int32 read 0x11111111; a table blob of 243 bytes is refused, and a
// dynamics blob needs at least 36.
TEST(SysFxSettings, TableAndDynamicsBlobs) {
  std::vector<uint8_t> blob(300, 0x11);
  tSpeakerEqTable table;
  EXPECT_FALSE(DecodeSpeakerEqTable(blob.data(), 243, &table));
  ASSERT_TRUE(DecodeSpeakerEqTable(blob.data(), 300, &table));
  EXPECT_EQ(0x11111111, table.aItems[11].iGainDB);
  tDynamicsSettings d;
  EXPECT_FALSE(DecodeDynamicsBlob(blob.data(), 35, &d));
  EXPECT_TRUE(DecodeDynamicsBlob(blob.data(), 36, &d));
}

// A gain byte reads as its value less 20, with no clamp: 0x28 gives 20, 0x14 gives 0, and 0xFF
// gives 235.
TEST(SysFxSettings, SharedKeysAsTheObjectsReadThem) {
  tEqParams eq;
  DefaultSysFxEq(&eq);
  EXPECT_EQ(0, eq.bEnable);
  DecodeSysFxEqKey(0, 0x80001428u, &eq);
  DecodeSysFxEqKey(2, 0x00FF0000u, &eq);
  EXPECT_EQ(1, eq.bEnable);
  EXPECT_EQ(20, eq.iGainDB[0]);
  EXPECT_EQ(0, eq.iGainDB[1]);
  EXPECT_EQ(-20, eq.iGainDB[2]);
  EXPECT_EQ(235, eq.iGainDB[9]);  // held by the design, not here
  // Environment values are 16-bit fields over 32767: dry sits high and wet low in the dry/wet key,
  // room size high and damping low, and the gain low in the delay/gain key.
  tSysFxEnvironment env = DefaultSysFxEnvironment();
  EXPECT_EQ(0, env.bEnable);
  EXPECT_FLOAT_EQ(15000.0f / 32767.0f, env.fWet);
  DecodeSysFxEnvironmentKey(kEnvEnableVolume, 0x80000000u, &env);
  DecodeSysFxEnvironmentKey(kEnvDryWet, 32767u << 16 | 0u, &env);
  DecodeSysFxEnvironmentKey(kEnvRoomDamp, 16384u << 16 | 8192u, &env);
  DecodeSysFxEnvironmentKey(kEnvDelayGain, 0x12340000u | 3276u, &env);
  EXPECT_EQ(1, env.bEnable);
  EXPECT_EQ(1.0f, env.fDry);
  EXPECT_EQ(0.0f, env.fWet);
  EXPECT_EQ(16384.0f / 32767.0f, env.fRoomSize);
  EXPECT_EQ(8192.0f / 32767.0f, env.fDamp);
  EXPECT_EQ(3276.0f / 32767.0f, env.fGain);
  const tTyvornSetting t = DefaultSysFxTyvorn();
  EXPECT_EQ(0.5f, t.fCentreGain);
  EXPECT_EQ(0.0f, t.fLeftGain);
}

}  // namespace
