// What the harnesses say when a run fails: the reason for whatever the run throws, on the engine
// path a format the engine cannot take told apart from memory it cannot get, and on the driver path
// memory the driver could not get named as such.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "effect_keys/effect_keys.h"
#include "platform/base/sim.h"
#include "platform/kernel/sim.h"
#include "tools/render/harness_main.h"
#include "tools/render/render.h"

namespace {

// --- RunHarness ---

std::string g_told;
int Tell(const std::string& reason) {
  g_told = reason;
  return 1;
}

struct tThrowCase {
  const char* name;
  void (*pfnThrow)();
  const char* pszReason;
};
const tThrowCase kThrowCases[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, "out of memory"},
    {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
     "out of memory (a thread could not start)"},
    {"other system error", [] { throw std::system_error(std::make_error_code(std::errc::io_error), "reading"); },
     "reading: Input/output error"},
    {"length error", [] { throw std::length_error("vector::reserve"); }, "stopped by an error: vector::reserve"},
    {"out of range", [] { throw std::out_of_range("key"); }, "stopped by an error: key"},
};
void (*g_pfnThrow)() = nullptr;

TEST(RunHarness, EveryStandardExceptionEndsWithStatus1AndItsReason) {
  for (const tThrowCase& c : kThrowCases) {
    SCOPED_TRACE(c.name);
    g_told.clear();
    g_pfnThrow = c.pfnThrow;
    const int status = RunHarness([](int, char**) -> int { g_pfnThrow(); return 0; }, 0, nullptr, Tell);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(g_told, c.pszReason);
  }
}

TEST(RunHarness, ARunThatReturnsGivesItsStatusAndNoReason) {
  g_told.clear();
  EXPECT_EQ(RunHarness([](int argc, char**) { return argc; }, 7, nullptr, Tell), 7);
  EXPECT_EQ(g_told, "");
}

// --- the engine path ---

// A tenth of a second of a tone in 16-bit stereo.
tRenderStream ToneStream(const WAVEFORMATEX& format) {
  tRenderStream stream;
  stream.format = format;
  const size_t frames = 4800;
  stream.bytes.resize(frames * format.nBlockAlign);
  if (format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) {
    auto* samples = reinterpret_cast<int16_t*>(stream.bytes.data());
    for (size_t i = 0; i < frames * format.nChannels; ++i) {
      samples[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i / format.nChannels)));
    }
  }
  stream.nTailFrames = 960;
  return stream;
}

TEST(EnginePath, AFormatTheEngineCannotServeIsARefusal) {
  for (const WAVEFORMATEX& format : {SimWaveFormat(WAVE_FORMAT_PCM, 1, 16), SimWaveFormat(WAVE_FORMAT_PCM, 2, 8),
                                     SimWaveFormat(WAVE_FORMAT_PCM, 2, 24), SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 16)}) {
    SCOPED_TRACE(testing::Message() << "tag " << format.wFormatTag << ", " << format.nChannels << " channels of "
                                    << format.wBitsPerSample << " bits");
    tRenderStream output;
    std::string error;
    EXPECT_FALSE(RenderThroughEngine(ToneStream(format), {}, &output, &error));
    EXPECT_EQ(error, "the headphone engine cannot take this stream format");
  }
}

// Each of the engine path's pool allocations fails in turn, every stage on (up-mixer, bass, voice
// clarity, equaliser, reverb): the render ends with "out of memory", never a refusal of the format,
// never a render without a stage; and it gives back what it took.
TEST(EnginePath, MemoryItCannotGetIsOutOfMemory) {
  tSettings settings;
  for (const auto& [name, value] : {std::pair<const char*, DWORD>{"PKEY_Headphone_Surround", 1},
                                    {"PKEY_Headphone_Upmix", 1},
                                    {"PKEY_Headphone_BassEnhance", 0x0401},
                                    {"PKEY_Headphone_VoiceClarity", 0x0201},
                                    {"PKEY_Eq_Bands0to2", 0x80161A14},
                                    {"PKEY_Env_EnableVolume", 0x80000000},
                                    {"PKEY_Env_DryWet", 0x3A983A98},
                                    {"PKEY_Env_RoomDamp", 0x6CCB2CCC}}) {
    settings.emplace_back(FindEffectKeyByName(name), value);
  }
  const tRenderStream input = ToneStream(SimWaveFormat(WAVE_FORMAT_PCM, 2, 16));
  {
    // The tables the process makes once, at its first render, are there before the count starts.
    tRenderStream output;
    std::string error;
    ASSERT_TRUE(RenderThroughEngine(input, settings, &output, &error)) << error;
  }
  int64_t failed = 0;
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "pool allocation " << n << " fails");
    const int64_t outstanding = SimPoolCounts(0).nOutstanding;
    tRenderStream output;
    std::string error;
    SimPoolFailAllocations(0, n, 1);
    const bool rendered = RenderThroughEngine(input, settings, &output, &error);
    const bool madeFailure = SimPoolLastFailure().nMade != 0;
    SimPoolFailAllocations(0, 0, 0);
    EXPECT_EQ(SimPoolCounts(0).nOutstanding, outstanding);
    if (!madeFailure) {
      EXPECT_TRUE(rendered) << error;
      break;
    }
    ++failed;
    EXPECT_FALSE(rendered);
    EXPECT_EQ(error, "out of memory");
  }
  EXPECT_GT(failed, 5);  // the stages' memory comes from the pool
}

// --- the driver path ---

// Each of the driver's pool allocations fails in turn while a tone renders: a render pin the driver
// could not build for lack of memory is memory that ran out, named as such, not a pin format the
// driver does not take.
TEST(DriverPath, APinTheDriverCannotBuildForLackOfMemoryIsOutOfMemory) {
  const tRenderStream input = ToneStream(SimWaveFormat(WAVE_FORMAT_PCM, 2, 16));
  {
    tRenderStream output;
    std::string error;
    ASSERT_TRUE(RenderThroughDriver(input, {}, &output, &error)) << error;
  }
  int64_t nFailed = 0;
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "pool allocation " << n << " fails");
    tRenderStream output;
    std::string error;
    SimPoolFailAllocations(0, n, 1);
    const bool rendered = RenderThroughDriver(input, {}, &output, &error);
    const bool madeFailure = SimPoolLastFailure().nMade != 0;
    SimPoolFailAllocations(0, 0, 0);
    if (!madeFailure) break;
    ++nFailed;
    if (rendered) continue;
    EXPECT_NE(error.find("(out of memory)"), std::string::npos) << error;
  }
  EXPECT_GT(nFailed, 0);
}

}  // namespace
