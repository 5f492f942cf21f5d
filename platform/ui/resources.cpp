// Resources of a module: the exported table of resource_section.h, found with the loader.
#include <dlfcn.h>

#include <algorithm>
#include <new>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/file_api.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/com/library.h"
#include "platform/ui/resource_section.h"
#include "platform/ui/sim.h"

namespace {

// Icons from resources are shared: one handle per module and id, kept for the process.
struct tIconTable {
  // Held by both LoadIconW and SimIconResourceId, since the first may grow the vector while the
  // second reads it.
  std::mutex lock;
  // Entries are only ever appended, so an index, and the handle made from it, keeps naming the
  // same module and id; the third pair added (index 2) is handle 0x30008.
  std::vector<std::pair<HMODULE, WORD>> icons;  // handle = 0x30000 + 4 * index
};
// The table is built at the first call, from whichever thread makes it.
tIconTable& Icons() {
  static CLasting<tIconTable> table;
  return *table;
}
constexpr uintptr_t kIconBase = 0x30000;

}  // namespace

// The module's exported SimResourceSection is found with dlsym, then scanned in order, so when two
// entries share a type and id the first one wins; each failure sets its own last error.
const tSimResource* FindSimResource(HINSTANCE hInstance, WORD wType, WORD wId) {
  HMODULE module = hInstance != nullptr ? hInstance : GetModuleHandleW(nullptr);
  auto* section = static_cast<const tSimResourceSection*>(dlsym(module, "SimResourceSection"));
  if (section == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  for (DWORD i = 0; i < section->nResources; ++i) {
    const tSimResource& resource = section->pResources[i];
    if (resource.wType == wType && resource.wId == wId) return &resource;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// Ids above 0xFFFF are refused because a resource id is a WORD.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (lpBuffer == nullptr || uID > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const tSimResource* resource = FindSimResource(hInstance, SIM_RT_STRING, static_cast<WORD>(uID));
  if (resource == nullptr) return 0;
  // cbData counts bytes with no terminator, so "Open" stored in 8 bytes gives 4; the count is
  // capped at 0xFFFF.
  const int cch = static_cast<int>(std::min<DWORD>(resource->cbData / sizeof(WCHAR), 0xFFFF));
  const auto* text = static_cast<const WCHAR*>(resource->pData);
  if (cchBufferMax == 0) {  // a read-only pointer to the resource's characters
    *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
    return cch;
  }
  // One slot is kept for the terminator: with cchBufferMax 3 and "Open", n is 2, "Op" is copied
  // and lpBuffer[2] becomes 0, so 2 is returned.
  int n = std::min(cchBufferMax - 1, cch);
  if (n > 0) {
    std::copy_n(text, n, lpBuffer);
    lpBuffer[n] = 0;
  } else if (cchBufferMax > 1) {
    lpBuffer[0] = 0;
    n = 0;
  }
  // A negative cchBufferMax makes n negative, which is returned as 0.
  return std::max(n, 0);
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  // The system's predefined icons (a null module) and icons by name are not served.
  if (hInstance == nullptr || !IS_INTRESOURCE(lpIconName)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const WORD wId = static_cast<WORD>(reinterpret_cast<uintptr_t>(lpIconName));
  if (FindSimResource(hInstance, SIM_RT_GROUP_ICON, wId) == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(Icons().lock);
  auto& icons = Icons().icons;
  // The same module and id always get the same handle, so repeated loads add no entries.
  auto found = std::find(icons.begin(), icons.end(), std::make_pair(static_cast<HMODULE>(hInstance), wId));
  // Taken before any append: when the pair is absent, this equals the old size, which is the index
  // emplace_back gives the new entry.
  size_t index = static_cast<size_t>(found - icons.begin());
  // When FailOnOutOfMemory reports false, nothing is added and null is returned.
  if (found == icons.end() && !FailOnOutOfMemory(false, [&] {
        icons.emplace_back(hInstance, wId);
        return true;
      })) {
    return nullptr;
  }
  return reinterpret_cast<HICON>(kIconBase + 4 * index);
}

UINT SimIconResourceId(HICON hIcon) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(hIcon);
  std::lock_guard<std::mutex> guard(Icons().lock);
  // Values below the base, or not on a step of 4 from it, or past the table's end, are not icon
  // handles and give 0.
  if (value < kIconBase || (value - kIconBase) % 4 != 0) return 0;
  size_t index = (value - kIconBase) / 4;
  return index < Icons().icons.size() ? Icons().icons[index].second : 0;
}

// Bitmaps are the caller's: a handle of their own, freed with DeleteObject.
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  if (hInstance == nullptr || !IS_INTRESOURCE(lpBitmapName)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const WORD wId = static_cast<WORD>(reinterpret_cast<uintptr_t>(lpBitmapName));
  const tSimResource* resource = FindSimResource(hInstance, SIM_RT_BITMAP, wId);
  // The data must be exactly one tSimBitmap, which is copied into the new object.
  if (resource == nullptr || resource->cbData != sizeof(tSimBitmap)) return nullptr;
  auto* bitmap = new (std::nothrow) tSimBitmapObject{wId, *static_cast<const tSimBitmap*>(resource->pData)};
  if (bitmap == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return reinterpret_cast<HBITMAP>(bitmap);
}

BOOL DeleteObject(HBITMAP hObject) {
  if (hObject == nullptr) return FALSE;
  // Only handles from LoadBitmapW may come here, since the handle is taken to be a
  // tSimBitmapObject.
  delete reinterpret_cast<tSimBitmapObject*>(hObject);
  return TRUE;
}
