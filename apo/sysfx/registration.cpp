// The processing-object registration record of each class.
#include "apo/common/apo_module.h"
#include "apo/sysfx/sysfx_objects.h"

// CZarvoSysFxGFX's constructor hands g_ZarvoSysFxGFXRegProperties to CSysFxApo as its registration
// record, together with IID_IZarvoSysFxGFX.
DEFINE_APO_REG_PROPERTIES(ZarvoSysFxGFX, 3);
DEFINE_APO_REG_PROPERTIES(ZarvoSysFxLFX, 13);
DEFINE_APO_REG_PROPERTIES(ZarvoSysFxRecLFX, 15);
DEFINE_APO_REG_PROPERTIES(ZarvoSysFxDOutGFX, 1);
DEFINE_APO_REG_PROPERTIES(ZarvoSysFxDOutLFX, 13);
DEFINE_APO_REG_PROPERTIES(ZarvoSysFxDMICLFX, 15);
