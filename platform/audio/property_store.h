// IPropertyStore: the keyed values of an endpoint.
#pragma once

#include <unknwn.h>
#include "platform/com/propvariant.h"

struct IPropertyStore : IUnknown {
  virtual HRESULT GetCount(DWORD* cProps) = 0;
  virtual HRESULT GetAt(DWORD iProp, PROPERTYKEY* pkey) = 0;
  // A key never written reads as VT_EMPTY with S_OK. The caller clears the value.
  virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
  virtual HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
  virtual HRESULT Commit() = 0;

 protected:
  ~IPropertyStore() = default;
};

extern const IID IID_IPropertyStore;  // {886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}

enum STGM : DWORD { STGM_READ = 0x0, STGM_WRITE = 0x1, STGM_READWRITE = 0x2 };
