// A named mutex is a small shared-memory file that each handle holds a shared lock on: a name
// nobody holds can be locked exclusively. One machine-wide guard lock makes looking and taking one
// step, so two processes starting together cannot both see a new object; the last handle's
// close removes the file under the same guard.
#include <synchapi.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/out_of_memory.h"
#include "platform/base/shared_section.h"
#include "platform/base/wide_string.h"

namespace {

class CGuard {
 public:
  // Named without allocating: a close takes the guard too, and closing cannot fail.
  CGuard() {
    char name[48];
    std::snprintf(name, sizeof name, "/sim-mutex-guard.%u", static_cast<unsigned>(getuid()));
    fd = shm_open(name, O_RDWR | O_CREAT, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~CGuard() {
    if (fd >= 0) close(fd);
  }
  bool Held() const { return fd >= 0; }

 private:
  int fd = -1;
};

// Kernel object names are case-sensitive; every byte that is not a letter or digit is written in hex.
std::string ObjectFileName(LPCWSTR lpName) {
  std::string name = "/sim-mutex." + SharedObjectScope() + ".";
  for (unsigned char c : Utf8FromWide(lpName)) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      name.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      name += hex;
    }
  }
  return name;
}

class CSimMutex final : public CSimHandleObject {
 public:
  CSimMutex() = default;
  explicit CSimMutex(std::string n) : name(std::move(n)) {}
  // Opens the name, holding it shared; whether another handle held it already. False when the
  // name cannot be opened.
  bool Open(bool* pbExisted) {
    CGuard guard;
    fd = guard.Held() ? shm_open(name.c_str(), O_RDWR | O_CREAT, 0600) : -1;
    if (fd < 0) return false;
    *pbExisted = flock(fd, LOCK_EX | LOCK_NB) != 0;
    flock(fd, LOCK_SH);
    return true;
  }
  void OnCloseHandle() override {
    if (fd < 0) return;
    CGuard guard;
    // Nobody else holds the name when an exclusive lock succeeds.
    if (guard.Held() && flock(fd, LOCK_EX | LOCK_NB) == 0) shm_unlink(name.c_str());
    close(fd);
    fd = -1;
  }
  ~CSimMutex() override {
    if (fd >= 0) close(fd);
  }

 private:
  int fd = -1;
  std::string name;
};

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR lpName) {
  // Memory that runs out gives null with ERROR_NOT_ENOUGH_MEMORY and holds nothing.
  return FailOnOutOfMemory(HANDLE{nullptr}, [&]() -> HANDLE {
    if (lpName == nullptr) {
      HANDLE handle = SimInsertHandle(std::make_shared<CSimMutex>());
      SetLastError(ERROR_SUCCESS);
      return handle;
    }
    auto mutex = std::make_shared<CSimMutex>(ObjectFileName(lpName));
    bool bExisted = false;
    if (!mutex->Open(&bExisted)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    HANDLE handle = SimInsertHandle(mutex);  // without memory the name goes as with the last close
    SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  });
}
