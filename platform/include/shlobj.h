// The shell's property-sheet extension interfaces, and the record the sound control panel hands
// its extensions in AddPages.
#pragma once

#include <commctrl.h>
#include <unknwn.h>

struct ITEMIDLIST;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
struct IDataObject;
struct HKEY__;

struct IShellExtInit : IUnknown {
  virtual HRESULT Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY__* hkeyProgID) = 0;

 protected:
  ~IShellExtInit() = default;
};

struct IShellPropSheetExt : IUnknown {
  virtual HRESULT AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) = 0;
  virtual HRESULT ReplacePage(UINT uPageID, LPFNADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) = 0;

 protected:
  ~IShellPropSheetExt() = default;
};

extern const IID IID_IShellExtInit;      // {000214E8-0000-0000-C000-000000000046}
extern const IID IID_IShellPropSheetExt;  // {000214E9-0000-0000-C000-000000000046}

struct IPropertyStore;
// The sound control panel's parameters for an endpoint's extension (AddPages' lParam).
struct AudioFXExtensionParams {
  LPARAM AddPageParam;
  LPWSTR pwstrEndpointID;
  IPropertyStore* pFxProperties;
};
