// The headset's render endpoint as the control-panel pages see it: instance path, form factor and
// device format in its ordinary store, the effects store behind a recording store, COM
// initialised on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include <mmdeviceapi.h>
#include "cpl/tests/recording_store.h"

inline constexpr const WCHAR* kHalvexEndpoint = u"{0.0.0.00000000}.{halvex-render}";
inline constexpr const WCHAR* kHeadsetInstancePath = u"USB\\VID_1B7E&PID_2707&MI_00\\7&1a2b3c4d&0&0000";

class HalvexTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The endpoint's description: instance path (null: none), form factor, device format.
  void Describe(const WCHAR* pszInstancePath, DWORD dwFormFactor, DWORD dwRate = 48000, DWORD dwChannelMask = 0x3,
                WORD wFormatTag = 0xFFFE);
  DWORD Fx(const PROPERTYKEY& key);  // the effects store's VT_UI4, 0 when there is none
  bool HasFx(const PROPERTYKEY& key);
  void SetFx(const PROPERTYKEY& key, DWORD value);  // as another program writes it
  std::vector<tStoreWrite> TakeWrites() { return pStore->TakeWrites(); }

  CRecordingStore* pStore = nullptr;
  bool bComInitialized = false;
};

// A written key and value, for comparing write lists.
struct tExpectedWrite {
  const PROPERTYKEY* pKey;
  DWORD value;
};
void ExpectWrites(const std::vector<tStoreWrite>& writes, const std::vector<tExpectedWrite>& expected);
