// Loading modules: a module whose initialiser reports that it cannot complete is unloaded again
// and its LoadLibraryW fails with ERROR_DLL_INIT_FAILED; a module that is not there is not found;
// what the loader says of a file that is there tells memory that ran out from a module not found.
#include <gtest/gtest.h>

#include <dlfcn.h>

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
  HMODULE module = LoadLibraryW(u"Tamzor.dll");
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
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ModuleLoadError(c.path, c.message.empty() ? nullptr : c.message.c_str()), c.dwError) << c.pszCase;
  }
}

}  // namespace
