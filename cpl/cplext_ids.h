// Halvex's COM identities, and the two outside page extensions it chains.
#pragma once

#include <oaidl.h>

extern const CLSID CLSID_ZarvoUsbPropPage;     // {97EF2D0A-A802-413B-9517-56D16BA12F59}
extern const IID IID_IZarvoUsbPropPage;        // {38C3E89D-E156-4DF7-B054-16D47A90C3A0}
extern const GUID LIBID_CplExtLib;             // {8421E7D7-E99C-4883-B0D1-9592624CC01F}
extern const GUID APPID_CplExt;                // {D35F6EC4-0F1C-4BCA-A6CB-1F3F6C7F89E6}
extern const CLSID CLSID_CHAINED_PAGE_EXT_A;  // {98C3BC48-DE51-451E-915D-D1E3192CF7F5}
extern const CLSID CLSID_CHAINED_PAGE_EXT_B;  // {DC5AAA98-A04A-4F73-866B-65E3FD8DD2E5}

// The class's dual interface: IDispatch with no methods of its own.
struct IZarvoUsbPropPage : IDispatch {
 protected:
  ~IZarvoUsbPropPage() = default;
};
