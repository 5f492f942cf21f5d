// Sorvik: the in-process server of the six system-effects processing objects, their registry
// scripts, type library and processing-object registration.
#include <iterator>

#include "apo/common/apo_module.h"
#include "apo/sysfx/sysfx_objects.h"

namespace {

constexpr UINT IDR_SORVIK = 101;

// One registry script per class, plus the application id script under IDR_SORVIK. Each resource id
// here (110 to 115) is the one kObjectMap gives the same class.
const tAtlRegistryScript kScripts[] = {
    APO_CLASS_SCRIPT(110, "{F33FA128-B243-4fbf-8645-AD178C45F6C4}", "ZarvoSysFxGFX"),
    APO_CLASS_SCRIPT(111, "{4485C428-AE2B-4ac6-9660-402F3CCC0B43}", "ZarvoSysFxLFX"),
    APO_CLASS_SCRIPT(112, "{4AC6219C-7E56-4209-88BB-010227FC5270}", "ZarvoSysFxRecLFX"),
    APO_CLASS_SCRIPT(113, "{3EF19DFF-17F5-463f-986C-278F33E27AD5}", "ZarvoSysFxDOutGFX"),
    APO_CLASS_SCRIPT(114, "{66872401-718D-412b-B63A-52D6DAC9AC24}", "ZarvoSysFxDOutLFX"),
    APO_CLASS_SCRIPT(115, "{9DB84665-7207-4422-9149-7CEA2B8F4954}", "ZarvoSysFxDMICLFX"),
    APO_APPID_SCRIPT(IDR_SORVIK, "Sorvik"),
};

const tTypeLibInterface kInterfaces[] = {
    {&IID_IZarvoSysFxGFX, "IZarvoSysFxGFX"},         {&IID_IZarvoSysFxLFX, "IZarvoSysFxLFX"},
    {&IID_IZarvoSysFxRecLFX, "IZarvoSysFxRecLFX"},   {&IID_IZarvoSysFxDOutGFX, "IZarvoSysFxDOutGFX"},
    {&IID_IZarvoSysFxDOutLFX, "IZarvoSysFxDOutLFX"}, {&IID_IZarvoSysFxDMICLFX, "IZarvoSysFxDMICLFX"},
};
// The 6 is the number of entries in kInterfaces. It is written by hand, so it has to change with
// that array.
const tTypeLibResource kTypeLib = {LIBID_Sorviklib, "Sorviklib", "Sorvik 1.0 Type Library", 1, 0, kInterfaces, 6};

// Each class id is paired with its factory and its registry script resource from kScripts.
const tAtlObjectEntry kObjectMap[] = {
    {&CLSID_ZarvoSysFxGFX, CreateApoObject<CZarvoSysFxGFX>, 110},
    {&CLSID_ZarvoSysFxLFX, CreateApoObject<CZarvoSysFxLFX>, 111},
    {&CLSID_ZarvoSysFxRecLFX, CreateApoObject<CZarvoSysFxRecLFX>, 112},
    {&CLSID_ZarvoSysFxDOutGFX, CreateApoObject<CZarvoSysFxDOutGFX>, 113},
    {&CLSID_ZarvoSysFxDOutLFX, CreateApoObject<CZarvoSysFxDOutLFX>, 114},
    {&CLSID_ZarvoSysFxDMICLFX, CreateApoObject<CZarvoSysFxDMICLFX>, 115},
};

// One processing-object registration record per class, handed to the library together with its
// count.
const APO_REG_PROPERTIES* const kRecords[] = {
    &g_ZarvoSysFxGFXRegProperties,     &g_ZarvoSysFxLFXRegProperties,     &g_ZarvoSysFxRecLFXRegProperties,
    &g_ZarvoSysFxDOutLFXRegProperties, &g_ZarvoSysFxDOutGFXRegProperties, &g_ZarvoSysFxDMICLFXRegProperties,
};

}  // namespace

const tApoLibrary& ThisApoLibrary() {
  // Function-local statics build the module and the library record once, on the first call. The
  // module is given this function's own address.
  static CAtlDllModule module(kObjectMap, std::size(kObjectMap), kScripts, std::size(kScripts), APPID_Sorvik, IDR_SORVIK,
                              reinterpret_cast<const void*>(&ThisApoLibrary), &kTypeLib);
  // Every call returns this same record.
  static const tApoLibrary library = {&module, kRecords, std::size(kRecords)};
  return library;
}
