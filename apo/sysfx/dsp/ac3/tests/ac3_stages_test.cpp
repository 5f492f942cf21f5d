// The encoder's stages against the A/52 reference vectors and direct formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apo/sysfx/dsp/ac3/ac3_bit_allocation.h"
#include "apo/sysfx/dsp/ac3/ac3_exponents.h"
#include "apo/sysfx/dsp/ac3/ac3_frame.h"
#include "apo/sysfx/dsp/ac3/ac3_input.h"
#include "apo/sysfx/dsp/ac3/ac3_mantissas.h"
#include "apo/sysfx/dsp/ac3/ac3_tables.h"
#include "apo/sysfx/dsp/ac3/ac3_transform.h"

namespace sysfx {
namespace {

// "7x28 6x3 ..." -> the values run by run.
std::vector<int> Runs(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  std::string run;
  while (in >> run) {
    // A token without 'x' makes find return npos, so substr(0, npos) keeps the whole token and the
    // count is 1: "15" adds one 15, while "7x28" adds twenty-eight 7s.
    size_t x = run.find('x');
    int value = std::stoi(run.substr(0, x));
    int count = x == std::string::npos ? 1 : std::stoi(run.substr(x + 1));
    out.insert(out.end(), count, value);
  }
  return out;
}

// Word 1 is solved so that the CRC over words 1 to 799 comes out zero, and word 1279 holds the CRC
// of words 800 to 1278, so the CRC over words 1 to 1279 must come out zero as well.
TEST(Ac3Crc, ReferenceFrame) {
  std::vector<uint16_t> frame(kAc3FrameWords, 0);
  frame[0] = 0x0B77;
  frame[2] = 0x1234;
  frame[800] = 0x0001;
  // Words 2 to 799 are set before this call, because the solved word depends on all of them.
  frame[1] = SolveAc3Crc1(frame.data());
  frame[1279] = Ac3Crc16(&frame[800], 479);
  EXPECT_EQ(frame[1], 0x78F7);
  EXPECT_EQ(frame[1279], 0xBF82);
  EXPECT_EQ(Ac3Crc16(&frame[1], 799), 0);
  EXPECT_EQ(Ac3Crc16(&frame[1], 1279), 0);
}

// A fixed seed keeps the fifty frames the same on every run; each frame gets the same two CRC
// words as the reference frame.
TEST(Ac3Crc, RandomFramesCheckToZero) {
  std::mt19937 rng(7);
  std::vector<uint16_t> frame(kAc3FrameWords);
  for (int trial = 0; trial < 50; ++trial) {
    for (uint16_t& w : frame) w = static_cast<uint16_t>(rng());
    frame[1] = SolveAc3Crc1(frame.data());
    frame[1279] = Ac3Crc16(&frame[800], 479);
    ASSERT_EQ(Ac3Crc16(&frame[1], 799), 0);
    // This range takes in the stored word 1279, so a frame whose data and CRC agree leaves a zero
    // remainder.
    ASSERT_EQ(Ac3Crc16(&frame[800], 480), 0);
  }
}

// The sections run side by side over several channels give exactly what each section gives
// run alone over one channel's block, its state carried from block to block.
TEST(Ac3Input, BiquadsSideBySideEqualOneSectionAtATime) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> sample(-1.0, 1.0);
  const struct {
    const tAc3Biquad* sections;
    int nSections;
  } filters[] = {{AC3_TRANSIENT_HIGHPASS, 2}, {AC3_LFE_LOWPASS, 4}};
  for (const auto& f : filters) {
    for (int nChannels : {1, 2, 3, 5}) {
      for (bool inPlace : {false, true}) {
        // Each channel keeps four doubles per section, all zero at the start; refState is a
        // separate copy that the reference loop advances on its own.
        std::vector<std::vector<double>> state(nChannels, std::vector<double>(4 * f.nSections, 0.0));
        std::vector<std::vector<double>> refState = state;
        // Two blocks, so the second one starts from the state the first left behind and the carry
        // from block to block is checked.
        for (int block = 0; block < 2; ++block) {
          std::vector<std::vector<double>> in(nChannels, std::vector<double>(kAc3BlockSamples));
          for (auto& ch : in) {
            for (double& x : ch) x = sample(rng);
          }
          std::vector<std::vector<double>> out(nChannels, std::vector<double>(kAc3BlockSamples));
          std::vector<double (*)[4]> states;
          std::vector<const double*> ins;
          std::vector<double*> outs;
          for (int c = 0; c < nChannels; ++c) {
            states.push_back(reinterpret_cast<double (*)[4]>(state[c].data()));
            // In place, the output buffer holds the samples and is passed as both input and
            // output, so each sample must be read before it is overwritten.
            if (inPlace) out[c] = in[c];
            ins.push_back(inPlace ? out[c].data() : in[c].data());
            outs.push_back(out[c].data());
          }
          RunAc3Biquads(f.sections, f.nSections, states.data(), ins.data(), outs.data(), nChannels, kAc3BlockSamples);
          for (int c = 0; c < nChannels; ++c) {
            std::vector<double> x = in[c];
            for (int s = 0; s < f.nSections; ++s) {
              const tAc3Biquad& q = f.sections[s];
              // The reference is direct form I: with inputs x1, x2 and outputs y1, y2, y = b x +
              // 2g x1 + h x2 - 2f y1 - a y2.
              double* st = &refState[c][4 * s];  // x1, x2, y1, y2
              for (double& v : x) {
                const double y = q.b * v + 2.0 * q.g * st[0] + q.h * st[1] - 2.0 * q.f * st[2] - q.a * st[3];
                // x2 takes the old x1 before x1 takes the new sample, and likewise for the
                // outputs; the other order would lose the older value.
                st[1] = st[0], st[0] = v, st[3] = st[2], st[2] = y;
                // Each section's output is the next section's input, so the sections run in
                // cascade.
                v = y;
              }
            }
            // The comparison is exact, so the side-by-side code must do the same operations in the
            // same order as this loop.
            EXPECT_EQ(out[c], x) << f.nSections << " sections, " << nChannels << " channels, channel " << c;
            EXPECT_EQ(state[c], refState[c]);
          }
        }
      }
    }
  }
}

// The input stage, channels two to a register, gives exactly what each channel gives on its own:
// the conditioning, then the LFE low-pass or the transient high-pass with its energy and peaks.
TEST(Ac3Input, StageEqualsOneChannelAtATime) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> sample(-1.2, 1.2);
  // Each kind of value the conditioning must handle: NaN, both infinities, a huge value, values on
  // and beyond ±16, negative zero and a subnormal.
  const double special[] = {NAN, INFINITY, -INFINITY, 1e300, -20.0, 16.0, -16.0, -0.0, 1e-310};
  for (int nFull : {1, 2, 3, 5}) {
    for (bool lfe : {false, true}) {
      const int nChannels = nFull + (lfe ? 1 : 0);
      // The stride of 7 is larger than the six channels at most, so some interleaved slots are
      // read by no channel.
      const int stride = 7;
      std::vector<double> dc(nChannels, 0.0), refDc(nChannels, 0.0);
      std::vector<std::vector<double>> filter(nChannels, std::vector<double>(16, 0.0)), refFilter = filter;
      for (int block = 0; block < 3; ++block) {
        std::vector<double> interleaved(kAc3BlockSamples * stride);
        // About one sample in fifty is special; the others grow with the block, up to ±3.6 in the
        // third block.
        for (double& x : interleaved) x = rng() % 50 == 0 ? special[rng() % 9] : (block + 1) * sample(rng);
        std::vector<std::vector<double>> out(nChannels, std::vector<double>(kAc3BlockSamples));
        std::vector<tAc3InputChannel> channels(nChannels);
        for (int c = 0; c < nChannels; ++c) {
          // When lfe is set, the last channel is the LFE; energy and peaks start at zero and are
          // filled in by the stage.
          channels[c] = {interleaved.data() + c, stride, lfe && c == nFull, &dc[c],
                         reinterpret_cast<double (*)[4]>(filter[c].data()), out[c].data(), 0.0, {}};
        }
        RunAc3InputStage(channels.data(), nChannels);
        for (int c = 0; c < nChannels; ++c) {
          const bool isLfe = channels[c].bLfe;
          // The LFE gets four low-pass sections, and a full channel gets two high-pass sections.
          const tAc3Biquad* sections = isLfe ? AC3_LFE_LOWPASS : AC3_TRANSIENT_HIGHPASS;
          const int nSections = isLfe ? 4 : 2;
          double energy = 0.0, peak[4] = {};
          std::vector<double> expected(kAc3BlockSamples);
          for (int i = 0; i < kAc3BlockSamples; ++i) {
            double x = interleaved[i * stride + c];
            // Non-finite values become zero first, then everything is held within ±16.
            if (!std::isfinite(x)) x = 0.0;
            x = std::clamp(x, -16.0, 16.0);
            // Half the input minus a running DC estimate, which moves by 0.0001 of each output: a
            // first sample of 1.0 gives y = 0.49975 and an estimate of 0.000049975.
            const double y = 0.49975 * x - refDc[c];
            refDc[c] += 0.0001 * y;
            // Energy is taken from the conditioned signal, before any filter.
            energy += y * y;
            double v = y;
            for (int s = 0; s < nSections; ++s) {
              const tAc3Biquad& q = sections[s];
              double* st = &refFilter[c][4 * s];  // x1, x2, y1, y2
              const double f = q.b * v + 2.0 * q.g * st[0] + q.h * st[1] - 2.0 * q.f * st[2] - q.a * st[3];
              st[1] = st[0], st[0] = v, st[3] = st[2], st[2] = f;
              v = f;
            }
            // The LFE outputs its low-passed signal; a full channel outputs the conditioned y, and
            // its high-pass output only feeds the peaks.
            expected[i] = isLfe ? v : y;
            // i / 64 places the 256 samples into four segments of 64, each keeping its largest
            // filtered magnitude.
            peak[i / 64] = std::max(peak[i / 64], std::fabs(v));
          }
          const std::string where = std::to_string(nChannels) + " channels, channel " + std::to_string(c);
          EXPECT_EQ(out[c], expected) << where;
          EXPECT_EQ(dc[c], refDc[c]) << where;
          EXPECT_EQ(filter[c], refFilter[c]) << where;
          if (!isLfe) {
            // Mean square over the block.
            EXPECT_EQ(channels[c].fEnergy, energy / kAc3BlockSamples) << where;
            for (int k = 0; k < 4; ++k) EXPECT_EQ(channels[c].afPeak[k], peak[k]) << where << ", segment " << k;
          }
        }
      }
    }
  }
}

// One allocation case: exponents for bins 0 to nEnd - 1, the offset, and the baps expected back.
struct tBapCase {
  const char* name;
  int nEnd;
  tAc3AllocationCodes codes;
  std::vector<int> exps;
  int iOffset;
  std::vector<int> baps;
};

TEST(Ac3BitAllocation, ReferenceVectors) {
  const tAc3AllocationCodes lfeCodes = {2, 1, 1, 2, 4, 4};
  std::vector<int> ramp(181);
  // Exponent 3 rising by one every 8 bins and held at 24 from bin 168 on.
  for (int k = 0; k < 181; ++k) ramp[k] = std::min(24, 3 + k / 8);
  std::vector<int> silent(181, 24);
  silent[0] = 15;
  // The exponents that D25 gives for silence: 15, then steps of 2 that cover two bins each (bins 1
  // and 2 are 17) up to 24 at bin 9.
  for (int k = 1; k < 181; ++k) silent[k] = std::min(24, 15 + 2 * ((k + 1) / 2));
  const std::vector<tBapCase> cases = {
      {"lfe v=0", 7, lfeCodes, std::vector<int>(7, 10), 0, Runs("6x7")},
      {"lfe v=88", 7, lfeCodes, std::vector<int>(7, 10), 88, Runs("9x7")},
      {"lfe exp0=4", 7, lfeCodes, Runs("4 10x6"), 0, Runs("7 6x6")},
      {"ramp v=0", 181, kAc3AllocationCodes, ramp, 0,
       Runs("7x28 6x3 7x1 6x16 5x7 6x1 4x5 5x3 3x3 4x5 2x1 3x6 4x1 2x5 3x3 1x8 0x85")},
      {"ramp v=-112", 181, kAc3AllocationCodes, ramp, -112,
       Runs("2x8 1x1 2x7 1x1 2x7 1x1 2x3 1x20 0x7 1x1 0x125")},
      {"ramp v=-167", 181, kAc3AllocationCodes, ramp, -167, Runs("0x181")},
      {"silence v=-112", 181, kAc3AllocationCodes, silent, -112, Runs("0x181")},
      {"silence v=16", 181, kAc3AllocationCodes, silent, 16, Runs("0x181")},
  };
  for (const tBapCase& c : cases) {
    std::vector<uint8_t> exps(c.exps.begin(), c.exps.end());
    tAc3Mask mask;
    // The mask depends only on the exponents and codes; the offset and floor come in afterwards,
    // when the baps are computed.
    ComputeAc3Mask(exps.data(), c.nEnd, c.codes, &mask);
    std::vector<uint8_t> bap(c.nEnd);
    ComputeAc3Bap(mask, c.iOffset, c.codes.iFloor, bap.data());
    EXPECT_EQ(std::vector<int>(bap.begin(), bap.end()), c.baps) << c.name;
  }
  std::vector<uint8_t> exps(ramp.begin(), ramp.end());
  tAc3Mask mask;
  ComputeAc3Mask(exps.data(), 181, kAc3AllocationCodes, &mask);
  const std::vector<int> expectedMask = Runs(
      "2048x8 1965 1920x7 1837 1792x7 1709 1664x3 1765 1701 1643 1643 1592 1547 1527 1499 1439 1377 1318 1263 "
      "1203 1168 1184 1163 1196 1219 1312");
  // Only the first 47 mask values are pinned.
  EXPECT_EQ(std::vector<int>(mask.aMask, mask.aMask + 47), expectedMask);
}

TEST(Ac3BitAllocation, SearchTakesTheLargestFittingOffsetOrNothing) {
  std::vector<uint8_t> exps(181);
  for (int k = 0; k < 181; ++k) exps[k] = static_cast<uint8_t>(std::min(24, 3 + k / 8));
  tAc3Mask mask;
  ComputeAc3Mask(exps.data(), 181, kAc3AllocationCodes, &mask);
  uint8_t bap[256];
  // One channel: its mask and the buffer its baps go to.
  tAc3BlockAllocation block = {{&mask}, {bap}, 1};
  for (int budget : {0, 40, 300, 900, 5000}) {
    int bits = -1;
    // The offset comes back as coarse and fine parts, with v = 16 coarse + fine - 240: coarse 15
    // and fine 0 give 0, and coarse 0 and fine 0 give -240, which marks that nothing fitted.
    tAc3SnrOffset snr = SearchAc3SnrOffset(block, budget, &bits);
    const int v = 16 * snr.iCoarse + snr.iFine - 240;
    // Nothing fitted: the reported bits are 0, and even the smallest other offset, -239, needs
    // more than the budget.
    if (snr.iCoarse == 0 && snr.iFine == 0) {
      EXPECT_EQ(bits, 0);
      EXPECT_GT(CountAc3MantissaBits(block, -239), budget) << "something fitted at budget " << budget;
      continue;
    }
    EXPECT_LE(bits, budget);
    EXPECT_EQ(bits, CountAc3MantissaBits(block, v));
    // Below the top offset of 15, one step more must overflow the budget, so the search returned
    // the largest offset that fits.
    if (v < 15) {
      EXPECT_GT(CountAc3MantissaBits(block, v + 1), budget) << "budget " << budget;
    }
  }
}

// The search's bit count equals the bits of the baps the allocation gives, with the bap 1, 2 and 4
// mantissas grouped in threes, threes and twos over all the block's channels.
TEST(Ac3BitAllocation, CountEqualsTheBitsOfTheBaps) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> step(-2, 2);
  tAc3Mask masks[3];
  uint8_t baps[3][256] = {};
  // The third channel has 7 bins, as the LFE does.
  const int ends[3] = {181, 181, 7};
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<uint8_t> exps(ends[ch]);
    int e = ch * 4;
    // A random walk from 0, 4 or 8, in steps of -2 to 2, held within 0 to 24.
    for (uint8_t& x : exps) x = static_cast<uint8_t>(e = std::clamp(e + step(rng), 0, 24));
    ComputeAc3Mask(exps.data(), ends[ch], kAc3AllocationCodes, &masks[ch]);
  }
  tAc3BlockAllocation block = {{&masks[0], &masks[1], &masks[2]}, {baps[0], baps[1], baps[2]}, 3};
  std::set<int> seen;
  // Offsets from -240 to 12 in steps of 7.
  for (int v = -240; v <= 16; v += 7) {
    int count[16] = {};
    for (int ch = 0; ch < 3; ++ch) {
      ComputeAc3Bap(masks[ch], v, kAc3AllocationCodes.iFloor, baps[ch]);
      for (int k = 0; k < ends[ch]; ++k) ++count[baps[ch][k]];
    }
    // Partial groups round up: bap 1 packs three mantissas into 5 bits, so four of them cost two
    // groups, 10 bits; bap 2 packs three into 7 bits and bap 4 packs two into 7.
    int bits = 5 * ((count[1] + 2) / 3) + 7 * ((count[2] + 2) / 3) + 7 * ((count[4] + 1) / 2);
    // Bits per mantissa for the ungrouped baps; the grouped baps 1, 2 and 4 are zero here because
    // they were counted above.
    const int plainBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
    for (int bap = 0; bap < 16; ++bap) {
      bits += count[bap] * plainBits[bap];
      if (count[bap] > 0) seen.insert(bap);
    }
    EXPECT_EQ(CountAc3MantissaBits(block, v), bits) << "offset " << v;
  }
  // The sweep must reach both grouped and plain baps, or the check above would leave those paths
  // untested.
  for (int bap : {0, 1, 2, 3, 4, 5, 8, 10}) EXPECT_EQ(seen.count(bap), 1u) << "bap " << bap << " never came up";
}

// 180 exponents after the first, two per step and three steps per group, make 30 groups.
TEST(Ac3Exponents, SilenceUnderD25) {
  std::vector<uint8_t> raw(181, 24);
  tAc3Exponents e;
  ApplyAc3ExponentStrategy(raw.data(), 181, kAc3ExpD25, &e);
  EXPECT_EQ(e.nFirst, 15);
  ASSERT_EQ(e.nGroups, 30);
  // A group is three base-5 digits, each a delta plus 2: 124 = 4·25 + 4·5 + 4 is three +2 steps,
  // so bins 1 to 6 read 17, 19 and 21.
  EXPECT_EQ(e.aGroup[0], 124);
  // 117 = 4·25 + 3·5 + 2 gives +2, +1 and 0: 23, then 24 for bins 9 and 10 and onwards, after
  // which 62 means no change.
  EXPECT_EQ(e.aGroup[1], 117);
  for (int g = 2; g < 30; ++g) EXPECT_EQ(e.aGroup[g], 62) << g;
  EXPECT_EQ(e.aExp[1], 17);
  EXPECT_EQ(e.aExp[2], 17);
  EXPECT_EQ(e.aExp[9], 24);
}

TEST(Ac3Exponents, StrategiesDecodeWithinStepsAndNeverRaise) {
  std::mt19937 rng(3);
  for (int strategy : {kAc3ExpD15, kAc3ExpD25, kAc3ExpD45}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint8_t> raw(181);
      for (uint8_t& x : raw) x = static_cast<uint8_t>(rng() % 25);
      tAc3Exponents e;
      ApplyAc3ExponentStrategy(raw.data(), 181, strategy, &e);
      // Decode as a decoder does and compare with the exponents the encoder keeps.
      const int size = strategy == kAc3ExpD45 ? 4 : strategy == kAc3ExpD25 ? 2 : 1;
      std::vector<int> decoded = {e.nFirst};
      for (int g = 0; g < e.nGroups; ++g) {
        const int digits[3] = {e.aGroup[g] / 25, e.aGroup[g] % 25 / 5, e.aGroup[g] % 5};
        for (int d : digits) {
          // The delta takes effect at the first bin of its run, and the remaining bins of the run
          // repeat that value.
          for (int i = 0; i < size; ++i) decoded.push_back(decoded.back() + (i == 0 ? d - 2 : 0));
        }
      }
      ASSERT_EQ(decoded.size(), 181u);
      for (int k = 0; k < 181; ++k) {
        ASSERT_EQ(decoded[k], e.aExp[k]) << k;
        ASSERT_GE(decoded[k], 0);
        // A strategy may lower an exponent but never raise it above the raw one.
        ASSERT_LE(decoded[k], raw[k]);
      }
      ASSERT_LE(e.nFirst, 15);
    }
  }
}

// The exponent counts the doublings that bring |x| into [0.5, 1), up to 24: 0.4999 and 0.25 give
// 1, and 2^-24 gives 23. Zero and anything below 2^-24 give 24. Values at or beyond 1 are clipped
// to just under 1, while -1 is kept.
TEST(Ac3Exponents, ExtractionAndClipping) {
  const struct {
    double x;
    uint8_t exp;
    double clipped;
  } cases[] = {
      {0.0, 24, 0.0},
      {-0.0, 24, -0.0},
      {0.5, 0, 0.5},
      {0.4999, 1, 0.4999},
      {0.25, 1, 0.25},
      {0.2499999, 2, 0.2499999},
      {-0.126, 2, -0.126},
      {-1.0, 0, -1.0},
      {-1.7, 0, -1.0},
      {1.5, 0, 0.99999999},
      {std::ldexp(1.0, -24), 23, std::ldexp(1.0, -24)},
      {-std::ldexp(1.999, -25), 24, -std::ldexp(1.999, -25)},
      {std::ldexp(1.0, -30), 24, std::ldexp(1.0, -30)},
      {1e-310, 24, 1e-310},  // subnormal
  };
  for (const auto& c : cases) {
    double x = c.x;
    EXPECT_EQ(Ac3Exponent(&x), c.exp) << c.x;
    EXPECT_EQ(x, c.clipped) << c.x;
  }
}

TEST(Ac3Transform, FastFormsEqualTheDefinitions) {
  auto transform = std::make_unique<tAc3Transform>();
  SetUpAc3Transform(transform.get());
  std::mt19937 rng(11);
  std::normal_distribution<double> noise;
  std::vector<double> previous(256), current(256), coeff(256);
  for (double& x : previous) x = noise(rng);
  for (double& x : current) x = noise(rng);
  auto u = [&](int n) {
    // The window is symmetric: the table holds its first 256 values, and the last 256 read it
    // mirrored.
    double w = n < 256 ? AC3_WINDOW[n] : AC3_WINDOW[511 - n];
    return w * (n < 256 ? previous[n] : current[n - 256]);
  };
  const double pi = std::numbers::pi;
  RunAc3Transform(transform.get(), previous.data(), current.data(), false, coeff.data());
  for (int k = 0; k < 256; ++k) {
    double sum = 0.0;
    // The long transform written out as a direct 512-term sum; the fast form must match it to
    // within 1e-12 for every coefficient.
    for (int n = 0; n < 512; ++n) sum += u(n) * std::cos(2 * pi / 2048 * (2 * n + 1) * (2 * k + 1) + pi / 4 * (2 * k + 1));
    ASSERT_NEAR(coeff[k], -2.0 / 512 * sum, 1e-12) << k;
  }
  RunAc3Transform(transform.get(), previous.data(), current.data(), true, coeff.data());
  // With block switching, even coefficients come from the first 256 windowed samples and odd ones
  // from the second 256, with an extra phase of pi/2 (2k + 1).
  for (int k = 0; k < 128; ++k) {
    double s1 = 0.0, s2 = 0.0;
    for (int n = 0; n < 256; ++n) {
      s1 += u(n) * std::cos(2 * pi / 1024 * (2 * n + 1) * (2 * k + 1));
      s2 += u(256 + n) * std::cos(2 * pi / 1024 * (2 * n + 1) * (2 * k + 1) + pi / 2 * (2 * k + 1));
    }
    ASSERT_NEAR(coeff[2 * k], -2.0 / 256 * s1, 1e-12) << k;
    ASSERT_NEAR(coeff[2 * k + 1], -2.0 / 256 * s2, 1e-12) << k;
  }
}

TEST(Ac3Mantissas, QuantisersAndGroupsAcrossChannels) {
  // Two channels of 2 bins: bap 1 in both gives one group (q1, q2, q3) from three mantissas.
  const double coeff0[2] = {0.5, -0.2}, coeff1[2] = {-0.9, 0.3};
  const uint8_t exp[2] = {0, 0}, bap1[2] = {1, 1}, bap01[2] = {1, 6};
  tAc3Mantissas m0, m1;
  tAc3MantissaGroups groups;
  QuantizeAc3ChannelMantissas(coeff0, exp, bap1, 2, &groups, &m0);
  QuantizeAc3ChannelMantissas(coeff1, exp, bap01, 2, &groups, &m1);
  CloseAc3MantissaGroups(&groups);
  // The group is built from 0.5 and -0.2 of channel 0 and -0.9 of channel 1, coded 2, 1 and 0; its
  // 5 bits are charged to its first member.
  EXPECT_EQ(m0.awCode[0], 21);  // 9 * 2 + 3 * 1 + 0
  EXPECT_EQ(m0.aBits[0], 5);
  EXPECT_EQ(m0.aBits[1], 0);
  // Channel 1's bap 1 mantissa went into channel 0's group, so it costs nothing of its own.
  EXPECT_EQ(m1.aBits[0], 0);
  EXPECT_EQ(m1.awCode[1], 5);   // bap 6: 0.3 * 16 rounds to 5
  EXPECT_EQ(m1.aBits[1], 5);

  const struct {
    double m;
    uint8_t bap;
    uint16_t code;
  } single[] = {{-1.0, 6, 0x10}, {0.99, 6, 0x0F}, {0.0, 3, 3}, {0.99, 5, 14}, {-0.99, 5, 0}, {-0.5, 15, 0xC000}};
  for (const auto& c : single) {
    tAc3Mantissas m;
    tAc3MantissaGroups g;
    const uint8_t e = 0;
    QuantizeAc3ChannelMantissas(&c.m, &e, &c.bap, 1, &g, &m);
    EXPECT_EQ(m.awCode[0], c.code) << c.m << " bap " << int(c.bap);
  }
  // An incomplete group closes with zero codes: (3, 0, 0) of 5 levels is 75.
  const double lone = 0.5;
  const uint8_t bap2 = 2, e = 0;
  tAc3Mantissas m;
  tAc3MantissaGroups g;
  QuantizeAc3ChannelMantissas(&lone, &e, &bap2, 1, &g, &m);
  CloseAc3MantissaGroups(&g);
  EXPECT_EQ(m.awCode[0], 75);
}

TEST(Ac3Frame, SideInformationSizes) {
  tAc3Exponents d25, lfe;
  std::vector<uint8_t> raw(181, 24);
  ApplyAc3ExponentStrategy(raw.data(), 181, kAc3ExpD25, &d25);
  ApplyAc3ExponentStrategy(raw.data(), 7, kAc3ExpD15, &lfe);
  const struct {
    int acmod;
    bool lfe;
    int block0, block1;
  } cases[] = {{7, true, 1215, 1203}, {2, true, 521, 505}, {2, false, 495, 479}};
  for (const auto& c : cases) {
    tAc3FrameSetup s;
    s.nAcmod = c.acmod;
    s.bLfe = c.lfe;
    s.nFullChannels = Ac3FullChannels(c.acmod);
    s.nChannels = s.nFullChannels + c.lfe;
    tAc3BlockSideInfo info = {};
    // Every full channel shares the D25 silence exponents, and the slot after them takes 7 bins
    // under D15.
    for (int ch = 0; ch < s.nFullChannels; ++ch) info.apExponents[ch] = &d25;
    info.apExponents[s.nFullChannels] = &lfe;
    for (int block : {0, 1}) {
      info.iBlock = block;
      const int bits = CountAc3Bits([&](CBitWriter* w) { WriteAc3AudioBlockSideInfo(w, s, info); }) + 1;
      // Block 0 costs 12 bits more than block 1 for 3/2 and 16 more for 2/0.
      EXPECT_EQ(bits, block == 0 ? c.block0 : c.block1) << "acmod " << c.acmod << " lfe " << c.lfe << " block " << block;
    }
    const int header = CountAc3Bits([&](CBitWriter* w) { WriteAc3Header(w, s); });
    // The 3/2 header is 2 bits longer than the 2/0 one.
    EXPECT_EQ(header, c.acmod == 7 ? 69 : 67);
  }
}

TEST(Ac3Frame, BudgetsFillTheFrame) {
  int budget[6];
  BudgetAc3Block(69, budget);
  // The budgets add up to 20393 = 20480 - 69 - 18, with block 3 carrying the part that does not
  // divide evenly.
  EXPECT_EQ(std::vector<int>(budget, budget + 6), (std::vector<int>{3391, 3391, 3391, 3438, 3391, 3391}));
  BudgetAc3Block(67, budget);
  int total = 0;
  for (int b : budget) total += b;
  EXPECT_EQ(total, 20480 - 67 - 18);
  // With a 67-bit header the leftover bits differ, and the blocks differ by at most one bit, the
  // earlier ones taking more.
  EXPECT_EQ(budget[0] - budget[5], 1);
}

}  // namespace
}  // namespace sysfx
