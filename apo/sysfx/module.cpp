// Sorvik: the in-process server of the six system-effects processing objects, their registry
// scripts, type library and processing-object registration.
#include "apo/sysfx/sysfx_objects.h"
#include "platform/com/atl.h"

namespace {

constexpr UINT IDR_SORVIK = 101;

#define SYSFX_CLASS_SCRIPT(id, clsid, name) \
  {id, "HKCR\n{\n\tNoRemove CLSID\n\t{\n\t\tForceRemove " clsid " = s '" name " Class'\n\t\t{\n"                         \
       "\t\t\tInprocServer32 = s '%MODULE%'\n\t\t\t{\n\t\t\t\tval ThreadingModel = s 'Both'\n\t\t\t}\n\t\t}\n\t}\n}\n"}

const tAtlRegistryScript kScripts[] = {
    SYSFX_CLASS_SCRIPT(110, "{F33FA128-B243-4fbf-8645-AD178C45F6C4}", "ZarvoSysFxGFX"),
    SYSFX_CLASS_SCRIPT(111, "{4485C428-AE2B-4ac6-9660-402F3CCC0B43}", "ZarvoSysFxLFX"),
    SYSFX_CLASS_SCRIPT(112, "{4AC6219C-7E56-4209-88BB-010227FC5270}", "ZarvoSysFxRecLFX"),
    SYSFX_CLASS_SCRIPT(113, "{3EF19DFF-17F5-463f-986C-278F33E27AD5}", "ZarvoSysFxDOutGFX"),
    SYSFX_CLASS_SCRIPT(114, "{66872401-718D-412b-B63A-52D6DAC9AC24}", "ZarvoSysFxDOutLFX"),
    SYSFX_CLASS_SCRIPT(115, "{9DB84665-7207-4422-9149-7CEA2B8F4954}", "ZarvoSysFxDMICLFX"),
    {IDR_SORVIK, R"(HKCR
{
	NoRemove AppID
	{
		'%APPID%' = s 'Sorvik'
		'Sorvik.DLL'
		{
			val AppID = s '%APPID%'
		}
	}
}
)"},
};

const tTypeLibInterface kInterfaces[] = {
    {&IID_IZarvoSysFxGFX, "IZarvoSysFxGFX"},         {&IID_IZarvoSysFxLFX, "IZarvoSysFxLFX"},
    {&IID_IZarvoSysFxRecLFX, "IZarvoSysFxRecLFX"},   {&IID_IZarvoSysFxDOutGFX, "IZarvoSysFxDOutGFX"},
    {&IID_IZarvoSysFxDOutLFX, "IZarvoSysFxDOutLFX"}, {&IID_IZarvoSysFxDMICLFX, "IZarvoSysFxDMICLFX"},
};
const tTypeLibResource kTypeLib = {LIBID_Sorviklib, "Sorviklib", "Sorvik 1.0 Type Library", 1, 0, kInterfaces, 6};

CAtlDllModule* Module();

template <class T>
HRESULT Create(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return CComObject<T>::CreateInstance(Module(), pUnkOuter, riid, ppv);
}

const tAtlObjectEntry kObjectMap[] = {
    {&CLSID_ZarvoSysFxGFX, Create<CZarvoSysFxGFX>, 110},       {&CLSID_ZarvoSysFxLFX, Create<CZarvoSysFxLFX>, 111},
    {&CLSID_ZarvoSysFxRecLFX, Create<CZarvoSysFxRecLFX>, 112}, {&CLSID_ZarvoSysFxDOutGFX, Create<CZarvoSysFxDOutGFX>, 113},
    {&CLSID_ZarvoSysFxDOutLFX, Create<CZarvoSysFxDOutLFX>, 114}, {&CLSID_ZarvoSysFxDMICLFX, Create<CZarvoSysFxDMICLFX>, 115},
};

const APO_REG_PROPERTIES* const kRegProperties[] = {
    &g_ZarvoSysFxGFXRegProperties,     &g_ZarvoSysFxLFXRegProperties,     &g_ZarvoSysFxRecLFXRegProperties,
    &g_ZarvoSysFxDOutLFXRegProperties, &g_ZarvoSysFxDOutGFXRegProperties, &g_ZarvoSysFxDMICLFXRegProperties,
};

CAtlDllModule* Module() {
  static CAtlDllModule module(kObjectMap, 6, kScripts, 7, APPID_Sorvik, IDR_SORVIK, reinterpret_cast<const void*>(&Module),
                              &kTypeLib);
  return &module;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return Module()->DllCanUnloadNow(); }

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return Module()->DllGetClassObject(rclsid, riid, ppv);
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  HRESULT hr = Module()->DllRegisterServer();
  for (const APO_REG_PROPERTIES* reg : kRegProperties) {
    if (SUCCEEDED(hr)) hr = RegisterAPO(reg);
  }
  return hr;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  HRESULT hr = S_OK;
  for (const APO_REG_PROPERTIES* reg : kRegProperties) {
    HRESULT one = UnregisterAPO(reg->clsid);
    if (FAILED(one) && SUCCEEDED(hr)) hr = one;
  }
  HRESULT module = Module()->DllUnregisterServer();
  return FAILED(hr) ? hr : module;
}

}  // extern "C"
