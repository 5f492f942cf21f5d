// The processing-object registration record of each class.
#include "apo/sysfx/sysfx_objects.h"

#define SYSFX_REG_PROPERTIES(name, flags)                                                              \
  const APO_REG_PROPERTIES g_##name##RegProperties = {CLSID_##name,                                    \
                                                      static_cast<APO_FLAG>(flags),                    \
                                                      u"C" #name,                                      \
                                                      u"Copyright (c) Zarvo. All rights reserved.",    \
                                                      1,                                               \
                                                      0,                                               \
                                                      1,                                               \
                                                      1,                                               \
                                                      1,                                               \
                                                      1,                                               \
                                                      0xFFFFFFFF,                                      \
                                                      1,                                               \
                                                      {IID_I##name}};

SYSFX_REG_PROPERTIES(ZarvoSysFxGFX, 3)
SYSFX_REG_PROPERTIES(ZarvoSysFxLFX, 13)
SYSFX_REG_PROPERTIES(ZarvoSysFxRecLFX, 15)
SYSFX_REG_PROPERTIES(ZarvoSysFxDOutGFX, 1)
SYSFX_REG_PROPERTIES(ZarvoSysFxDOutLFX, 13)
SYSFX_REG_PROPERTIES(ZarvoSysFxDMICLFX, 15)
