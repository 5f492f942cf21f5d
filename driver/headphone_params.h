// How the driver turns a headphone key's value into engine settings.
#pragma once

#include "engine/headphone_engine.h"
#include "platform/base/guid.h"

// Applies the value of a headphone effect key to the engine; false for any other key.
bool ApplyHeadphoneParam(orvix::CHeadphoneEngine& engine, const PROPERTYKEY& key, DWORD value);
