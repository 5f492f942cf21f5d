#include "platform/base/shared_section.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/out_of_memory.h"
#include "platform/base/sim.h"

namespace {

constexpr const char* kScopeVariable = "SIM_SHARED_SECTION_SCOPE";

std::string SectionName(const char* pszModule, const char* pszSection) {
  return "/" + std::string(pszModule) + "." + pszSection + "." + SharedObjectScope();
}

}  // namespace

std::string SharedObjectScope() {
  // Without a scope an object is one per user, as the module's section is one per machine.
  const char* scope = std::getenv(kScopeVariable);
  return scope != nullptr ? std::string(scope) : std::to_string(getuid());
}

void* MapSharedSection(const char* pszModule, const char* pszSection, size_t cb) {
  std::string name;
  if (!FailOnOutOfMemory(false, [&] {
        name = SectionName(pszModule, pszSection);
        return true;
      })) {
    return nullptr;
  }
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  // Growing to the size is idempotent; a new segment reads as zeros.
  struct stat info {};
  if (fstat(fd, &info) != 0 || (static_cast<size_t>(info.st_size) < cb && ftruncate(fd, static_cast<off_t>(cb)) != 0)) {
    close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : p;
}

void SimSetSharedSectionScope(const char* pszScope) { setenv(kScopeVariable, pszScope, 1); }

void SimRemoveSharedSection(const char* pszModule, const char* pszSection) {
  shm_unlink(SectionName(pszModule, pszSection).c_str());
}
