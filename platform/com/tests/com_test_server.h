// The class of the COM runtime's test server (com_test_server.cpp).
#pragma once

#include "platform/base/guid.h"

inline constexpr CLSID CLSID_ComTestObject = {0x5D1A2B3C, 0x4E5F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
