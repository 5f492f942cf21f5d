/*
 * Each thread's locale starts at 0x0409. 0 is refused, and LOCALE_SYSTEM_DEFAULT stores that
 * default.
 */
#include "platform/base/locale.h"

namespace {
constexpr LCID kSystemDefault = 0x0409;  // the simulated system's locale: English (United States)
thread_local LCID t_locale = kSystemDefault;
}  // namespace

LCID GetSystemDefaultLCID() { return kSystemDefault; }
LCID GetThreadLocale() { return t_locale; }
BOOL SetThreadLocale(LCID Locale) {
  if (Locale == 0) return FALSE;
  t_locale = Locale == LOCALE_SYSTEM_DEFAULT ? kSystemDefault : Locale;
  return TRUE;
}
