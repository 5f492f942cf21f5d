// What a processing-object library's module is made of, the same way in both libraries: each
// class's registration record, the registry scripts of its classes and of the module's AppID, the
// object map's creators, and the four exports (module_exports.cpp, linked into each library).
#pragma once

#include <cstddef>

#include "platform/audio/apo.h"
#include "platform/com/atl.h"

// The record g_<Name>RegProperties of the class C<Name>: class id CLSID_<Name>, the one custom
// interface IID_I<Name>, one input and one output connection, any number of instances.
#define DEFINE_APO_REG_PROPERTIES(Name, flags)                                                      \
  const APO_REG_PROPERTIES g_##Name##RegProperties = {CLSID_##Name,                                 \
                                                      static_cast<APO_FLAG>(flags),                 \
                                                      u"C" #Name,                                   \
                                                      u"Copyright (c) Zarvo. All rights reserved.", \
                                                      1,                                            \
                                                      0,                                            \
                                                      1,                                            \
                                                      1,                                            \
                                                      1,                                            \
                                                      1,                                            \
                                                      0xFFFFFFFF,                                   \
                                                      1,                                            \
                                                      {IID_I##Name}}

// A class's registry script: its class id under HKCR\CLSID, named "<name> Class", served in
// process by the module in any apartment.
#define APO_CLASS_SCRIPT(id, clsid, name)                                                               \
  {id, "HKCR\n{\n\tNoRemove CLSID\n\t{\n\t\tForceRemove " clsid " = s '" name " Class'\n\t\t{\n"        \
       "\t\t\tInprocServer32 = s '%MODULE%'\n\t\t\t{\n\t\t\t\tval ThreadingModel = s 'Both'\n\t\t\t}\n" \
       "\t\t}\n\t}\n}\n"}

// The module's AppID script: the AppID named after the module, and "<module>.DLL" pointing to it.
#define APO_APPID_SCRIPT(id, module)                                                                   \
  {id, "HKCR\n{\n\tNoRemove AppID\n\t{\n\t\t'%APPID%' = s '" module "'\n\t\t'" module ".DLL'\n\t\t{\n" \
       "\t\t\tval AppID = s '%APPID%'\n\t\t}\n\t}\n}\n"}

// The library's module and its classes' records in the order they are registered. Each library
// defines it; hidden, so that the exports of each of two libraries in one process find their own.
struct tApoLibrary {
  CAtlDllModule* pModule;
  const APO_REG_PROPERTIES* const* ppRecords;
  size_t nRecords;
};
__attribute__((visibility("hidden"))) const tApoLibrary& ThisApoLibrary();

// The creator of class T in the object map.
template <class T>
HRESULT CreateApoObject(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return CComObject<T>::CreateInstance(ThisApoLibrary().pModule, pUnkOuter, riid, ppv);
}
