// What the chain's tests and probe reach below the interface: one 32-frame step of the modules on
// the chain's work planes (afMid, afSide), without the conversions and the fade.
#pragma once

#include "apo/sysfx/dsp/module_chain/module_chain.h"

namespace sysfx {

void RunModuleChainStep(tModuleChain* pChain);

}  // namespace sysfx
