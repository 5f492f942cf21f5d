// Up-mixers of different rates on different threads: a set-up on one thread must not change what
// another thread's up-mixer computes (the transforms' tables and the rate's rows are not shared
// working copies).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/tests/upmix_runner.h"

namespace {

using upmix_test::CUpmixRunner;

TEST(UpmixThreads, SetUpsElsewhereLeaveAnUpmixerUnchanged) {
  const std::vector<float> noise = upmix_test::Noise(8 * 512, 31);
  const upmix_test::tStereoSource source = [&](int n) {
    return std::array<float, 2>{noise[n % noise.size()], 0.5f * noise[(n + 77) % noise.size()]};
  };
  const orvix::tUpmixParams params = {48000, 5, 0, 1.0f, 0.0f, 0.0f};
  CUpmixRunner reference(params);
  reference.Run(source, 8);

  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread other([&] {
    const int rates[] = {192000, 32000, 96000, 44100, 64000, 176400, 88200};
    for (int round = 0; !done.load(); ++round) {
      CUpmixRunner runner({rates[round % 7], 3 + round % 5, round % 2, 0.5f, 0.5f, 0.5f});
      runner.Run(source, 1);
      rounds.fetch_add(1);
    }
  });
  while (rounds.load() == 0) std::this_thread::yield();
  CUpmixRunner runner(params);
  runner.Run(source, 8);
  done = true;
  other.join();
  for (int o = 0; o < 5; ++o) EXPECT_EQ(runner.outputs[o], reference.outputs[o]) << "output " << o;
}

}  // namespace
