// What AddPages binds each page to: the host's parameters (kept as pointers: the host keeps the
// record, the endpoint id and the store alive while the sheet exists) and the sheet's context.
#pragma once

#include <new>

#include <shlobj.h>
#include "cpl/endpoint_context.h"

struct tPageBinding {
  LPARAM addPageParam = 0;
  LPCWSTR pszEndpointId = nullptr;
  IPropertyStore* pFxStore = nullptr;
  CEndpointContext* pContext = nullptr;

  void Bind(CEndpointContext* pSheetContext, const AudioFXExtensionParams& params) {
    pContext = pSheetContext;
    addPageParam = params.AddPageParam;
    pszEndpointId = params.pwstrEndpointID;
    pFxStore = params.pFxProperties;
  }
};

// Adds the page's callback to the context (created for the page's window) and removes it again.
// A callback that cannot be made leaves the page without live updates.
template <class TCallbacks>
class CPageCallbackSlot {
 public:
  void Add(const tPageBinding& binding, HWND hPage) {
    Remove(binding);
    pCallbacks = new (std::nothrow) TCallbacks(hPage);
    if (pCallbacks != nullptr && binding.pContext != nullptr) {
      binding.pContext->AddCallback(binding.pszEndpointId, pCallbacks);
    }
  }
  void Remove(const tPageBinding& binding) {
    if (pCallbacks == nullptr) return;
    if (binding.pContext != nullptr) binding.pContext->RemoveCallback(pCallbacks);
    delete pCallbacks;
    pCallbacks = nullptr;
  }

 private:
  TCallbacks* pCallbacks = nullptr;
};
