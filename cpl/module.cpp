// Halvex: the MFC library's application object, the ATL module of its one class with the registry
// scripts and type library, and the module's exports.
#include <afxdisp.h>
#include <afxwin.h>
#include "cpl/resource.h"
#include "cpl/zarvo_usb_prop_page.h"
#include "platform/com/atl.h"

namespace {

// The MFC application of the library: its pages and dialogs load their templates and bitmaps from
// this module's resources.
class CCplExtApp : public CWinApp {
 public:
  BOOL InitInstance() override { return CWinApp::InitInstance(); }
  int ExitInstance() override { return CWinApp::ExitInstance(); }
};
CCplExtApp theApp;

const tAtlRegistryScript kScripts[] = {
    {IDR_CPLEXT, R"(HKCR
{
	NoRemove AppID
	{
		'%APPID%' = s 'CplExt'
		'CplExt.DLL'
		{
			val AppID = s '%APPID%'
		}
	}
}
)"},
    {IDR_ZARVOUSBPROPPAGE, R"(HKCR
{
	CplExt.ZarvoUsbPropPage.1 = s 'ZarvoUsbPropPage Class'
	{
		CLSID = s '{97EF2D0A-A802-413B-9517-56D16BA12F59}'
	}
	CplExt.ZarvoUsbPropPage = s 'ZarvoUsbPropPage Class'
	{
		CLSID = s '{97EF2D0A-A802-413B-9517-56D16BA12F59}'
		CurVer = s 'CplExt.ZarvoUsbPropPage.1'
	}
	NoRemove CLSID
	{
		ForceRemove {97EF2D0A-A802-413B-9517-56D16BA12F59} = s 'ZarvoUsbPropPage Class'
		{
			ProgID = s 'CplExt.ZarvoUsbPropPage.1'
			VersionIndependentProgID = s 'CplExt.ZarvoUsbPropPage'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			val AppID = s '%APPID%'
		}
	}
}
)"},
};

const tTypeLibInterface kInterfaces[] = {{&IID_IZarvoUsbPropPage, "IZarvoUsbPropPage"}};
const tTypeLibResource kTypeLib = {LIBID_CplExtLib, "CplExtLib", "CplExt 1.0 Type Library", 1, 0, kInterfaces, 1};

CAtlDllModule* Module();

HRESULT CreatePropPage(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return CComObject<CZarvoUsbPropPage>::CreateInstance(Module(), pUnkOuter, riid, ppv);
}

const tAtlObjectEntry kObjectMap[] = {{&CLSID_ZarvoUsbPropPage, CreatePropPage, IDR_ZARVOUSBPROPPAGE}};

// The module of CCplExtModule.
CAtlDllModule* Module() {
  static CAtlDllModule module(kObjectMap, 1, kScripts, 2, APPID_CplExt, IDR_CPLEXT, reinterpret_cast<const void*>(&Module),
                              &kTypeLib);
  return &module;
}

}  // namespace

#define HALVEX_COM_EXPORT extern "C" __attribute__((visibility("default")))

// The library goes only when neither MFC (a live object of the module) nor ATL holds it.
HALVEX_COM_EXPORT HRESULT DllCanUnloadNow() {
  return AfxDllCanUnloadNow() == S_OK && Module()->DllCanUnloadNow() == S_OK ? S_OK : S_FALSE;
}

HALVEX_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return Module()->DllGetClassObject(rclsid, riid, ppv);
}

HALVEX_COM_EXPORT HRESULT DllRegisterServer() {
  // Registration writes its texts in the system's locale, whatever the caller's thread uses.
  const LCID previous = GetThreadLocale();
  SetThreadLocale(GetSystemDefaultLCID());
  HRESULT hr = Module()->DllRegisterServer();
  SetThreadLocale(previous);
  return hr;
}

HALVEX_COM_EXPORT HRESULT DllUnregisterServer() { return Module()->DllUnregisterServer(); }
