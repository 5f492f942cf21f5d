// A second process that loads Fyndel: it creates one object, reports the live-instance count its
// object published, releases it and reports again.
#include <cstdio>
#include <string>

#include "apo/headphone/tests/apo_fixture.h"
#include "effect_keys/effect_keys.h"

int main() {
  std::string error;
  if (!SetUpFyndelProcess(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  {
    CSimAudioEngine engine;
    if (FAILED(engine.Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint))) return 1;
    std::printf("%u\n", ReadFx(kHeadsetEndpoint, PKEY_Headphone_ActiveStreams));
    engine.Release();
    std::printf("%u\n", ReadFx(kHeadsetEndpoint, PKEY_Headphone_ActiveStreams));
  }
  TearDownFyndelProcess();
  return 0;
}
