/*
 * Checks the ten-band equaliser end to end: GraphicEqInit designs the taps for a channel count and
 * rate, and GraphicEqProcess filters 16- or 32-bit interleaved samples in place. It redesigns when
 * the gains or the rate change, but not when only the enable word changes. tEqRig owns one state
 * from GraphicEqCreate to GraphicEqRelease, so an ASSERT that returns early still releases it.
 * ProcessInRequests feeds a buffer in uneven pieces, so any state carried between calls must line
 * up with one long call. The pool counters show that redesigns allocate nothing and that a partly
 * built state leaks nothing.
 */
#include "engine/graphic_eq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/kernel/pool.h"
#include "platform/kernel/sim.h"

using namespace orvix;

namespace {

// The pool tags under which the state and its buffers are counted; the last test reads outstanding
// counts per tag and makes buffer-tag allocations fail.
const ULONG kStateTag = MakePoolTag("QeRZ");
const ULONG kBufferTag = MakePoolTag("rzQE");

// Bands not listed stay 0, because p is value-initialised before the given gains fill the leading
// bands.
tEqParams Gains(std::initializer_list<int32_t> gains, int32_t enable = 1) {
  tEqParams p{};
  int i = 0;
  for (int32_t g : gains) p.iGainDB[i++] = g;
  p.bEnable = enable;
  return p;
}

struct tEqRig {
  tGraphicEqState* state = GraphicEqCreate();
  ~tEqRig() { GraphicEqRelease(state); }
};

// Uniform integers in -level..level: level 1000 takes rng() % 2001 and subtracts 1000, and level
// 32767 spans all of int16 except -32768.
std::vector<int16_t> Noise(size_t samples, int level, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> v(samples);
  for (int16_t& s : v) s = static_cast<int16_t>(static_cast<int>(rng() % (2 * level + 1)) - level);
  return v;
}

// Runs the buffer through in requests of uneven sizes (whole frames).
void ProcessInRequests(tGraphicEqState* state, std::vector<int16_t>& v, const tEqParams& params, int channels) {
  // Sizes are in frames and become samples once multiplied by the channel count; with 2 channels
  // the 480-frame request is 960 samples, or 1920 bytes.
  static const size_t kFrames[] = {1, 480, 17, 1024, 3};
  for (size_t at = 0, r = 0; at < v.size(); ++r) {
    // The last request is cut to what remains, so the buffer need not divide evenly into the
    // pattern.
    size_t n = std::min(kFrames[r % 5] * channels, v.size() - at);
    ASSERT_EQ(GraphicEqProcess(state, v.data() + at, static_cast<unsigned>(2 * n), &params, channels, 48000, 16),
              STATUS_SUCCESS);
    at += n;
  }
}

}  // namespace

TEST(GraphicEq, FlatDelaysEachChannelBySixteenSamples) {
  for (int channels : {1, 2, 6}) {
    SCOPED_TRACE(channels);
    tEqRig rig;
    tEqParams flat = Gains({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(GraphicEqInit(rig.state, &flat, channels, 48000), STATUS_SUCCESS);
    std::vector<int16_t> in = Noise(4000 * channels, 32767, 1);
    std::vector<int16_t> out = in;
    ProcessInRequests(rig.state, out, flat, channels);
    // With flat gains the output is an exact pure delay per channel, so interleaved output lags by
    // 16 times the channel count: with 6 channels the first 96 samples are 0 and out[96] equals
    // in[0].
    const size_t delay = kEqDelaySamples * channels;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < delay ? 0 : in[i - delay]) << i;
  }
}

TEST(GraphicEq, TheEnableWordDoesNotRedesign) {
  tEqRig rig;
  tEqParams on = Gains({3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  ASSERT_EQ(GraphicEqInit(rig.state, &on, 2, 48000), STATUS_SUCCESS);
  rig.state->pTaps[0] = 12345;  // a mark a redesign would overwrite
  tEqParams off = on;
  off.bEnable = 0;
  int16_t pair[2] = {0, 0};
  EXPECT_EQ(GraphicEqProcess(rig.state, pair, 4, &off, 2, 48000, 16), STATUS_SUCCESS);
  EXPECT_EQ(rig.state->pTaps[0], 12345);
  // The recorded enable keeps its set-up value, so turning the enable word off is not treated as a
  // parameter change.
  EXPECT_EQ(rig.state->iLastEnable, 1);
  tEqParams changed = Gains({4, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(GraphicEqProcess(rig.state, pair, 4, &changed, 2, 48000, 16), STATUS_SUCCESS);
  EXPECT_NE(rig.state->pTaps[0], 12345);
}

TEST(GraphicEq, LoudBoostSaturatesSymmetrically) {
  tEqRig rig;
  tEqParams boost = Gains({0, 0, 0, 0, 0, 0, 0, 0, 0, 20});
  ASSERT_EQ(GraphicEqInit(rig.state, &boost, 2, 48000), STATUS_SUCCESS);
  EXPECT_EQ(rig.state->pTaps[64], 1121);
  std::vector<int16_t> v(4800);
  // (i / 2) & 1 flips once per stereo frame, so both channels alternate between the two full-scale
  // extremes.
  for (size_t i = 0; i < v.size(); ++i) v[i] = ((i / 2) & 1) ? 32767 : -32768;  // Nyquist, full scale
  ASSERT_EQ(GraphicEqProcess(rig.state, v.data(), 2 * v.size(), &boost, 2, 48000, 16), STATUS_SUCCESS);
  // The output is clamped to -32767..32767, so even the -32768 input never comes out as -32768.
  EXPECT_EQ(*std::min_element(v.begin(), v.end()), -32767);
  EXPECT_EQ(*std::max_element(v.begin(), v.end()), 32767);
}

TEST(GraphicEq, ANewRateRedesigns) {
  tEqRig rig;
  tEqParams p = Gains({5, -3, 2, 0, 7, -8, 1, 4, -2, 6});
  ASSERT_EQ(GraphicEqInit(rig.state, &p, 2, 48000), STATUS_SUCCESS);
  std::vector<int16_t> at48(rig.state->pTaps, rig.state->pTaps + kEqDesignTaps);
  int16_t pair[2] = {0, 0};
  EXPECT_EQ(GraphicEqProcess(rig.state, pair, 4, &p, 2, 44100, 16), STATUS_SUCCESS);
  EXPECT_EQ(rig.state->nLastRate, 44100u);
  EXPECT_NE(std::vector<int16_t>(rig.state->pTaps, rig.state->pTaps + kEqDesignTaps), at48);
}

TEST(GraphicEq, GainsBeyondTheTableAreHeldAtItsEnds) {
  struct {
    int32_t given, held;
  } cases[] = {{235, 20}, {21, 20}, {-21, -20}, {-1000, -20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    tEqRig a, b;
    tEqParams given = Gains({c.given, 0, 0, 0, c.given, 0, 0, 0, 0, c.given});
    tEqParams held = Gains({c.held, 0, 0, 0, c.held, 0, 0, 0, 0, c.held});
    ASSERT_EQ(GraphicEqInit(a.state, &given, 2, 48000), STATUS_SUCCESS);
    ASSERT_EQ(GraphicEqInit(b.state, &held, 2, 48000), STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(a.state->pTaps, b.state->pTaps, kEqDesignTaps * sizeof(int16_t)));
  }
}

TEST(GraphicEq, MoreChannelsThanAtSetUpAreRefused) {
  tEqRig rig;
  tEqParams p = Gains({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(GraphicEqInit(rig.state, &p, 2, 48000), STATUS_SUCCESS);
  std::vector<int16_t> v = Noise(6 * 512, 1000, 4);
  std::vector<int16_t> before = v;
  // Six channels exceed the two given at Init: the call is refused before any sample is touched.
  EXPECT_EQ(GraphicEqProcess(rig.state, v.data(), 2 * v.size(), &p, 6, 48000, 16), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(v, before);
  // Zero channels is refused as well.
  EXPECT_EQ(GraphicEqProcess(rig.state, v.data(), 2 * v.size(), &p, 0, 48000, 16), STATUS_INVALID_PARAMETER);
}

TEST(GraphicEq, APartialFrameDoesNotShiftTheChannels) {
  tEqRig split, whole;
  tEqParams p = Gains({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(GraphicEqInit(split.state, &p, 2, 48000), STATUS_SUCCESS);
  ASSERT_EQ(GraphicEqInit(whole.state, &p, 2, 48000), STATUS_SUCCESS);
  std::vector<int16_t> in = Noise(2000, 20000, 6);
  // 101 samples (50 frames and a half) and then the rest from frame 50 on, against whole frames.
  std::vector<int16_t> a = in;
  // 101 samples are 50 stereo frames and one leftover sample; only the 100 samples of whole frames
  // are filtered.
  ASSERT_EQ(GraphicEqProcess(split.state, a.data(), 2 * 101, &p, 2, 48000, 16), STATUS_SUCCESS);
  EXPECT_EQ(a[100], in[100]);  // the half frame is left as it was
  // The second call starts again at sample 100: 1900 samples are 950 frames, so both states see
  // the same 1000 frames.
  ASSERT_EQ(GraphicEqProcess(split.state, a.data() + 100, 2 * 1900, &p, 2, 48000, 16), STATUS_SUCCESS);
  std::vector<int16_t> b = in;
  ASSERT_EQ(GraphicEqProcess(whole.state, b.data(), 2 * 2000, &p, 2, 48000, 16), STATUS_SUCCESS);
  EXPECT_EQ(a, b);
}

TEST(GraphicEq, ThirtyTwoBitContainersCarryTheFilteredHighHalfTwice) {
  tEqRig rig;
  tEqParams p = Gains({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(GraphicEqInit(rig.state, &p, 2, 48000), STATUS_SUCCESS);
  std::vector<int32_t> v(200);
  // The high half counts up by 331 per sample and the low half is always 0x1234, so any output
  // that keeps the low half would show it.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>((static_cast<uint32_t>(i * 331 - 30000) << 16) | 0x1234);
  std::vector<int32_t> in = v;
  ASSERT_EQ(GraphicEqProcess(rig.state, reinterpret_cast<int16_t*>(v.data()), 4 * v.size(), &p, 2, 48000, 32),
            STATUS_SUCCESS);
  // 32 entries are the 16-frame delay of two channels; after it, each output holds the delayed
  // high half in both of its halves.
  for (size_t i = 32; i < v.size(); ++i) {
    uint32_t high = static_cast<uint32_t>(in[i - 32]) >> 16;
    ASSERT_EQ(static_cast<uint32_t>(v[i]), high << 16 | high) << i;
  }
}

TEST(GraphicEq, ARefusedDesignIsTriedAgain) {
  tEqRig rig;
  tEqParams p = Gains({6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(GraphicEqInit(rig.state, &p, 2, 48000), STATUS_SUCCESS);
  tEqParams q = Gains({-6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  int16_t pair[2] = {100, 100};
  // A rate of 1500 is refused, and the samples are left unchanged.
  EXPECT_EQ(GraphicEqProcess(rig.state, pair, 4, &q, 2, 1500, 16), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(pair[0], 100);
  // The same gains at a rate it can design for: designed now, not taken as already done.
  EXPECT_EQ(GraphicEqProcess(rig.state, pair, 4, &q, 2, 48000, 16), STATUS_SUCCESS);
  // The gains are recorded only once a design succeeds, so the refused set is not mistaken for one
  // already designed.
  EXPECT_EQ(rig.state->aiLastGainDB[0], -6);
}

TEST(GraphicEq, RedesignsOnTheStreamAllocateNothing) {
  tEqRig rig;
  tEqParams p = Gains({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(GraphicEqInit(rig.state, &p, 2, 48000), STATUS_SUCCESS);
  std::vector<int16_t> v = Noise(960, 1000, 8);
  const uint64_t before = SimPoolCounts(0).nAllocations;
  // 41 gain sets, each different from the last, so every call redesigns.
  for (int g = -20; g <= 20; ++g) {
    tEqParams changed = Gains({g, 0, 0, 0, 0, 0, 0, 0, 0, -g});
    ASSERT_EQ(GraphicEqProcess(rig.state, v.data(), 2 * v.size(), &changed, 2, 48000, 16), STATUS_SUCCESS);
  }
  EXPECT_EQ(SimPoolCounts(0).nAllocations, before);
}

TEST(GraphicEq, AnIncompleteStateFiltersNothingAndReleasesEverything) {
  const tSimPoolCounts states = SimPoolCounts(kStateTag), buffers = SimPoolCounts(kBufferTag);
  // Makes the buffer-tag allocation at index failAfter fail, for the first six allocations under
  // that tag.
  for (int failAfter = 0; failAfter < 6; ++failAfter) {
    SCOPED_TRACE(failAfter);
    SimPoolFailAllocations(kBufferTag, failAfter, 1);
    tGraphicEqState* state = GraphicEqCreate();
    tEqParams p = Gains({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    if (failAfter == 0) {
      EXPECT_EQ(state, nullptr);  // the twiddle table
    } else {
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(GraphicEqInit(state, &p, 2, 48000), STATUS_INSUFFICIENT_RESOURCES);
      std::vector<int16_t> v = Noise(64, 1000, 2), before = v;
      EXPECT_FALSE(NT_SUCCESS(GraphicEqProcess(state, v.data(), 2 * v.size(), &p, 2, 48000, 16)));
      EXPECT_EQ(v, before);
    }
    // Release is called even when Create returned null.
    GraphicEqRelease(state);
    SimPoolFailAllocations(0, 0, 0);
  }
  // The outstanding count under each tag is back where it started: every allocation made before a
  // failure was freed.
  EXPECT_EQ(SimPoolCounts(kStateTag).nOutstanding, states.nOutstanding);
  EXPECT_EQ(SimPoolCounts(kBufferTag).nOutstanding, buffers.nOutstanding);
}
