// Test-facing control of the base area.
#pragma once

#include <string>
#include <vector>

// Returns every debug-output text written since the last call, oldest first.
std::vector<std::string> SimTakeDebugOutput();
