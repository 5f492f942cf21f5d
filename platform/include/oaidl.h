// IDispatch: late-bound calls by name, as dual interfaces offer them.
#pragma once

#include <unknwn.h>

// A member's numeric id: GetIDsOfNames maps names to DISPIDs, and Invoke takes one to call that
// member.
typedef LONG DISPID;
#include "platform/base/locale.h"
// Only declared, because IDispatch uses them solely through pointers.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

// Protected destructor, like the other interfaces; Release ends its life.
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPWSTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

extern const IID IID_IDispatch;  // {00020400-0000-0000-C000-000000000046}

// GetIDsOfNames returns the unknown-name code, and Invoke the member and index codes.
#define DISP_E_UNKNOWNNAME MakeHresult(0x80020006u)
#define DISP_E_MEMBERNOTFOUND MakeHresult(0x80020003u)
#define DISP_E_BADINDEX MakeHresult(0x8002000Bu)
