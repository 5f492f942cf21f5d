// The tray program as its tests run it: in a folder of its own (with or without the language
// library and the configuration program beside it), on simulated endpoints or mixers, its clock
// moved by the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/audio/mixer.h"
#include "platform/audio/sim.h"
#include "platform/ui/sim.h"
#include "tray/ostrak_app.h"
#include "tray/resource.h"

inline constexpr const WCHAR* kRenderEndpoint = u"{0.0.0.00000000}.{render-kexa}";
inline constexpr const WCHAR* kCaptureEndpoint = u"{0.0.1.00000000}.{capture-kexa}";
inline constexpr const WCHAR* kLevelWindowTitle = u"Morvane DrelmONE gaming headset";
inline constexpr const WCHAR* kControlWindowTitle = u"DRELM ONE";

// Every test process has a scope of its own for the machine-wide objects (the notification area,
// the mutex), which child processes inherit.
void UseOwnSharedObjectScope();

class OstrakTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program's folder: a fresh one under /tmp, or the given machine path.
  const std::string& Folder() const { return folder; }
  void PlaceLanguageLibrary();
  void PlaceConfigurationProgram();
  // The program's own path, as GetModuleFileNameW gives it.
  void SetProgramPath(const std::string& unixPath);

  // Windows XP (the mixer) or 7 (Core Audio).
  void UseWindowsXp();
  // The speakers mixer: master volume (uniform), left and right; the microphone's volume.
  void AddMixer(DWORD dwLeft, DWORD dwRight, DWORD dwMicrophone, DWORD dwMinimum = 0, DWORD dwMaximum = 65535);

  void StartApp();
  // The program's end (its quit message discarded, so the next start runs).
  void StopApp();
  HWND Tray() const { return app->pTrayWnd->GetSafeHwnd(); }
  // One period of the level timer, and what it makes happen.
  void Tick();
  // The user clicks the tray icon (a mouse message); the messages it leads to are handled.
  void ClickIcon(UINT uMouseMessage, UINT uID = IDR_MAINFRAME);

  std::unique_ptr<COstrakApp> app;
  std::string folder;
};
