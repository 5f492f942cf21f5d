// Loading modules: a module whose initialiser reports that it cannot complete is unloaded again
// and its LoadLibraryW fails with ERROR_DLL_INIT_FAILED; a module that is not there is not found.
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

}  // namespace
