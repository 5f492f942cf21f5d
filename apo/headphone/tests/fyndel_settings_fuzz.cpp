// The settings the headphone processing object reads, as anyone who can write them may leave
// them: its keys in the endpoint's effects store with values of any type, and the debug dump's
// registry values of any type and size. One object lives through the run (its dump, if one is
// switched on, is never written); each input clears the values, writes its own, then locks the
// object anew (which reads the store and the registry), runs it, tells it of a change (which it
// reads again on the real-time thread) and runs it again. The output must stay finite.
//
// An input is a list of records: target (a store key or a registry value), type, length, bytes;
// its first byte chooses the stream's channel count.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "apo/headphone/tests/apo_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/com/com.h"
#include "platform/registry/registry.h"

namespace {

const WCHAR kAudioKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Audio";
const WCHAR* const kDumpValues[] = {u"KexaDumpDataMode", u"KexaDumpDataPath", u"KexaHtYawInput"};
const VARTYPE kTypes[] = {VT_UI4, VT_I4, VT_EMPTY, VT_UI2, VT_UI8, VT_BOOL, VT_R4, VT_LPWSTR, VT_BLOB, VT_CLSID};
const UINT32 kChannels[] = {2, 4, 6, 8};
CSimAudioEngine* g_pEngine = nullptr;

struct tRecord {
  uint8_t target;
  uint8_t type;
  std::vector<uint8_t> bytes;
};

std::vector<tRecord> Records(const uint8_t* data, size_t size) {
  std::vector<tRecord> records;
  for (size_t at = 1; at + 3 <= size;) {
    tRecord r{data[at], data[at + 1], {}};
    const size_t n = std::min<size_t>(data[at + 2], size - at - 3);
    r.bytes.assign(data + at + 3, data + at + 3 + n);
    records.push_back(r);
    at += 3 + n;
  }
  return records;
}

// A store value of the record's type made from its bytes.
PROPVARIANT ValueOf(const tRecord& r) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = kTypes[r.type % std::size(kTypes)];
  std::vector<uint8_t> fixed = r.bytes;
  fixed.resize(std::max<size_t>(fixed.size(), 16), 0);
  switch (v.vt) {
    case VT_LPWSTR: {
      const size_t chars = r.bytes.size() / 2;
      auto* text = static_cast<WCHAR*>(CoTaskMemAlloc((chars + 1) * sizeof(WCHAR)));
      if (chars != 0) std::memcpy(text, r.bytes.data(), chars * sizeof(WCHAR));
      text[chars] = 0;
      v.pwszVal = text;
      break;
    }
    case VT_BLOB:
      v.blob.cbSize = static_cast<ULONG>(r.bytes.size());
      v.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(r.bytes.size() + 1));
      if (!r.bytes.empty()) std::memcpy(v.blob.pBlobData, r.bytes.data(), r.bytes.size());
      break;
    case VT_CLSID:
      v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      std::memcpy(v.puuid, fixed.data(), sizeof(CLSID));
      break;
    case VT_EMPTY:
      break;
    default:
      std::memcpy(&v.uhVal, fixed.data(), 8);  // the union's widest plain member
      break;
  }
  return v;
}

void SetDumpValue(const WCHAR* pszName, DWORD dwType, const void* pData, DWORD cb) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAudioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    std::abort();
  }
  RegSetValueExW(key, pszName, 0, dwType, static_cast<const BYTE*>(pData), cb);
  RegCloseKey(key);
}

void DeleteDumpValues() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAudioKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  for (const WCHAR* name : kDumpValues) RegDeleteValueW(key, name);
  RegCloseKey(key);
}

bool AllFinite(const std::vector<float>& v) {
  for (float x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv) {
  // The object and the store keep memory from one input to the next by design, so libFuzzer's
  // count of each input's allocations against its frees means nothing here and its leak scan
  // after every input would cost most of the run; leaks still fail the run when it ends.
  static std::vector<char*> args(*pArgv, *pArgv + *pArgc);
  static char noLeakScan[] = "-detect_leaks=0";
  args.insert(args.begin() + 1, noLeakScan);
  args.push_back(nullptr);
  *pArgc += 1;
  *pArgv = args.data();
  std::string error;
  if (!SetUpFyndelProcess(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  g_pEngine = new CSimAudioEngine;  // kept for the run, so its dump is never written
  if (FAILED(g_pEngine->Create(CLSID_KexaHTAPOLFX, kHeadsetEndpoint))) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const UINT32 channels = kChannels[data[0] % std::size(kChannels)];
  IPropertyStore* store = SimEndpointStore(kHeadsetEndpoint, true);
  PROPVARIANT empty;
  PropVariantInit(&empty);
  for (const PROPERTYKEY* key : HEADPHONE_APO_KEY_TABLE) store->SetValue(*key, empty);
  DeleteDumpValues();
  const PROPERTYKEY* changed = nullptr;
  for (const tRecord& r : Records(data, size)) {
    const size_t target = r.target % (std::size(HEADPHONE_APO_KEY_TABLE) + std::size(kDumpValues));
    if (target < std::size(HEADPHONE_APO_KEY_TABLE)) {
      PROPVARIANT v = ValueOf(r);
      store->SetValue(*HEADPHONE_APO_KEY_TABLE[target], v);
      PropVariantClear(&v);
      changed = HEADPHONE_APO_KEY_TABLE[target];
    } else {
      // Any type the registry can hold, as the type byte gives it.
      SetDumpValue(kDumpValues[target - std::size(HEADPHONE_APO_KEY_TABLE)], r.type, r.bytes.data(),
                   static_cast<DWORD>(r.bytes.size()));
    }
  }
  SimWaitForNotifications();
  CSimAudioEngine& engine = *g_pEngine;
  engine.Unlock();
  if (SUCCEEDED(engine.Lock(channels, 2, 48000))) {
    std::vector<float> in = MakeSine(480 * 2, static_cast<int>(channels), 0.5f), out(480 * 2 * 2);
    engine.Process(in.data(), out.data(), 2);
    if (!AllFinite(out)) __builtin_trap();
    if (changed != nullptr) {
      PROPVARIANT v;
      store->GetValue(*changed, &v);
      store->SetValue(*changed, v);
      PropVariantClear(&v);
      SimWaitForNotifications();
      engine.Process(in.data(), out.data(), 2);
      if (!AllFinite(out)) __builtin_trap();
    }
  }
  store->Release();
  return 0;
}
