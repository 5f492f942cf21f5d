// A language library as the tray program finds it beside itself: only the menu texts.
#include "platform/ui/resource_section.h"

namespace {

const tSimResource kResources[] = {
    SIM_STRING_RESOURCE(1100, u"Open DRELM ONE"),
    SIM_STRING_RESOURCE(1101, u"About Ostrak..."),
    SIM_STRING_RESOURCE(1102, u"Exit"),
};

}  // namespace

SIM_DEFINE_RESOURCE_SECTION(kResources);
