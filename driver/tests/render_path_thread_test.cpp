#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "driver/render_path.h"
#include "effect_keys/effect_keys.h"

// Control requests change the headphone settings, the equaliser and the reverb while write
// requests run, without a lock.
TEST(RenderPathThreads, SettingsChangeWhileRequestsRun) {
  WAVEFORMATEX client{};
  client.wFormatTag = WAVE_FORMAT_PCM;
  client.nChannels = 2;
  client.nSamplesPerSec = 48000;
  client.wBitsPerSample = 16;
  client.nBlockAlign = 4;
  client.nAvgBytesPerSec = 192000;
  auto path = std::make_unique<CRenderPath>();
  ASSERT_TRUE(path->InitEngine(&client));
  path->ApplyParam(PKEY_Headphone_Surround, 1);
  path->ApplyParam(PKEY_Eq_Bands0to2, 0x80141414);
  path->ApplyParam(PKEY_Env_EnableVolume, 0x80000000);
  path->ApplyParam(PKEY_Env_DryWet, 0x3A983A98);
  ASSERT_EQ(path->PreparePostStages(&client), STATUS_SUCCESS);

  std::atomic<bool> done{false};
  std::thread control([&] {
    for (DWORD i = 0; !done.load(); ++i) {
      // The up-mix byte 1 flips: each change sets the up-mixer up afresh at the next block.
      path->ApplyParam(PKEY_Headphone_Upmix, (i & 1) ? 0x0101 : 0x0001);
      path->ApplyParam(PKEY_Headphone_BassEnhance, (i & 2) ? 0x0401 : 0);
      path->ApplyParam(PKEY_Eq_Bands7to9, 0x00141414 + (i % 20));
      path->ApplyParam(PKEY_Eq_Bands0to2, (i & 1) ? 0x80141414 : 0x00141414);
      path->ApplyParam(PKEY_Env_RoomDamp, 0x10001000 + (i % 4096));
      path->ApplyParam(PKEY_Env_EnableVolume, (i % 3) ? 0x80000000 : 0);
    }
  });
  // Input well inside full scale: with every setting the path can take, its output stays clear
  // of full scale (measured up to about 18000), where a NaN or an infinity in the reverb, the
  // equaliser or the limiter lands and a runaway state ends.
  std::vector<int16_t> request(2 * 700);
  int soundingRequests = 0;
  for (int r = 0; r < 300; ++r) {
    for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<int16_t>((i * 37 + r) % 4000);
    ASSERT_EQ(path->ProcessWriteData(request.data(), static_cast<uint32_t>(request.size() * 2)), request.size() * 2);
    int peak = 0;
    for (int16_t v : request) peak = std::max(peak, std::abs(static_cast<int>(v)));
    ASSERT_LT(peak, 32767) << "request " << r;
    if (peak > 500) ++soundingRequests;
  }
  done = true;
  control.join();
  // The switches' fades mute a block now and then; the stream as a whole sounds.
  EXPECT_GE(soundingRequests, 270);
}
