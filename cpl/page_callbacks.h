// The pages' callbacks: each compares a changed key's format id with its page's rows and posts
// WM_PAGE_REFRESH with the row's code to the page; the pid is never compared.
#pragma once

#include "cpl/endpoint_context.h"

struct tRefreshRow {
  const GUID* pFmtid;
  UINT nCode;
};

class CPageCallbacks : public CEndpointCallbacks {
 public:
  CPageCallbacks(HWND hPageWnd, const tRefreshRow* pRowList, size_t nRowCount)
      : hPage(hPageWnd), pRows(pRowList), nRows(nRowCount) {}
  void OnPropertyValueChanged(const PROPERTYKEY& key) override;

 private:
  HWND hPage;
  const tRefreshRow* pRows;
  size_t nRows;
};

// The Enhancements page's: the bypass set (1), the equaliser keys (5), the environment's first and
// last key (6).
class CMyEndpointCallbacks final : public CPageCallbacks {
 public:
  explicit CMyEndpointCallbacks(HWND hPageWnd);
};
// The Tyvorn page's: the bypass set (1), the matrix up-mix key (9).
class CMyKexaEndpointCallbacks final : public CPageCallbacks {
 public:
  explicit CMyKexaEndpointCallbacks(HWND hPageWnd);
};
// The empty page's: the bypass set (1).
class CMyEnpbyEndpointCallbacks final : public CPageCallbacks {
 public:
  explicit CMyEnpbyEndpointCallbacks(HWND hPageWnd);
};
