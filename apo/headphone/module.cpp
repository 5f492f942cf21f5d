// Fyndel: the in-process server of the headphone processing object, its registration and the
// instance count shared by every process that loads it.
#include "apo/headphone/kexa_ht_apo.h"
#include "platform/audio/apo.h"
#include "platform/base/shared_section.h"
#include "platform/com/atl.h"

namespace {

const GUID kAppId = {0x9FE4365A, 0x74C0, 0x4EF7, {0xAA, 0x13, 0x11, 0xA7, 0x4A, 0xEC, 0x8B, 0xC1}};

constexpr UINT IDR_FYNDEL = 101;
constexpr UINT IDR_KEXAHTAPOLFX = 110;

const tAtlRegistryScript kScripts[] = {
    {IDR_KEXAHTAPOLFX, R"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {04B5395B-42CD-4ae8-A507-ECD195174022} = s 'KexaHTAPOLFX Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
		}
	}
}
)"},
    {IDR_FYNDEL, R"(HKCR
{
	NoRemove AppID
	{
		'%APPID%' = s 'Fyndel'
		'Fyndel.DLL'
		{
			val AppID = s '%APPID%'
		}
	}
}
)"},
};

CAtlDllModule* Module();

HRESULT CreateKexaHTAPOLFX(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return CComObject<CKexaHTAPOLFX>::CreateInstance(Module(), pUnkOuter, riid, ppv);
}

const tAtlObjectEntry kObjectMap[] = {{&CLSID_KexaHTAPOLFX, CreateKexaHTAPOLFX, IDR_KEXAHTAPOLFX}};

CAtlDllModule* Module() {
  static CAtlDllModule module(kObjectMap, 1, kScripts, 2, kAppId, IDR_FYNDEL, reinterpret_cast<const void*>(&Module));
  return &module;
}

}  // namespace

volatile LONG* HtApoInstanceCount() {
  // The data section "sharedOb"; a process that cannot map it counts its own objects.
  static volatile LONG local = 0;
  static volatile LONG* shared = static_cast<volatile LONG*>(MapSharedSection("Fyndel", "sharedOb", sizeof(LONG)));
  return shared != nullptr ? shared : &local;
}

extern "C" {

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return Module()->DllCanUnloadNow(); }

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return Module()->DllGetClassObject(rclsid, riid, ppv);
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  HRESULT hr = Module()->DllRegisterServer();
  return FAILED(hr) ? hr : RegisterAPO(&g_KexaHTAPOLFXRegProperties);
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  HRESULT hr = UnregisterAPO(CLSID_KexaHTAPOLFX);
  HRESULT module = Module()->DllUnregisterServer();
  return FAILED(hr) ? hr : module;
}

}  // extern "C"
