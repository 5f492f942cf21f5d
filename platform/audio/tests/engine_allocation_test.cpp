// A media type the simulated engine cannot make for lack of memory fails the format question or
// the lock with E_OUTOFMEMORY; the object is not called with a null type.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/audio/sim.h"
#include "platform/audio/tests/engine_test_apo.h"
#include "platform/com/com.h"
#include "testing/allocation_failure.h"

namespace {

constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{engine}";

TEST(SimAudioEngineOutOfMemory, AMediaTypeThatCannotBeMadeFailsTheQuestionOrTheLock) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_EQ(SimAddEndpoint(kEndpoint, eRender, u"Engine"), S_OK);
  const WAVEFORMATEXTENSIBLE stereo = CSimAudioEngine::FloatFormat(2, 48000);
  const struct {
    const char* pszName;
    std::function<HRESULT(CSimAudioEngine&)> call;
  } calls[] = {
      {"AskInputFormat", [&](CSimAudioEngine& e) { return e.AskInputFormat(&stereo.Format, &stereo.Format, nullptr); }},
      {"AskOutputFormat", [&](CSimAudioEngine& e) { return e.AskOutputFormat(&stereo.Format, &stereo.Format, nullptr); }},
      {"Lock", [&](CSimAudioEngine& e) { return e.Lock(2, 2, 48000); }},
  };
  for (const auto& c : calls) {
    // The first two allocations of the configuration thread after Initialize are the call's two
    // media types: the opposite and the requested one, or the input and the output.
    for (int64_t n : {0, 1}) {
      SCOPED_TRACE(std::string(c.pszName) + ", media type " + std::to_string(n));
      auto* apo = new CEngineTestApo;
      apo->onInitialize = [n] { ArmAllocationFailure(n); };
      CSimAudioEngine engine;
      ASSERT_EQ(engine.Host(apo, kEndpoint), S_OK);
      EXPECT_EQ(c.call(engine), E_OUTOFMEMORY);
      EXPECT_EQ(apo->nObjectCalls.load(), 0) << "the object was asked with a type missing";
      apo->Release();
      engine.Release();  // its threads end, and with them what was armed there
    }
  }
  SimRemoveAllEndpoints();
  CoUninitialize();
}

}  // namespace
