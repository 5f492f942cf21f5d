// Halvex's COM class: the sound control panel's page extension. AddPages chooses the pages from
// the endpoint's form factor and the controller's capabilities, binds them to the endpoint and
// its effects store, and chains two outside page extensions.
#pragma once

#include <shlobj.h>
#include "cpl/cplext_ids.h"
#include "cpl/enhancements_page.h"
#include "cpl/kexa_pages.h"

class CZarvoUsbPropPage : public IZarvoUsbPropPage, public IShellExtInit, public IShellPropSheetExt {
 public:
  CZarvoUsbPropPage();
  virtual ~CZarvoUsbPropPage();

  // The COM map: IZarvoUsbPropPage and IDispatch (the primary interface), IShellExtInit,
  // IShellPropSheetExt.
  void* FindInterface(REFIID riid);

  // IDispatch: the type library's dispatch of an interface without methods.
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPWSTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  HRESULT Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY__* hkeyProgID) override;
  HRESULT AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override;
  HRESULT ReplacePage(UINT uPageID, LPFNADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) override;

 private:
  // Hands a page to the host; the host owns it once accepted. E_OUTOFMEMORY, E_FAIL or S_OK.
  HRESULT OfferPage(PROPSHEETPAGEW& psp, HPROPSHEETPAGE* phPage, LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM addPageParam);
  // The host shows one of the embedded pages: the object must outlive the sheet.
  void KeepAliveForHost();
  void ReleaseExtensions();

  EnhancementsPage enhancementsPage;
  CEmptyPage emptyPage;
  CKexaPage kexaPage;
  CEndpointContext context;
  HPROPSHEETPAGE hPrimaryPage = nullptr;
  HPROPSHEETPAGE hKexaPage = nullptr;
  IDispatch* pExtADispatch = nullptr;
  IShellExtInit* pExtAInit = nullptr;
  IShellPropSheetExt* pExtAPropSheet = nullptr;
  IUnknown* pExtBUnknown = nullptr;
  IShellExtInit* pExtBInit = nullptr;
  IShellPropSheetExt* pExtBPropSheet = nullptr;
  int nFormFactor = 1;
  bool bKeptAlive = false;
  CZarvoUsbPropPage* pNextKept = nullptr;  // the objects kept for their hosts, newest first
};
