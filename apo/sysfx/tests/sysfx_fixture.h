// A process with Sorvik and Fyndel registered as after installation, the headset's endpoints, and
// the test doubles of the outside parts at hand (the outside processing objects registered only
// when a test asks, Halvex the real one unless a test swaps in its double, no Brantel).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "apo/sysfx/sysfx_ids.h"
#include "testing/test_doubles.h"
#include "platform/audio/sim.h"
#include "platform/com/atl.h"

constexpr const char16_t* kRender = u"{0.0.0.00000000}.{sysfx-render}";
constexpr const char16_t* kCapture = u"{0.0.1.00000000}.{sysfx-capture}";
// A speakers endpoint (not added by the fixture) whose id carries its device's interface path
// after the first backslash; that interface and its driver's class key, where the render global
// object reads the speaker-equaliser table.
constexpr const char16_t* kSpeakers = u"{0.0.0.00000000}.{sysfx-speakers}\\\\?\\USB#VID_1B7E&PID_2707&MI_00";
constexpr const char16_t* kInterfacePath =
    u"\\\\?\\usb#vid_1b7e&pid_2707&mi_00#6&2c3d1a&0&0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global";
constexpr const char16_t* kDriverKey = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0004";
constexpr const char16_t* kDriverCaps =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0004\\GlobalSettings\\DriverCaps";

struct tSysFxClass {
  const CLSID* pclsid;
  const char* pszName;
  const char16_t* pszEndpoint;
  UINT32 nOutChannels;  // a lock's output channels when the input has two
};
extern const tSysFxClass kSysFxClasses[6];

class SysFxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The endpoint as a headset of these ids presents itself (instance path markers as given).
  void DescribeEndpoint(const char16_t* pszEndpoint, const char16_t* pszInstancePath, DWORD dwFormFactor,
                        UINT32 nDeviceRate = 48000, UINT32 nDeviceChannels = 2);
  // The scriptable object registered under an outside class id.
  static tTestApoScript DefaultScript(float fMark = 0.25f);
  void RegisterOutside(const CLSID& clsid) { RegisterOutside(clsid, DefaultScript()); }
  void RegisterOutside(const CLSID& clsid, const tTestApoScript& script);
  // The class id unregistered; every double's script and counts start afresh.
  void UnregisterOutside(const CLSID& clsid);
  tTestApoCounts Counts(const CLSID& clsid);
  std::string TakeLog();
  // The lock protocol violations of the outside objects since the last take; a test that breaks
  // the protocol on purpose takes them, every other violation fails the test at its end.
  std::string TakeViolations();
  // Swaps in the scriptable Halvex or Brantel; the state is what the library answers.
  tTestLibraryState* UseHalvexDouble();
  tTestLibraryState* UseBrantelDouble();

  HMODULE apoModule = nullptr;
  HMODULE halvexDouble = nullptr;
  HMODULE brantelDouble = nullptr;
};

// Effects-store values by key.
using tKeyValues = std::vector<std::pair<const PROPERTYKEY*, DWORD>>;
// The keys that turn every stage of the render local-effects object's own chain on (a function:
// tables of other files take it while the program starts).
const tKeyValues& EveryRenderLocalStage();
// Writes the values into the endpoint's effects store.
void SetKeys(const char16_t* pszEndpoint, const tKeyValues& keys);
// A REG_DWORD of the driver's class key kDriverCaps.
void SetDriverCapsDword(const char16_t* pszName, DWORD value);

// The module of objects made in the test program itself rather than by Sorvik's module: their
// settings can be looked at, and their allocations are the program's own.
CAtlDllModule* HereModule();

std::vector<float> Ramp(size_t nFrames, UINT32 nChannels);
// A second Initialize of a live object with the endpoint's record, as the audio engine makes it.
HRESULT InitializeAgain(IAudioProcessingObject* pApo, const char16_t* pszEndpoint);
// One buffer straight through the locked object's APOProcess on the calling thread, in the
// real-time role for the call, announced as nFrames frames whatever the lock allowed (the
// simulated engine holds its buffers to the locked maximum): the output connection as the object
// left it. The caller's input connection must come back as it went in.
APO_CONNECTION_PROPERTY ProcessOnce(IAudioProcessingObject* pApo, const void* pIn, UINT32 nFrames, APO_BUFFER_FLAGS flags,
                                    void* pOut);
