// The outside page extensions' stand-in (test_page_extension.cpp), as the tests drive it.
#pragma once

#include <cstddef>

#include <oaidl.h>

// Behaviours: a page and S_OK; IShellPropSheetExt refused (IShellExtInit given); AddPages fails
// with E_ACCESSDENIED; IShellExtInit refused (IShellPropSheetExt given). An extension that is not
// installed has no registry entry.
enum { kTestExtNormal = 0, kTestExtNoPropSheet = 1, kTestExtFailing = 2, kTestExtNoInit = 3 };
// Its pages' templates: A's, then B's.
inline constexpr WORD kTestExtTemplateA = 1;

typedef void (*PFN_TEST_EXT_SET_BEHAVIOUR)(int nWhich, int nBehaviour);  // 0 A, 1 B
typedef int (*PFN_TEST_EXT_LIVE_OBJECTS)(int nWhich);
typedef size_t (*PFN_TEST_EXT_TAKE_LOG)(char* pBuffer, size_t cbBuffer);  // "A:AddPages;B:Create(IUnknown);..."
