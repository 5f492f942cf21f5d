// Loading modules: a module whose initialiser reports that it cannot complete is unloaded again
// and its LoadLibraryW fails with ERROR_DLL_INIT_FAILED; a module that is not there is not found;
// what the loader says of a file that is there tells memory that ran out from a module not found
// or a file that is no module.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/file_api.h"
#include "platform/base/wide_string.h"
#include "platform/com/library.h"

namespace {

TEST(LoadLibrary, AModuleThatCannotInitialiseIsNotLoaded) {
  const std::u16string path = WideFromUtf8(FAILING_MODULE);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadLibraryW(path.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(dlopen(FAILING_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "left loaded";
  // The report belongs to that load alone.
  const std::u16string server = WideFromUtf8(COM_TEST_SERVER);
  HMODULE module = LoadLibraryW(server.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  FreeLibrary(module);
}

TEST(LoadLibrary, AModuleThatIsNotThereIsNotFound) {
  EXPECT_EQ(LoadLibraryW(u"NoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(LoadLibrary, TheLoadersWordsOnAFileThatIsThereTellMemoryFromAModuleNotFound) {
  const std::string there = FAILING_MODULE;
  const std::string unreadable = testing::TempDir() + "unreadable_module.so";
  {
    std::FILE* file = std::fopen(unreadable.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  }
  const bool bCanReadAnything = access(unreadable.c_str(), R_OK) == 0;  // as root
  const struct {
    const char* pszCase;
    std::string path;
    std::string message;
    DWORD dwError;
  } kCases[] = {
      {"no file", "/no/such/module.so", "/no/such/module.so: cannot open shared object file", ERROR_MOD_NOT_FOUND},
      {"the loader could not say", there, "", ERROR_NOT_ENOUGH_MEMORY},
      {"memory named", there, "cannot allocate memory in static TLS block", ERROR_NOT_ENOUGH_MEMORY},
      {"a descriptor or copy it could not make", there, there + ": cannot open shared object file", ERROR_NOT_ENOUGH_MEMORY},
      {"a segment it could not map (an address-space limit)", there, there + ": failed to map segment from shared object",
       ERROR_NOT_ENOUGH_MEMORY},
      {"a module it needs", there, "libmissing.so: cannot open shared object file: No such file or directory",
       ERROR_MOD_NOT_FOUND},
      {"a file too short", there, there + ": file too short", ERROR_BAD_EXE_FORMAT},
      {"a file it could not read whole", there, there + ": cannot read file data", ERROR_BAD_EXE_FORMAT},
      {"a file of another machine", there, there + ": invalid ELF header", ERROR_BAD_EXE_FORMAT},
      {"a file it may not open", there, there + ": cannot open shared object file: Permission denied",
       ERROR_BAD_EXE_FORMAT},
      {"a file this process may not read", unreadable,
       unreadable + ": cannot open shared object file: Permission denied",
       static_cast<DWORD>(bCanReadAnything ? ERROR_BAD_EXE_FORMAT : ERROR_ACCESS_DENIED)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ModuleLoadError(c.path, c.message.empty() ? nullptr : c.message.c_str()), c.dwError) << c.pszCase;
  }
  std::remove(unreadable.c_str());
}

}  // namespace
