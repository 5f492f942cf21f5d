// The digital-output objects: the carrier path (7.1 folded, AC-3 or core frames in IEC 61937
// bursts), their timing against any buffer size, the PCM paths, the formats, the debug dumps and
// what the real-time thread may do.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>

#include "apo/sysfx/digital_out_chain.h"
#include "apo/sysfx/sysfx_objects.h"
#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/audio/rt_allocator.h"
#include "platform/base/sim.h"
#include "platform/base/wide_string.h"
#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/registry/sim.h"

namespace {

// The two words that open every burst on the carrier; SplitBursts looks for this pair to find
// where a burst starts.
constexpr uint16_t kPa = 0xF872, kPb = 0x4E1F;

// Builds a two-channel, 16-bit output format of the given subtype from the float stereo format: a
// block of 4 bytes (two 2-byte words), so rate * 4 bytes per second.
WAVEFORMATEXTENSIBLE Carrier(const GUID& subtype, UINT32 rate = 48000) {
  WAVEFORMATEXTENSIBLE f = CSimAudioEngine::FloatFormat(2, rate);
  f.Format.wBitsPerSample = f.Samples.wValidBitsPerSample = 16;
  f.Format.nBlockAlign = 4;
  f.Format.nAvgBytesPerSec = rate * 4;
  f.SubFormat = subtype;
  return f;
}

// 7.1 of one tone per channel (L 440, R 700, C 1100, LFE 60, Ls 1700, Rs 2900 Hz), the back pair silent
// unless asked for.
std::vector<float> Tones71(size_t nFrames, bool bBackPair = false) {
  // The last two frequencies feed the back pair and are only used when bBackPair is set; otherwise
  // channels 6 and 7 stay at zero.
  const double hz[8] = {440, 700, 1100, 60, 1700, 2900, 3700, 4300};
  std::vector<float> x(nFrames * 8, 0.0f);
  for (size_t f = 0; f < nFrames; ++f) {
    // Each tone has amplitude 0.25, sampled at 48000 Hz, and is written interleaved at frame * 8 +
    // channel.
    for (int c = 0; c < (bBackPair ? 8 : 6); ++c) x[f * 8 + c] = static_cast<float>(0.25 * std::sin(2 * M_PI * hz[c] * f / 48000.0));
  }
  return x;
}

// One burst found in the carrier stream: where it starts and a copy of its nBurstWords words.
struct tBurst {
  size_t at;  // word index in the stream
  std::vector<uint16_t> words;
};

// Every burst of the stream, each nBurstWords long; false when a word outside the bursts is not
// zero or a burst is cut off by the end.
bool SplitBursts(const std::vector<uint16_t>& w, size_t nBurstWords, std::vector<tBurst>* pBursts) {
  // Scans word by word. At a preamble pair it takes nBurstWords words as one burst and jumps past
  // them. Elsewhere every word must be zero, so a stray non-zero word fails the test at once.
  for (size_t i = 0; i < w.size();) {
    if (w[i] == kPa && i + 1 < w.size() && w[i + 1] == kPb) {
      // A burst that runs past the end is neither kept nor counted as an error; the split still
      // returns true.
      if (i + nBurstWords > w.size()) return true;  // the last burst goes on after the run
      pBursts->push_back({i, std::vector<uint16_t>(w.begin() + i, w.begin() + i + nBurstWords)});
      i += nBurstWords;
      continue;
    }
    if (w[i] != 0) {
      ADD_FAILURE() << "word " << i << " outside a burst is " << w[i];
      return false;
    }
    ++i;
  }
  return true;
}

class DigitalOutTest : public SysFxTest {
 protected:
  // The digital-output graph (local, then global on a device of nChannels, 7.1 unless said)
  // onto the carrier; the 16-bit words of every buffer.
  std::vector<uint16_t> RunCarrier(const GUID& subtype, const std::vector<float>& in, const std::vector<UINT32>& frames,
                                   UINT32 nMaxFrames = 480, tThreadCounts* pCounts = nullptr, UINT32 nChannels = 8) {
    // The local and global digital-output objects run as one graph, so the fold and the encoders
    // are tested together.
    CSimAudioGraph graph;
    EXPECT_EQ(graph.Create(CLSID_ZarvoSysFxDOutLFX, CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
    const WAVEFORMATEXTENSIBLE carrier = Carrier(subtype);
    // The graph is locked with nChannels in and out at 48000 Hz, capped at nMaxFrames per buffer,
    // and facing the carrier format.
    EXPECT_EQ(graph.Lock(nChannels, nChannels, 48000, nMaxFrames, &carrier), S_OK);
    const size_t total = std::accumulate(frames.begin(), frames.end(), size_t{0});
    // Two 16-bit words per frame. The 0xDEAD fill makes any word the graph never wrote stand out.
    std::vector<uint16_t> out(total * 2, 0xDEAD);
    graph.Process(in.data(), out.data(), frames.data(), frames.size());
    if (pCounts != nullptr) *pCounts = graph.RealTimeCounts();
    graph.Unlock();
    graph.Release();
    return out;
  }
};

// nBuffers buffers of the same frame count.
std::vector<UINT32> Buffers(size_t nBuffers, UINT32 frames) { return std::vector<UINT32>(nBuffers, frames); }

// 441, 1, 7, 480, 100, 32, 479, ... : every count the engine may send, none above 480.
std::vector<UINT32> VaryingBuffers(size_t nFrames) {
  const UINT32 pattern[] = {441, 1, 7, 480, 100, 32, 479, 333, 8, 256};
  std::vector<UINT32> counts;
  size_t total = 0;
  // Repeats the pattern and trims the last count so the counts add up to exactly nFrames. For
  // 28800 frames, thirteen full patterns give 27781; the next four counts reach 28710, and the 100
  // is cut to 90.
  for (size_t i = 0; total < nFrames; ++i) {
    UINT32 n = pattern[i % std::size(pattern)];
    if (total + n > nFrames) n = static_cast<UINT32>(nFrames - total);
    counts.push_back(n);
    total += n;
  }
  return counts;
}

TEST_F(DigitalOutTest, Ac3BurstsAt480FramesAreOnePeriodApartAfterSilence) {
  // Fifty buffers of 480 frames; each buffer is 960 words on the carrier.
  const size_t nFrames = 480 * 50;
  tThreadCounts counts;
  std::vector<uint16_t> w = RunCarrier(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, Tones71(nFrames), Buffers(50, 480), 480, &counts);
  std::vector<tBurst> bursts;
  ASSERT_TRUE(SplitBursts(w, 1284, &bursts));
  // The first frame is complete in the fourth buffer, and its burst opens that buffer.
  ASSERT_GE(bursts.size(), 14u);
  // The fourth buffer begins at word 3 * 960 = 2880.
  EXPECT_EQ(bursts[0].at, 3u * 960);
  for (size_t i = 0; i < bursts.size(); ++i) {
    SCOPED_TRACE(i);
    // Bursts are 3072 words apart, which is 1536 frames of two words each.
    EXPECT_EQ(bursts[i].at, bursts[0].at + 3072 * i);
    // Only the first five words are checked: the preamble pair, then three more words the test
    // pins to fixed values.
    EXPECT_EQ(std::vector<uint16_t>(bursts[i].words.begin(), bursts[i].words.begin() + 5),
              (std::vector<uint16_t>{0xF872, 0x4E1F, 0x0001, 0x5000, 0x0B77}));
  }
  // Nothing on the real-time thread allocated, took a lock or touched a file during the run.
  EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
}

TEST_F(DigitalOutTest, OtherFrameCountsSendTheSameBurstsWholeWithZerosBetween) {
  const size_t nFrames = 480 * 60;
  const std::vector<float> in = Tones71(nFrames);
  // Each carrier comes with the length of its burst in words.
  for (const auto& carrier : {std::pair{KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, size_t{1284}},
                              std::pair{KSDATAFORMAT_SUBTYPE_IEC61937_DTS, size_t{1024}}}) {
    std::vector<tBurst> reference;
    // The reference run uses 60 even 480-frame buffers.
    ASSERT_TRUE(SplitBursts(RunCarrier(carrier.first, in, Buffers(60, 480)), carrier.second, &reference));
    // 441-frame buffers cover only 65 * 441 = 28665 of the 28800 frames, so they can end a burst
    // short of the reference.
    for (const std::vector<UINT32>& frames : {Buffers(nFrames / 441, 441), VaryingBuffers(nFrames)}) {
      std::vector<tBurst> bursts;
      ASSERT_TRUE(SplitBursts(RunCarrier(carrier.first, in, frames), carrier.second, &bursts));
      // Whole, in order, the same frames; at most one period fewer by the end of the run.
      ASSERT_GE(bursts.size() + 1, reference.size());
      for (size_t i = 0; i < bursts.size() && i < reference.size(); ++i) {
        ASSERT_EQ(bursts[i].words, reference[i].words) << i;
        if (i > 0) {
          // Bursts never come closer than one period, 3072 words for AC-3 and 1024 for the core
          // carrier; extra zeros between them are allowed.
          EXPECT_GE(bursts[i].at - bursts[i - 1].at, carrier.second == 1284 ? 3072u : 1024u);
        }
      }
    }
  }
}

TEST_F(DigitalOutTest, CoreBurstsFollowEachOtherWithTheCoreSyncWord) {
  // Twenty buffers of 480 frames onto the core carrier, with 1024-word bursts.
  std::vector<uint16_t> w = RunCarrier(KSDATAFORMAT_SUBTYPE_IEC61937_DTS, Tones71(480 * 20), Buffers(20, 480));
  std::vector<tBurst> bursts;
  ASSERT_TRUE(SplitBursts(w, 1024, &bursts));
  ASSERT_GE(bursts.size(), 16u);
  // Word 960 is the start of the second buffer.
  EXPECT_EQ(bursts[0].at, 960u);  // the first 512 frames are complete in the second buffer
  for (size_t i = 0; i < bursts.size(); ++i) {
    EXPECT_EQ(std::vector<uint16_t>(bursts[i].words.begin(), bursts[i].words.begin() + 6),
              (std::vector<uint16_t>{0xF872, 0x4E1F, 0x000B, 0x3F78, 0x7FFE, 0x8001}));
    if (i > 0) {
      // Core bursts follow each other with no gap: each starts exactly 1024 words after the one
      // before.
      EXPECT_EQ(bursts[i].at, bursts[i - 1].at + 1024);
    }
  }
}

// 5.1 facing either carrier is what 7.1 with a silent back pair is: the same bursts, word for word.
TEST_F(DigitalOutTest, FivePointOneOnTheCarrierIsEncodedAsSevenPointOneWithASilentBackPair) {
  const size_t nFrames = 480 * 16;
  const std::vector<float> seven = Tones71(nFrames);
  std::vector<float> five;
  // The 5.1 input is the first six channels of each 7.1 frame, so the back pair it lacks is the
  // silent one of Tones71.
  for (size_t f = 0; f < nFrames; ++f) five.insert(five.end(), &seven[f * 8], &seven[f * 8 + 6]);
  for (const auto& carrier : {std::pair{KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, size_t{1284}},
                              std::pair{KSDATAFORMAT_SUBTYPE_IEC61937_DTS, size_t{1024}}}) {
    const std::vector<uint16_t> reference = RunCarrier(carrier.first, seven, Buffers(16, 480));
    std::vector<tBurst> bursts;
    ASSERT_TRUE(SplitBursts(reference, carrier.second, &bursts));
    ASSERT_GE(bursts.size(), 4u);
    // The same input as 5.1 on a six-channel device must give the same carrier words as the 7.1
    // reference.
    EXPECT_EQ(RunCarrier(carrier.first, five, Buffers(16, 480), 480, nullptr, 6), reference);
  }
}

// An input the encoders cannot take is never locked facing a carrier (it would be answered with
// silence flagged as sound): the format question proposes 7.1, which locks, and the lock refuses
// the layout itself.
TEST_F(DigitalOutTest, CarrierInputTheEncodersCannotTakeIsOffered71AndRefused) {
  // Each non-surround channel count is asked about, then locked, against both carriers.
  for (const GUID& subtype : {KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, KSDATAFORMAT_SUBTYPE_IEC61937_DTS}) {
    const WAVEFORMATEXTENSIBLE carrier = Carrier(subtype);
    for (const UINT32 n : {1u, 2u, 3u, 4u, 5u, 7u}) {
      SCOPED_TRACE(std::to_string(n) + " channels facing " + (subtype == KSDATAFORMAT_SUBTYPE_IEC61937_DTS ? "DTS" : "AC-3"));
      CSimAudioEngine engine;
      ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
      const WAVEFORMATEXTENSIBLE requested = CSimAudioEngine::FloatFormat(n, 48000);
      WAVEFORMATEXTENSIBLE answer{};
      // S_FALSE together with a proposal. The proposal is checked field by field: 8 channels, the
      // expected mask, 48000 Hz, float.
      EXPECT_EQ(engine.AskInputFormat(&carrier.Format, &requested.Format, &answer), S_FALSE);
      EXPECT_EQ(answer.Format.nChannels, 8);
      EXPECT_EQ(answer.dwChannelMask, 0x63Fu);
      EXPECT_EQ(answer.Format.nSamplesPerSec, 48000u);
      EXPECT_EQ(answer.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
      // Asking is not enough: the lock itself refuses the requested layout.
      EXPECT_EQ(engine.LockFormats(requested, carrier), APOERR_FORMAT_NOT_SUPPORTED);
      // What it proposes is what it takes.
      ASSERT_EQ(engine.LockFormats(answer, carrier), S_OK);
      engine.Unlock();
    }
  }
}

// A silent buffer of twice the locked maximum frame count, on the AC-3 carrier.
TEST_F(DigitalOutTest, ASilentCarrierBufferOverTheLockedMaximumIsHeldToIt) {
  constexpr UINT32 kMax = 480;
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
  ASSERT_EQ(engine.LockFormats(CSimAudioEngine::FloatFormat(8, 48000), Carrier(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL), kMax),
            S_OK);
  std::vector<float> in(2 * kMax * 8, 0.0f);
  std::vector<uint16_t> out(2 * kMax * 2, 0xDEAD);
  // 960 silent frames are offered to an object locked at 480.
  const APO_CONNECTION_PROPERTY o = ProcessOnce(engine.Object(), in.data(), 2 * kMax, BUFFER_SILENT, out.data());
  // Only kMax frames come out, and they are flagged valid, not silent, because the carrier keeps
  // running.
  EXPECT_EQ(o.u32ValidFrameCount, kMax);
  EXPECT_EQ(o.u32BufferFlags, BUFFER_VALID);
  // Words past the first kMax frames are still 0xDEAD: nothing was written beyond the held count.
  EXPECT_EQ(std::vector<uint16_t>(out.begin() + kMax * 2, out.end()), std::vector<uint16_t>(kMax * 2, 0xDEAD));
  engine.Unlock();
}

TEST_F(DigitalOutTest, SilentBuffersOnTheCarrierKeepTheStreamGoing) {
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
  const WAVEFORMATEXTENSIBLE carrier = Carrier(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL);
  ASSERT_EQ(engine.LockFormats(CSimAudioEngine::FloatFormat(8, 48000), carrier), S_OK);
  std::vector<float> in = Tones71(480 * 4);
  std::vector<uint16_t> out(480 * 10 * 2);
  // The output buffer holds 16-bit words but is passed as float, the type Process takes; it has
  // room for all ten buffers.
  engine.Process(in.data(), reinterpret_cast<float*>(out.data()), 4);
  // A burst begun in the fourth buffer goes on through silent ones.
  engine.Process(nullptr, reinterpret_cast<float*>(out.data() + 480 * 4 * 2), 6, BUFFER_SILENT);
  EXPECT_EQ(engine.LastOutputFlags(), BUFFER_VALID);
  std::vector<tBurst> bursts;
  ASSERT_TRUE(SplitBursts(out, 1284, &bursts));
  // The first burst starts at word 2880 and the second at 5952. A third would start at 9024, but
  // 1284 words from there run past the 9600-word end, so only two are counted.
  ASSERT_EQ(bursts.size(), 2u);
  EXPECT_EQ(bursts[1].at - bursts[0].at, 3072u);
  engine.Unlock();
}

TEST_F(DigitalOutTest, FormatsAcceptEitherCarrierAtItsRateAndLeaveTheInputItsChannels) {
  CSimAudioEngine engine;
  ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
  WAVEFORMATEXTENSIBLE answer;
  for (const GUID& subtype : {KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, KSDATAFORMAT_SUBTYPE_IEC61937_DTS}) {
    const WAVEFORMATEXTENSIBLE carrier = Carrier(subtype);
    // A 48000 Hz carrier is taken as it is.
    EXPECT_EQ(engine.AskOutputFormat(nullptr, &carrier.Format, &answer), S_OK);
    const WAVEFORMATEXTENSIBLE slow = Carrier(subtype, 44100);
    // The same carrier at 44100 Hz gets S_FALSE and a proposal at 48000 with the same subtype.
    EXPECT_EQ(engine.AskOutputFormat(nullptr, &slow.Format, &answer), S_FALSE);
    EXPECT_EQ(answer.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(answer.SubFormat, subtype);
    // Facing the carrier, a 7.1 or 5.1 input keeps its channels.
    for (const UINT32 n : {8u, 6u}) {
      const WAVEFORMATEXTENSIBLE surround = CSimAudioEngine::FloatFormat(n, 48000);
      EXPECT_EQ(engine.AskInputFormat(&carrier.Format, &surround.Format, &answer), S_OK) << n << " channels";
    }
    // The lock refuses a carrier at another rate.
    EXPECT_EQ(engine.LockFormats(CSimAudioEngine::FloatFormat(8, 44100), slow), APOERR_FORMAT_NOT_SUPPORTED);
  }
  // PCM out is float: a 16-bit PCM output gets a float proposal.
  WAVEFORMATEX pcm = SimWaveFormat(WAVE_FORMAT_PCM, 2, 16);
  // A 16-bit PCM output gets S_FALSE, and the proposed subtype is float.
  EXPECT_EQ(engine.AskOutputFormat(nullptr, &pcm, &answer), S_FALSE);
  EXPECT_EQ(answer.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  // Facing PCM the input takes the output's channels.
  const WAVEFORMATEXTENSIBLE stereo = CSimAudioEngine::FloatFormat(2, 48000), six = CSimAudioEngine::FloatFormat(6, 48000);
  // A 5.1 input facing stereo PCM gets S_FALSE with two channels proposed.
  EXPECT_EQ(engine.AskInputFormat(&stereo.Format, &six.Format, &answer), S_FALSE);
  EXPECT_EQ(answer.Format.nChannels, 2);
}

TEST_F(DigitalOutTest, FoldsAndCopiesOfThePcmPaths) {
  // Each case names the object, the input channel count n and the output channel count m.
  const struct {
    const CLSID* pclsid;
    UINT32 n, m;
  } cases[] = {{&CLSID_ZarvoSysFxDOutGFX, 6, 2}, {&CLSID_ZarvoSysFxDOutGFX, 2, 6}, {&CLSID_ZarvoSysFxDOutGFX, 8, 2},
               {&CLSID_ZarvoSysFxDOutLFX, 2, 6}, {&CLSID_ZarvoSysFxDOutLFX, 8, 2}, {&CLSID_ZarvoSysFxDOutLFX, 7, 6},
               {&CLSID_ZarvoSysFxDOutLFX, 4, 2}, {&CLSID_ZarvoSysFxDOutLFX, 6, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " to " + std::to_string(c.m));
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*c.pclsid, kRender), S_OK);
    ASSERT_EQ(engine.Lock(c.n, c.m, 48000), S_OK);
    std::vector<float> in = Ramp(480, c.n);
    // The 9.0 fill shows any output sample the object left unwritten.
    std::vector<float> out(480 * c.m, 9.0f);
    engine.Process(in.data(), out.data(), 1);
    for (size_t f = 0; f < 480; ++f) {
      const float* s = &in[f * c.n];
      const float* x = &out[f * c.m];
      // The global object folds only when at least six channels go to stereo. The local object
      // folds whenever at least six channels go to a different count, so 7 to 6 folds there but 6
      // to 6 does not.
      const bool fold = c.n >= 6 && c.m == 2 ? true : (c.pclsid == &CLSID_ZarvoSysFxDOutLFX && c.n >= 6 && c.n != c.m);
      for (UINT32 ch = 0; ch < c.m; ++ch) {
        // Without a fold, each channel is copied and channels beyond the input are zero.
        float expect = ch < c.n ? s[ch] : 0.0f;
        if (fold) {
          // The DOut global object folds only 6 channels; 8 to stereo is copied there.
          const bool gfx = c.pclsid == &CLSID_ZarvoSysFxDOutGFX;
          // The global object given eight channels for stereo passes on the first two unchanged.
          if (gfx && c.n != 6) {
            expect = s[ch];
          } else if (ch < 2) {
            // Each front channel gets its own surround, plus its back channel where the input has
            // one. With seven channels only the left side gets s[6].
            const float side = s[4 + ch] + (c.n > 6u + ch ? s[6 + ch] : 0.0f);
            expect = s[ch] + 0.707f * s[2] + 0.707f * side;
          } else {
            // When the local object folds to six channels, channels 2 to 5 come out silent.
            expect = 0.0f;
          }
        }
        ASSERT_NEAR(x[ch], expect, 1e-6f) << "frame " << f << " channel " << ch;
      }
    }
    engine.Unlock();
  }
}

TEST_F(DigitalOutTest, ModuleChainRunsOnStereoPcmWhenItsGateIsOpen) {
  // Sets the Stage6 endpoint value that the chain uses.
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_PostChain_Stage6, 0x8000040Au), S_OK);
  std::vector<float> in(441 * 2 * 20);
  // Both channels of a frame carry the same sine value, from i / 2.
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * static_cast<float>(std::sin(0.02 * static_cast<double>(i / 2)));
  for (const DWORD flags : {0x8u, 0x0u}) {
    SCOPED_TRACE(flags);
    // Brantel flag 0x8 opens the chain; 0 leaves it closed, and then the buffers are copied.
    UseBrantelDouble()->dwFlags = flags;
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
    ASSERT_EQ(engine.Lock(2, 2, 48000, 441), S_OK);
    std::vector<float> out(in.size(), 9.0f);
    engine.Process(in.data(), out.data(), 20);
    // The first 882 samples are the first 441-frame buffer.
    const bool first = std::all_of(out.begin(), out.begin() + 882, [](float v) { return v == 0.0f; });
    const bool copied = out == in;
    if (flags != 0) {
      // 441 frames go through the chain's 480-frame queue: its first block is silence.
      EXPECT_TRUE(first);
      EXPECT_FALSE(copied);
      // From the fifth buffer on (882 * 4 samples), something the chain produced is no longer
      // silent.
      EXPECT_TRUE(std::any_of(out.begin() + 882 * 4, out.end(), [](float v) { return v != 0.0f; }));
    } else {
      EXPECT_TRUE(copied);
    }
    const tThreadCounts counts = engine.RealTimeCounts();
    EXPECT_EQ(counts.nAllocations + counts.nLocks + counts.nFileOperations, 0u);
    engine.Unlock();
  }
}

// A lock announcing more frames than the stage's 32-bit queue counts can hold is refused; a
// count that wrapped would size its buffers for a few samples and let every buffer run past them.
TEST(ChainStage, RefusesALockTooLargeForItsQueuesAndThenRunsNothing) {
  // Covers a count with the top bit set and the first count past the stage's limit.
  for (const uint32_t frames : {0x80000000u, CChainStage::kMaxLockFrames + 1}) {
    SCOPED_TRACE(frames);
    CChainStage stage;
    stage.Create();
    ASSERT_NE(stage.Chain(), nullptr);
    // The size must be refused at the lock, before any buffer is sized from it.
    EXPECT_TRUE(FAILED(stage.Lock(48000.0f, 2, frames)));
    std::vector<float> x(480 * 2, 0.25f);
    // Processing after a refused lock leaves the buffer as it was.
    stage.Process(x.data(), 480, SaturatePcm16, nullptr);
    EXPECT_EQ(x, std::vector<float>(480 * 2, 0.25f));
  }
}

// Buffers of whole 32-frame steps and others mixed in one stream: a rising ramp leaves the stage
// rising (after its silent first block), never stepping back to frames an earlier buffer queued.
TEST(ChainStage, MixedBufferSizesKeepTheStreamInOrder) {
  CChainStage stage;
  stage.Create();
  // The stage is locked at 480 frames, and buffers of 441 and 480 frames are mixed.
  ASSERT_EQ(stage.Lock(48000.0f, 2, 480), S_OK);
  std::vector<float> out;
  uint32_t t = 0;
  for (int round = 0; round < 4; ++round) {
    for (const uint32_t n : {441u, 480u, 441u, 480u, 441u, 441u, 480u, 480u, 441u, 441u, 441u, 480u}) {
      std::vector<float> x(n * 2);
      // t counts frames across all buffers, so the input rises by 0.000002 per frame on both
      // channels.
      for (uint32_t f = 0; f < n; ++f, ++t) x[2 * f] = x[2 * f + 1] = 0.001f + 0.000002f * static_cast<float>(t);
      stage.Process(x.data(), n, SaturatePcm16, nullptr);
      out.insert(out.end(), x.begin(), x.end());
    }
  }
  size_t nBack = 0;
  for (size_t i = 2; i < out.size(); i += 2) {
    // Zero samples, the silent first block, are skipped. Any drop of more than 1e-4 counts as
    // stepping back.
    if (out[i - 2] != 0.0f && out[i] < out[i - 2] - 1e-4f) ++nBack;
  }
  EXPECT_EQ(nBack, 0u);
  EXPECT_GT(out.back(), 0.0f);
}

TEST_F(DigitalOutTest, TheBackPairFoldsIntoTheSurroundsOnceItSounds) {
  CDigitalOutCarrierPath path;
  int32_t capture = 0;
  // The carrier path locked for AC-3 at 480 frames.
  ASSERT_EQ(path.Lock(kCarrierAc3, 480, &capture), S_OK);
  float in[2][8] = {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.0f, 0.0f}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.25f, -0.125f}};
  float work[6];
  // With a silent back pair the surrounds pass unchanged and only surround content is recorded.
  ASSERT_TRUE(path.FoldDown71To51(work, in[0], 1, 8));
  EXPECT_EQ(work[4], 0.5f);
  EXPECT_EQ(work[5], 0.6f);
  EXPECT_EQ(path.BackPairContent(), 0);
  EXPECT_EQ(path.SurroundContent(), 1);
  ASSERT_TRUE(path.FoldDown71To51(work, in[1], 1, 8));
  // Once the back pair sounds, each surround becomes 0.871 of itself, plus its back channel, plus
  // 0.49 of the other surround: 0.4355 + 0.25 + 0.294 = 0.9795.
  EXPECT_FLOAT_EQ(work[4], 0.871f * 0.5f + 0.25f + 0.49f * 0.6f);
  EXPECT_FLOAT_EQ(work[5], 0.871f * 0.6f - 0.125f + 0.49f * 0.5f);
  // The latch stays: a silent back pair is folded from now on too.
  ASSERT_TRUE(path.FoldDown71To51(work, in[0], 1, 8));
  EXPECT_FLOAT_EQ(work[4], 0.871f * 0.5f + 0.49f * 0.6f);
  // A six-channel input is not folded: the call returns false.
  EXPECT_FALSE(path.FoldDown71To51(work, in[0], 1, 6));
}

TEST_F(DigitalOutTest, RealTimeBuffersDoNotGrowAcrossLocksAndAreFreedWithTheObject) {
  const tSimRtAllocatorCounts before = SimRtAllocatorCounts();
  // Real-time buffers still held: allocations minus frees since the test began.
  auto outstanding = [&] {
    tSimRtAllocatorCounts now = SimRtAllocatorCounts();
    return static_cast<int64_t>(now.nAllocations - before.nAllocations) - static_cast<int64_t>(now.nFrees - before.nFrees);
  };
  // Sets the Stage6 value, so the PCM lock in each round runs with the chain configured.
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_PostChain_Stage6, 0x80000000u), S_OK);
  {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
    const WAVEFORMATEXTENSIBLE carrier = Carrier(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL);
    std::vector<int64_t> levels;
    // Each round locks the carrier, then stereo PCM, so the two kinds of buffers alternate.
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(engine.LockFormats(CSimAudioEngine::FloatFormat(8, 48000), carrier), S_OK);
      engine.Process(nullptr, nullptr, 5);
      ASSERT_EQ(engine.Unlock(), S_OK);
      ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
      engine.Process(nullptr, nullptr, 5);
      ASSERT_EQ(engine.Unlock(), S_OK);
      levels.push_back(outstanding());
    }
    EXPECT_GT(levels[0], 0);
    // Later rounds hold no more buffers than the first, so a relock reuses or replaces its buffers
    // instead of adding to them.
    EXPECT_EQ(levels[1], levels[0]);
    EXPECT_EQ(levels[2], levels[0]);
    engine.Release();
  }
  // After the object is released, every real-time buffer has been freed.
  EXPECT_EQ(outstanding(), 0);
}

// --- the debug dumps ---

class DigitalOutDumpTest : public DigitalOutTest {
 protected:
  void SetUp() override {
    DigitalOutTest::SetUp();
    dir = testing::TempDir() + "dout_dump_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    SimMapDrive(u'D', dir);
  }
  void TearDown() override {
    // Every file a dump test may write is removed, so the next test starts with none.
    for (const char* name : {"AudRefDump.pcm", "KdlFrmDmp.ac3", "kexaencdata.wav", "other.wav"}) std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
    SimMapDrive(u'D', "");
    DigitalOutTest::TearDown();
  }
  static void SetAudioValue(const WCHAR* name, DWORD type, const void* data, DWORD cb) {
    HKEY key = nullptr;
    // The dump settings are read from this key under HKEY_LOCAL_MACHINE.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), cb), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void SetMode(DWORD mode) { SetAudioValue(u"KexaDumpDataMode", REG_DWORD, &mode, 4); }
  std::vector<uint8_t> ReadFile(const std::string& name) const {
    std::ifstream file(dir + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), {});
  }
  bool Exists(const std::string& name) const { return std::ifstream(dir + "/" + name).good(); }
  // The stereo PCM path (5.1 folded to stereo) through buffers of the given counts.
  void RunPcm(const std::vector<UINT32>& frames) {
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
    ASSERT_EQ(engine.Lock(6, 2, 48000), S_OK);
    size_t total = std::accumulate(frames.begin(), frames.end(), size_t{0});
    std::vector<float> in = Ramp(total, 6);
    // Only input is passed; the frames of each buffer come from the list.
    engine.ProcessFrames(in.data(), nullptr, frames.data(), frames.size());
    engine.Unlock();
    engine.Release();
  }
  static uint32_t Word32(const std::vector<uint8_t>& b, size_t at) {
    // Reads a little-endian 32-bit value. The top byte is widened before the 24-bit shift, so a
    // byte of 0x80 or more does not overflow an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
  }
  std::string dir;
};

TEST_F(DigitalOutDumpTest, PcmDumpHoldsExactlyWhatWasCaptured) {
  const struct {
    DWORD mode;
    std::vector<UINT32> frames;
    bool bWritten;
  } cases[] = {{1, Buffers(25, 480), true}, {6, Buffers(3, 441), true}, {1, {480, 7, 1, 300}, true}, {7, Buffers(2, 480), false},
               {0, Buffers(2, 480), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SetMode(c.mode);
    RunPcm(c.frames);
    ASSERT_EQ(Exists("AudRefDump.pcm"), c.bWritten);  // the default path
    if (!c.bWritten) continue;
    std::vector<uint8_t> bytes = ReadFile("AudRefDump.pcm");
    // Four bytes per stereo 16-bit frame. 25 * 480 frames give 48000 bytes, after a 44-byte
    // header.
    const uint32_t data = 4 * std::accumulate(c.frames.begin(), c.frames.end(), 0u);
    ASSERT_EQ(bytes.size(), 44u + data);
    // The WAV header: the RIFF size is 36 plus the data, the rate sits at byte 24, and the data
    // length at byte 40.
    EXPECT_EQ(Word32(bytes, 4), 36 + data);
    EXPECT_EQ(Word32(bytes, 24), 48000u);
    EXPECT_EQ(Word32(bytes, 40), data);
    std::remove((dir + "/AudRefDump.pcm").c_str());
  }
}

TEST_F(DigitalOutDumpTest, PcmDumpOpensInSoxAndFfmpegAtTheRegistryPath) {
  SetMode(1);
  const std::u16string path = u"D:\\other.wav";
  // The byte count includes the terminating character: (size + 1) * 2 bytes.
  SetAudioValue(u"KexaDumpDataPath", REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * 2));
  RunPcm(Buffers(25, 480));
  EXPECT_FALSE(Exists("AudRefDump.pcm"));
  ASSERT_TRUE(Exists("other.wav"));
  const std::string file = dir + "/other.wav";
  // sox reports rate, channels and bits, and ffprobe reports codec, rate and channels, each on its
  // own line. The whole output is compared at once.
  FILE* pipe = popen(("sox --i -r '" + file + "' 2>&1; sox --i -c '" + file + "' 2>&1; sox --i -b '" + file + "' 2>&1; ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                      file + "' 2>&1").c_str(), "r");
  std::string out;
  char text[256];
  while (pipe != nullptr && std::fgets(text, sizeof text, pipe) != nullptr) out += text;
  if (pipe != nullptr) pclose(pipe);
  EXPECT_EQ(out, "48000\n2\n16\npcm_s16le,48000,2\n");
}

// Every lock with dump mode on makes the PCM blocks and restarts the capture, but only stereo PCM
// output is captured into them: a carrier's words go to the frame dump, wider output is never captured.
TEST_F(DigitalOutDumpTest, EveryLockMakesPcmBlocksOnlyStereoPcmIsCaptured) {
  SetMode(1);
  // Turns on the digital-output flag, which the frame dump follows.
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_DigitalOutFlag, 1), S_OK);
  const auto pcm = [](UINT32 channels) { return CSimAudioEngine::FloatFormat(channels, 48000); };
  const struct {
    const char* pszName;
    bool bRenderGlobal;
    WAVEFORMATEXTENSIBLE in, out;
    bool bCaptured;
  } cases[] = {
      {"AC-3 carrier", false, pcm(8), Carrier(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL), false},
      {"core carrier", false, pcm(8), Carrier(KSDATAFORMAT_SUBTYPE_IEC61937_DTS), false},
      {"digital output, stereo PCM", false, pcm(6), pcm(2), true},
      {"digital output, 7.1 PCM", false, pcm(8), pcm(8), false},
      {"render global, stereo", true, pcm(2), pcm(2), true},
      {"render global, 5.1", true, pcm(6), pcm(6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(c.bRenderGlobal ? CLSID_ZarvoSysFxGFX : CLSID_ZarvoSysFxDOutGFX, kRender), S_OK);
    // The concrete type is needed to reach each object's dump.
    const CPcmDump& dump = c.bRenderGlobal ? static_cast<CZarvoSysFxGFX*>(engine.Object())->PcmDump()
                                           : static_cast<CZarvoSysFxDOutGFX*>(engine.Object())->PcmDump();
    ASSERT_TRUE(dump.On());
    ASSERT_EQ(engine.LockFormats(c.in, c.out), S_OK);
    EXPECT_TRUE(dump.HoldsBlocks());
    engine.Process(nullptr, nullptr, 3);
    // When captured, 3 buffers of 480 stereo frames come to 2880 samples.
    EXPECT_EQ(dump.CapturedSamples(), c.bCaptured ? 3u * 480 * 2 : 0u);
    ASSERT_EQ(engine.Unlock(), S_OK);
    engine.Release();
  }
}

TEST_F(DigitalOutDumpTest, APathValueOfAll520BytesIsTerminated) {
  SetMode(2);
  const std::u16string path(260, u'a');
  // 520 bytes are 260 characters with no terminator. The path keeps 259 of them, leaving room for
  // its own terminator.
  SetAudioValue(u"KexaDumpDataPath", REG_SZ, path.data(), 520);
  CPcmDump dump;
  dump.ReadSettings();
  EXPECT_EQ(std::u16string(dump.Path()), path.substr(0, 259));
}

// A path of type REG_EXPAND_SZ is expanded and used; one that does not expand into the path's 260
// characters, or of another type, leaves the default path.
TEST_F(DigitalOutDumpTest, AnExpandablePathIsExpanded) {
  SetMode(1);
  ASSERT_EQ(setenv("KEXA_DUMP_TEST_DRIVE", "D:", 1), 0);
  // 300 characters cannot fit in 260 once expanded.
  ASSERT_EQ(setenv("KEXA_DUMP_TEST_LONG", std::string(300, 'a').c_str(), 1), 0);
  const struct {
    std::u16string value;
    DWORD type;
    std::u16string path;
  } cases[] = {
      {u"%KEXA_DUMP_TEST_DRIVE%\\other.wav", REG_EXPAND_SZ, u"D:\\other.wav"},
      {u"D:\\other.wav", REG_EXPAND_SZ, u"D:\\other.wav"},
      {u"%KEXA_DUMP_TEST_LONG%\\other.wav", REG_EXPAND_SZ, u"d:\\AudRefDump.pcm"},
      {u"%KEXA_DUMP_TEST_DRIVE%\\other.wav", REG_SZ, u"%KEXA_DUMP_TEST_DRIVE%\\other.wav"},
      {u"D:\\other.wav", REG_MULTI_SZ, u"d:\\AudRefDump.pcm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.value));
    SetAudioValue(u"KexaDumpDataPath", c.type, c.value.c_str(), static_cast<DWORD>((c.value.size() + 1) * 2));
    CPcmDump dump;
    dump.ReadSettings();
    EXPECT_EQ(std::u16string(dump.Path()), c.path);
  }
  // The object writes its dump where the expanded path leads.
  const std::u16string expandable = u"%KEXA_DUMP_TEST_DRIVE%\\other.wav";
  SetAudioValue(u"KexaDumpDataPath", REG_EXPAND_SZ, expandable.c_str(), static_cast<DWORD>((expandable.size() + 1) * 2));
  RunPcm(Buffers(3, 480));
  EXPECT_TRUE(Exists("other.wav"));
  EXPECT_FALSE(Exists("AudRefDump.pcm"));
  unsetenv("KEXA_DUMP_TEST_DRIVE");
  unsetenv("KEXA_DUMP_TEST_LONG");
}

TEST_F(DigitalOutDumpTest, FrameDumpHoldsTheBurstWordsThatByteSwappedAreTheFrames) {
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_DigitalOutFlag, 1), S_OK);
  const size_t nFrames = 480 * 30;
  std::vector<uint16_t> w = RunCarrier(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, Tones71(nFrames), Buffers(30, 480));
  std::vector<tBurst> bursts;
  ASSERT_TRUE(SplitBursts(w, 1284, &bursts));
  // The frame dump is written because the digital-output flag is on.
  std::vector<uint8_t> dump = ReadFile("KdlFrmDmp.ac3");
  // Every encoded frame, the last one whose burst has not begun yet among them.
  ASSERT_EQ(dump.size() % 2560, 0u);
  // The dump may hold one frame more than the stream has bursts.
  ASSERT_GE(dump.size() / 2560, bursts.size());
  for (size_t i = 0; i < bursts.size(); ++i) {
    for (size_t k = 0; k < 1280; ++k) {
      const uint16_t word = bursts[i].words[4 + k];
      // Little-endian words: the stream's byte pairs lie exchanged; swapped back they are the frame.
      ASSERT_EQ(dump[i * 2560 + 2 * k], word & 0xFF);
      ASSERT_EQ(dump[i * 2560 + 2 * k + 1], word >> 8);
    }
  }
  EXPECT_EQ(dump[0], 0x77);
  EXPECT_EQ(dump[1], 0x0B);
  EXPECT_FALSE(Exists("AudRefDump.pcm"));  // dump mode is off
}

TEST_F(DigitalOutDumpTest, CoreBurstDumpIsAWavFileOfTheBursts) {
  ASSERT_EQ(SimSetEndpointDword(kRender, true, PKEY_SysFx_DigitalOutFlag, 1), S_OK);
  std::vector<uint16_t> w = RunCarrier(KSDATAFORMAT_SUBTYPE_IEC61937_DTS, Tones71(480 * 16), Buffers(16, 480));
  std::vector<tBurst> bursts;
  ASSERT_TRUE(SplitBursts(w, 1024, &bursts));
  std::vector<uint8_t> dump = ReadFile("kexaencdata.wav");
  ASSERT_GE(dump.size(), 44u + bursts.size() * 2048);
  // The data length in the header covers everything after the 44-byte header.
  EXPECT_EQ(Word32(dump, 40), dump.size() - 44);
  EXPECT_EQ(Word32(dump, 24), 48000u);
  for (size_t i = 0; i < bursts.size(); ++i) {
    // Each 1024-word burst lies whole in the dump, 2048 bytes each, words low byte first.
    for (size_t k = 0; k < 1024; ++k) ASSERT_EQ(dump[44 + i * 2048 + 2 * k] | dump[45 + i * 2048 + 2 * k] << 8, bursts[i].words[k]);
  }
  EXPECT_FALSE(Exists("KdlFrmDmp.ac3"));
}

TEST(PcmDump, KeepsTheFirstNineThousandBuffersOfTenMilliseconds) {
  SimRegistryReset();  // no dump path left by another test: the default path is read
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD mode = 3;
  RegSetValueExW(key, u"KexaDumpDataMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), 4);
  RegCloseKey(key);
  CPcmDump dump;
  dump.ReadSettings();
  EXPECT_EQ(dump.Mode(), 3);
  EXPECT_EQ(std::u16string(dump.Path()), u"d:\\AudRefDump.pcm");
  dump.Prepare(48000.0f);
  std::vector<int16_t> buffer(960);
  // Each buffer is 960 samples, 480 stereo frames, which is 10 ms at 48000 Hz. The 9001st buffer
  // is past the limit.
  for (int i = 0; i < 9001; ++i) {
    std::fill(buffer.begin(), buffer.end(), static_cast<int16_t>(i));
    dump.Capture(buffer.data(), buffer.size());
  }
  // 9000 * 960 = 8,640,000 samples are kept.
  EXPECT_EQ(dump.CapturedSamples(), 9000u * 960);
  // A new lock starts afresh with the blocks it has.
  dump.Prepare(44100.0f);
  dump.Capture(buffer.data(), 882);
  EXPECT_EQ(dump.CapturedSamples(), 882u);
}

}  // namespace
