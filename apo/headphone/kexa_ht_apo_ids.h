// The headphone processing object's class id and custom interface id: for the module and for
// whoever creates the object by class id.
#pragma once

#include "platform/base/guid.h"

// {04B5395B-42CD-4ae8-A507-ECD195174022}
inline constexpr CLSID CLSID_KexaHTAPOLFX = {0x04B5395B, 0x42CD, 0x4AE8, {0xA5, 0x07, 0xEC, 0xD1, 0x95, 0x17, 0x40, 0x22}};
// {61D5786C-CC65-4E13-824F-17DD1D189A22}
inline constexpr IID IID_IKexaHTAPOLFX = {0x61D5786C, 0xCC65, 0x4E13, {0x82, 0x4F, 0x17, 0xDD, 0x1D, 0x18, 0x9A, 0x22}};
