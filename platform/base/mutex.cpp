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

#include "platform/base/shared_section.h"
#include "platform/base/wide_string.h"

namespace {

class CGuard {
 public:
  CGuard() : fd(shm_open(("/sim-mutex-guard." + std::to_string(getuid())).c_str(), O_RDWR | O_CREAT, 0600)) {
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~CGuard() {
    if (fd >= 0) close(fd);
  }
  bool Held() const { return fd >= 0; }

 private:
  int fd;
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
  CSimMutex(int f, std::string n) : fd(f), name(std::move(n)) {}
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
  if (lpName == nullptr) {
    SetLastError(ERROR_SUCCESS);
    return SimInsertHandle(std::make_shared<CSimMutex>());
  }
  std::string name = ObjectFileName(lpName);
  CGuard guard;
  int fd = guard.Held() ? shm_open(name.c_str(), O_RDWR | O_CREAT, 0600) : -1;
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool bExisted = flock(fd, LOCK_EX | LOCK_NB) != 0;
  flock(fd, LOCK_SH);
  HANDLE handle = SimInsertHandle(std::make_shared<CSimMutex>(fd, name));
  SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}
