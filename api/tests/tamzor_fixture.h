// Tamzor loaded as its client loads it, for one Windows version: the version is set first, since
// the library classifies it when it loads, and the library is unloaded again after each test.
#pragma once

#include <gtest/gtest.h>

#include <mmdeviceapi.h>
#include "api/include/tamzor.h"
#include "platform/com/library.h"

class CTamzorModule {
 public:
  // Loads the library on a simulated Windows major.minor.
  CTamzorModule(DWORD dwMajor, DWORD dwMinor);
  ~CTamzorModule();
  CTamzorModule(const CTamzorModule&) = delete;
  CTamzorModule& operator=(const CTamzorModule&) = delete;
  bool Loaded() const { return module != nullptr; }
  void* Find(const char* pszName) const;

 private:
  HMODULE module = nullptr;
};

// The export of that name in the loaded library, typed by the header's declaration:
// TZ(GetZarvoEqualizer)(device, &eq, &index).
#define TZ(name) (reinterpret_cast<decltype(&name)>(Tamzor().Find(#name)))
CTamzorModule& Tamzor();
void LoadTamzor(DWORD dwMajor, DWORD dwMinor);
// Unloads it and checks that it is gone, so the next load classifies its own version.
void UnloadTamzor();

// The headset's render endpoint with its stores, for the Vista and 7 tests.
inline constexpr const WCHAR* kTamzorEndpoint = u"{0.0.0.00000000}.{7e1b-2707-kexa}";

class TamzorTest : public testing::Test {
 public:
  IMMDevice* Endpoint() const { return pDevice; }
  // The effects store's value of a key; false when it holds no VT_UI4.
  bool FxValue(const PROPERTYKEY& key, DWORD* pValue, const WCHAR* pszEndpoint = kTamzorEndpoint);
  void SetFx(const PROPERTYKEY& key, DWORD value, const WCHAR* pszEndpoint = kTamzorEndpoint);

 protected:
  // Loads Tamzor for the version, with COM initialised and the endpoint present.
  void Load(DWORD dwMajor, DWORD dwMinor);
  void TearDown() override;

  IMMDevice* pDevice = nullptr;
  bool bComInitialized = false;
};
