// A configuration set from a notification thread while the processing thread runs blocks: the
// pending mark hands it over without a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "apo/sysfx/dsp/virtual_speaker/virtual_speaker.h"

using namespace sysfx;

TEST(VirtualSpeakerThreads, ConfigurationsFromAnotherThreadAreTakenBetweenBlocks) {
  auto speaker = std::make_unique<tVirtualSpeaker>();
  const tVirtualSpeakerConfig initial = {0, 48000, 1};
  ASSERT_TRUE(InitVirtualSpeaker(speaker.get(), &initial));
  std::atomic<bool> done{false};
  std::thread notifications([&] {
    const tVirtualSpeakerConfig configs[] = {{1, 48000, 2}, {0, 44100, 3}, {1, 44100, 0}, {1, 48000, 1}};
    for (int i = 0; i < 200; ++i) SetVirtualSpeakerConfig(speaker.get(), &configs[i % 4]);
    done = true;
  });
  std::vector<float> in(kVsBlockFrames * kVsInputs, 0.1f), out(kVsBlockFrames * 2);
  while (!done) ProcessVirtualSpeaker(speaker.get(), in.data(), out.data());
  notifications.join();
  // The last one given is the one in use once a block has run.
  ProcessVirtualSpeaker(speaker.get(), in.data(), out.data());
  EXPECT_EQ(speaker->bReconfigurePending.load(), 0);
  EXPECT_EQ(speaker->engine.bMode, 1);
  EXPECT_EQ(speaker->engine.afSendGain[0], 1.0f);  // DH1 feeds every input to the tail
}
