#include "apo/headphone/tests/apo_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "platform/base/sim.h"
#include "platform/com/com.h"
#include "platform/com/sim.h"
#include "platform/registry/sim.h"

bool SetUpFyndelProcess(std::string* pError) {
  // The live-instance section of this process and the children it starts, apart from other tests'.
  // It lives as long as the process, as the module's mapping of it does: removed under a loaded
  // module, a child would count in a fresh section the module no longer sees.
  if (std::getenv("SIM_SHARED_SECTION_SCOPE") == nullptr) {
    SimSetSharedSectionScope(("fyndel-test-" + std::to_string(getpid())).c_str());
    SimRemoveSharedSection("Fyndel", "sharedOb");  // left by a dead process of the same id
    std::atexit([] { SimRemoveSharedSection("Fyndel", "sharedOb"); });
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SimRegistryReset();
  SimRemoveAllEndpoints();
  if (FAILED(SimAddEndpoint(kHeadsetEndpoint, eRender, u"Kexa Headset"))) {
    *pError = "cannot add the endpoint";
    return false;
  }
  if (FAILED(SimRegisterServer(u"Fyndel.dll"))) {
    *pError = "Fyndel.dll cannot be loaded or did not register";
    return false;
  }
  return true;
}

void TearDownFyndelProcess() {
  SimWaitForNotifications();
  SimRemoveAllEndpoints();
  CoUninitialize();
}

DWORD ReadFx(const char16_t* pszEndpoint, const PROPERTYKEY& key) {
  DWORD value = 0;
  // A key never written reads as 0xDEADBEEF here.
  return SimGetEndpointDword(pszEndpoint, true, key, &value) ? value : 0xDEADBEEF;
}

void WriteFx(const char16_t* pszEndpoint, const PROPERTYKEY& key, DWORD value) {
  SimSetEndpointDword(pszEndpoint, true, key, value);
}

std::vector<float> MakeSine(size_t nFrames, int nChannels, float fAmplitude) {
  std::vector<float> v(nFrames * nChannels);
  for (size_t i = 0; i < nFrames; ++i) {
    for (int c = 0; c < nChannels; ++c) {
      v[i * nChannels + c] = fAmplitude * static_cast<float>(std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * i / 48000.0));
    }
  }
  return v;
}
