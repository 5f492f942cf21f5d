/*
 * Gives each Halvex test one simulated render endpoint with a recording wrapper over its effects
 * store, plus helpers that describe the device, read and write effects keys directly in the
 * simulation, and compare recorded writes.
 */
#include "cpl/tests/halvex_fixture.h"

#include <mmreg.h>
#include "effect_keys/effect_keys.h"
#include "platform/audio/sim.h"
#include "platform/com/com.h"

void HalvexTest::SetUp() {
  // Only a successful init is matched by CoUninitialize in TearDown.
  bComInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  // Clears endpoints left by any earlier test before adding the one endpoint.
  SimRemoveAllEndpoints();
  ASSERT_EQ(SimAddEndpoint(kHalvexEndpoint, eRender, u"Kexa Headset"), S_OK);
  pStore = new CRecordingStore(SimEndpointStore(kHalvexEndpoint, true));
}

void HalvexTest::TearDown() {
  SafeRelease(&pStore);
  // Waits for pending notifications before the endpoints go, after the recording store is
  // released.
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  if (bComInitialized) CoUninitialize();
}

void HalvexTest::Describe(const WCHAR* pszInstancePath, DWORD dwFormFactor, DWORD dwRate, DWORD dwChannelMask,
                          WORD wFormatTag) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = wFormatTag;
  // Channels come from the mask's set bits: mask 0x3 gives 2 channels, a block of 8 bytes and, at
  // 48000 Hz, 384000 bytes per second.
  format.Format.nChannels = static_cast<WORD>(__builtin_popcount(dwChannelMask));
  format.Format.nSamplesPerSec = dwRate;
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = static_cast<WORD>(4 * format.Format.nChannels);
  format.Format.nAvgBytesPerSec = dwRate * format.Format.nBlockAlign;
  // 22 is the size of the extensible tail; samples sit in 32-bit containers with 24 valid bits.
  format.Format.cbSize = 22;
  format.Samples.wValidBitsPerSample = 24;
  format.dwChannelMask = dwChannelMask;
  ASSERT_EQ(SimSetEndpointBlob(kHalvexEndpoint, false, PKEY_AudioEngine_DeviceFormat, &format, sizeof format), S_OK);
  ASSERT_EQ(SimSetEndpointDword(kHalvexEndpoint, false, PKEY_AudioEndpoint_FormFactor, dwFormFactor), S_OK);
  if (pszInstancePath != nullptr) {
    ASSERT_EQ(SimSetEndpointString(kHalvexEndpoint, false, PKEY_Endpoint_DeviceInstancePath, pszInstancePath), S_OK);
  }
  SimWaitForNotifications();
}

// An absent key reads as 0, the same as a stored 0; HasFx tells the two apart.
DWORD HalvexTest::Fx(const PROPERTYKEY& key) {
  DWORD value = 0;
  SimGetEndpointDword(kHalvexEndpoint, true, key, &value);
  return value;
}

bool HalvexTest::HasFx(const PROPERTYKEY& key) {
  DWORD value = 0;
  return SimGetEndpointDword(kHalvexEndpoint, true, key, &value);
}

void HalvexTest::SetFx(const PROPERTYKEY& key, DWORD value) {
  ASSERT_EQ(SimSetEndpointDword(kHalvexEndpoint, true, key, value), S_OK);
}

void ExpectWrites(const std::vector<tStoreWrite>& writes, const std::vector<tExpectedWrite>& expected) {
  // A count mismatch stops the comparison before any index is used.
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    const tEffectKeyInfo* info = FindEffectKey(writes[i].key);
    SCOPED_TRACE(testing::Message() << "write " << i << " " << (info != nullptr ? info->pszName : "(endpoint key)"));
    EXPECT_TRUE(writes[i].key == *expected[i].pKey);
    EXPECT_EQ(writes[i].vt, VT_UI4);
    EXPECT_EQ(writes[i].value, expected[i].value);
  }
}
