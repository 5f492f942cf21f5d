// Fyndel: the in-process server of the headphone processing object, its registration and the
// instance count shared by every process that loads it.
#include <iterator>

#include "apo/common/apo_module.h"
#include "apo/headphone/kexa_ht_apo.h"
#include "platform/base/shared_section.h"

namespace {

const GUID kAppId = {0x9FE4365A, 0x74C0, 0x4EF7, {0xAA, 0x13, 0x11, 0xA7, 0x4A, 0xEC, 0x8B, 0xC1}};

constexpr UINT IDR_FYNDEL = 101;
constexpr UINT IDR_KEXAHTAPOLFX = 110;

const tAtlRegistryScript kScripts[] = {
    APO_CLASS_SCRIPT(IDR_KEXAHTAPOLFX, "{04B5395B-42CD-4ae8-A507-ECD195174022}", "KexaHTAPOLFX"),
    APO_APPID_SCRIPT(IDR_FYNDEL, "Fyndel"),
};

const tAtlObjectEntry kObjectMap[] = {{&CLSID_KexaHTAPOLFX, CreateApoObject<CKexaHTAPOLFX>, IDR_KEXAHTAPOLFX}};

const APO_REG_PROPERTIES* const kRecords[] = {&g_KexaHTAPOLFXRegProperties};

}  // namespace

const tApoLibrary& ThisApoLibrary() {
  static CAtlDllModule module(kObjectMap, std::size(kObjectMap), kScripts, std::size(kScripts), kAppId, IDR_FYNDEL,
                              reinterpret_cast<const void*>(&ThisApoLibrary));
  static const tApoLibrary library = {&module, kRecords, std::size(kRecords)};
  return library;
}

volatile LONG* HtApoInstanceCount() {
  // The data section "sharedOb"; a process that cannot map it counts its own objects.
  static volatile LONG local = 0;
  static volatile LONG* shared = static_cast<volatile LONG*>(MapSharedSection("Fyndel", "sharedOb", sizeof(LONG)));
  return shared != nullptr ? shared : &local;
}
