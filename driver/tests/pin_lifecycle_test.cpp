// The processed render pin over its life: one at a time, each with a path of its own built before
// the device below is asked, and every allocation of its creation allowed to fail.
#include <cstdio>
#include <string>

#include "testing/headset_fixture.h"

namespace {

class PinLifecycleTest : public HeadsetTest {
 protected:
  void SetUp() override {
    HeadsetTest::SetUp();
    headset = AddStartedHeadset();
  }
  // One request of 1024 frames of the pin's channels; the bytes the device below received.
  size_t BytesBelow(HANDLE pin, WORD channels) {
    SimLowerClearWritten(headset);
    std::vector<int16_t> samples(channels * 1024u, 1000);
    EXPECT_EQ(Write(pin, samples), STATUS_SUCCESS);
    return SimLowerRecord(headset).written.size();
  }
  DWORD ActiveStreams() {
    DWORD value = 99;
    EXPECT_EQ(GetParam(PKEY_Headphone_ActiveStreams, &value), STATUS_SUCCESS);
    return value;
  }
  tSimDevice* headset = nullptr;
};

// A second render pin while the first streams is refused before the device below sees it; the
// first goes on as it was, and another pin's requests and close leave it alone.
TEST_F(PinLifecycleTest, ASecondRenderPinIsRefusedWhileTheFirstStreams) {
  HANDLE first;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &first), STATUS_SUCCESS);
  EXPECT_EQ(BytesBelow(first, 6), 4096u);
  for (WORD channels : {2, 6}) {
    HANDLE second;
    EXPECT_EQ(OpenPin(headset, 0, PinFormat(channels), KernelMode, &second), STATUS_DEVICE_BUSY);
  }
  EXPECT_EQ(SimLowerRecord(headset).nPinCreates, 1u);
  EXPECT_EQ(BytesBelow(first, 6), 4096u);
  // Another pin is none of the filter's: its stream passes as it is, and its close ends nothing.
  HANDLE other;
  ASSERT_EQ(OpenPin(headset, 1, PinFormat(6), KernelMode, &other), STATUS_SUCCESS);
  EXPECT_EQ(BytesBelow(other, 6), 12288u);
  Close(other);
  EXPECT_EQ(ActiveStreams(), 1u);
  EXPECT_EQ(BytesBelow(first, 6), 4096u);
  Close(first);
  EXPECT_EQ(ActiveStreams(), 0u);
  // Each later pin gets a path for its own format.
  for (WORD channels : {2, 6, 4}) {
    HANDLE next;
    ASSERT_EQ(OpenPin(headset, 0, PinFormat(channels), KernelMode, &next), STATUS_SUCCESS);
    EXPECT_EQ(BytesBelow(next, channels), 4096u) << channels;
    Close(next);
  }
}

// A pin the device below refuses leaves nothing behind: the stream state is unchanged, and the
// next pin opens.
TEST_F(PinLifecycleTest, APinRefusedBelowIsThrownAway) {
  tSimLowerOptions options;
  options.createStatus = STATUS_INSUFFICIENT_RESOURCES;
  SimLowerSetOptions(headset, options);
  HANDLE pin;
  EXPECT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &pin), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(ActiveStreams(), 0u);
  SimLowerSetOptions(headset, tSimLowerOptions{});
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  EXPECT_EQ(ActiveStreams(), 1u);
  EXPECT_EQ(BytesBelow(pin, 6), 4096u);
}

// Every allocation a pin creation makes fails in turn. The pin is then refused (before the device
// below sees it) or plays without the stage that could not be built, never silence, and nothing is
// lost. With every stage on, the output must be one of the four a pin with or without its
// equaliser and its reverb plays.
TEST_F(PinLifecycleTest, EveryAllocationOfACreationMayFail) {
  ASSERT_EQ(SetParam(PKEY_Headphone_Surround, 1), STATUS_SUCCESS);
  const DWORD kEqOn = 0x80282814, kEnvOn = 0x80000000;
  // A pin with these settings, its creation's allocations from failAfter on failing (none when
  // negative); what the device below received.
  auto render = [&](DWORD eq, DWORD env, int64_t failAfter, NTSTATUS* pStatus, tSimPoolFailure* pFailure) {
    EXPECT_EQ(SetParam(PKEY_Eq_Bands0to2, eq), STATUS_SUCCESS);
    EXPECT_EQ(SetParam(PKEY_Env_EnableVolume, env), STATUS_SUCCESS);
    EXPECT_EQ(SetParam(PKEY_Env_DryWet, 0x3A983A98), STATUS_SUCCESS);
    const uint32_t createsBefore = SimLowerRecord(headset).nPinCreates;
    SimLowerClearWritten(headset);
    HANDLE pin;
    if (failAfter >= 0) SimPoolFailAllocations(0, failAfter, 1);
    *pStatus = OpenPin(headset, 0, PinFormat(6), KernelMode, &pin);
    *pFailure = SimPoolLastFailure();
    SimPoolFailAllocations(0, 0, 0);
    if (!NT_SUCCESS(*pStatus)) {
      EXPECT_EQ(SimLowerRecord(headset).nPinCreates, createsBefore);
      return std::vector<uint8_t>();
    }
    for (int request = 0; request < 6; ++request) {
      std::vector<int16_t> samples(6 * 480);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37 + request) % 12000 - 6000);
      EXPECT_EQ(Write(pin, samples), STATUS_SUCCESS);
    }
    Close(pin);
    return SimLowerRecord(headset).written;
  };
  NTSTATUS status;
  tSimPoolFailure failure;
  const DWORD kEqOff = kEqOn & ~0x80000000u;
  const std::vector<uint8_t> outputs[4] = {
      render(kEqOn, kEnvOn, -1, &status, &failure), render(kEqOff, kEnvOn, -1, &status, &failure),
      render(kEqOn, 0, -1, &status, &failure), render(kEqOff, 0, -1, &status, &failure)};
  const char* kOutcomes[4] = {"plays every stage", "plays without its equaliser", "plays without its reverb",
                              "plays without its equaliser and reverb"};
  for (const auto& o : outputs) ASSERT_FALSE(o.empty());
  ASSERT_NE(outputs[0], outputs[1]);
  ASSERT_NE(outputs[0], outputs[2]);
  int refused = 0, withoutEq = 0, withoutReverb = 0;
  for (int64_t k = 0;; ++k) {
    std::vector<uint8_t> written = render(kEqOn, kEnvOn, k, &status, &failure);
    if (failure.nMade == 0) {  // the creation made fewer allocations
      EXPECT_EQ(written, outputs[0]);
      break;
    }
    std::string outcome = "refused";
    if (NT_SUCCESS(status)) {
      ASSERT_NE(written, std::vector<uint8_t>(written.size(), 0)) << "allocation " << k << ": silence";
      int match = 0;
      while (match < 4 && written != outputs[match]) ++match;
      ASSERT_LT(match, 4) << "allocation " << k << " changed the sound";
      outcome = kOutcomes[match];
      withoutEq += match == 1;
      withoutReverb += match == 2;
    } else {
      EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << k;
      ++refused;
    }
    std::printf("allocation %2lld: %llu bytes, tag %.4s: %s\n", static_cast<long long>(k),
                static_cast<unsigned long long>(failure.cbSize), reinterpret_cast<const char*>(&failure.ulTag),
                outcome.c_str());
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(withoutEq, 0);
  EXPECT_GT(withoutReverb, 0);
}

}  // namespace
