#include "cpl/zarvo_usb_prop_page.h"

#include <mutex>

#include "cpl/hid/zarvo_hid_device.h"
#include "platform/com/com.h"

namespace {

constexpr int kFormFactorSpeakers = 1;
constexpr int kFormFactorHeadphones = 3;

// Objects whose pages a host showed: never given back, they live as long as the process (and the
// library with them), linked through themselves so that keeping one takes no memory. The list is
// never walked: it keeps them reachable, so a leak checker does not count them as lost.
std::mutex g_keptLock;
CZarvoUsbPropPage* g_pFirstKept = nullptr;

// Creates an outside page extension asking for its first interface, then its two shell
// interfaces, and chains its AddPages. One that cannot be made or lacks an interface is skipped
// with nothing held; one whose AddPages fails is let go. True when its AddPages ran.
template <class TFirst>
bool ChainExtension(REFCLSID clsid, REFIID iidFirst, TFirst** ppFirst, IShellExtInit** ppInit,
                    IShellPropSheetExt** ppPropSheet, LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam, HRESULT* pResult) {
  auto releaseAll = [&] {
    SafeRelease(ppPropSheet);
    SafeRelease(ppInit);
    SafeRelease(ppFirst);
  };
  releaseAll();
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iidFirst, reinterpret_cast<void**>(ppFirst)))) {
    *ppFirst = nullptr;
    return false;
  }
  if (SUCCEEDED((*ppFirst)->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(ppInit)))) {
    (*ppFirst)->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(ppPropSheet));
  }
  if (*ppInit == nullptr || *ppPropSheet == nullptr) {
    releaseAll();
    return false;
  }
  *pResult = (*ppPropSheet)->AddPages(pfnAddPage, lParam);
  if (FAILED(*pResult)) releaseAll();
  return true;
}

}  // namespace

CZarvoUsbPropPage::CZarvoUsbPropPage() = default;

CZarvoUsbPropPage::~CZarvoUsbPropPage() {
  // Only handles no host accepted are still held here.
  if (hPrimaryPage != nullptr) DestroyPropertySheetPage(hPrimaryPage);
  if (hKexaPage != nullptr) DestroyPropertySheetPage(hKexaPage);
  ReleaseExtensions();
  context.UnregisterNotification();
}

void* CZarvoUsbPropPage::FindInterface(REFIID riid) {
  if (riid == IID_IUnknown || riid == IID_IZarvoUsbPropPage || riid == IID_IDispatch) {
    return static_cast<IZarvoUsbPropPage*>(this);
  }
  if (riid == IID_IShellExtInit) return static_cast<IShellExtInit*>(this);
  if (riid == IID_IShellPropSheetExt) return static_cast<IShellPropSheetExt*>(this);
  return nullptr;
}

HRESULT CZarvoUsbPropPage::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT CZarvoUsbPropPage::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT CZarvoUsbPropPage::GetIDsOfNames(REFIID, LPWSTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT CZarvoUsbPropPage::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT CZarvoUsbPropPage::Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY__*) { return S_OK; }

HRESULT CZarvoUsbPropPage::ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) { return S_FALSE; }

HRESULT CZarvoUsbPropPage::OfferPage(PROPSHEETPAGEW& psp, HPROPSHEETPAGE* phPage, LPFNADDPROPSHEETPAGE pfnAddPage,
                                     LPARAM addPageParam) {
  *phPage = CreatePropertySheetPageW(&psp);
  if (*phPage == nullptr) return E_OUTOFMEMORY;
  if (!pfnAddPage(*phPage, addPageParam)) {
    DestroyPropertySheetPage(*phPage);
    *phPage = nullptr;
    return E_FAIL;
  }
  // The host owns the page now and destroys it with its sheet.
  *phPage = nullptr;
  KeepAliveForHost();
  return S_OK;
}

void CZarvoUsbPropPage::KeepAliveForHost() {
  if (bKeptAlive) return;
  bKeptAlive = true;
  static_cast<IShellPropSheetExt*>(this)->AddRef();
  std::lock_guard<std::mutex> guard(g_keptLock);
  pNextKept = g_pFirstKept;
  g_pFirstKept = this;
}

void CZarvoUsbPropPage::ReleaseExtensions() {
  SafeRelease(&pExtAPropSheet);
  SafeRelease(&pExtAInit);
  SafeRelease(&pExtADispatch);
  SafeRelease(&pExtBPropSheet);
  SafeRelease(&pExtBInit);
  SafeRelease(&pExtBUnknown);
}

HRESULT CZarvoUsbPropPage::AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) {
  const auto* params = reinterpret_cast<const AudioFXExtensionParams*>(lParam);
  if (pfnAddPage == nullptr || params == nullptr) return E_INVALIDARG;
  hPrimaryPage = nullptr;
  hKexaPage = nullptr;
  context.RegisterNotification();
  const LPCWSTR id = params->pwstrEndpointID;
  nFormFactor = CEndpointContext::GetFormFactorById(id);
  const WORD wVendor = static_cast<WORD>(CEndpointContext::GetVendorId(id));
  const WORD wProduct = static_cast<WORD>(CEndpointContext::GetProductId(id));
  bool bExtensionA = false, bKexa = false;
  if (CZarvoHidDevice* chip = CreateZarvoHidDevice(wVendor, wProduct)) {
    bExtensionA = chip->Supports3rdPartyEffectA();
    bKexa = chip->SupportsKexaTyvorn();
    delete chip;
  }

  HRESULT hr = E_FAIL;
  bool bOwnPagesAdded = false;
  if (nFormFactor == kFormFactorSpeakers || nFormFactor == kFormFactorHeadphones) {
    enhancementsPage.Bind(&context, *params);
    if (bKexa) kexaPage.Bind(&context, *params);
    hr = OfferPage(enhancementsPage.m_psp, &hPrimaryPage, pfnAddPage, params->AddPageParam);
    bOwnPagesAdded = hr == S_OK;
    if (bKexa && hr == S_OK) hr = OfferPage(kexaPage.m_psp, &hKexaPage, pfnAddPage, params->AddPageParam);
  }

  ReleaseExtensions();
  if (SUCCEEDED(hr)) {
    if (bExtensionA) {
      ChainExtension(CLSID_CHAINED_PAGE_EXT_A, IID_IDispatch, &pExtADispatch, &pExtAInit, &pExtAPropSheet, pfnAddPage,
                     lParam, &hr);
    }
    ChainExtension(CLSID_CHAINED_PAGE_EXT_B, IID_IUnknown, &pExtBUnknown, &pExtBInit, &pExtBPropSheet, pfnAddPage, lParam,
                   &hr);
  }
  if (bOwnPagesAdded) return hr;

  // Any other endpoint, or no Enhancements page: the empty page stands in for the system's.
  emptyPage.Bind(&context, *params);
  const HRESULT empty = OfferPage(emptyPage.m_psp, &hPrimaryPage, pfnAddPage, params->AddPageParam);
  return FAILED(empty) ? empty : hr;
}
