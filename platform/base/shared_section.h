// A data section shared by every process that loads a module: a small named shared-memory
// segment, zero-filled when the first process creates it.
#pragma once

#include <cstddef>
#include <string>

// Maps the section pszSection of module pszModule (cb bytes); null when it cannot be had (memory
// that runs out included).
// The mapping lives as long as the process.
void* MapSharedSection(const char* pszModule, const char* pszSection, size_t cb);

// What names the machine-wide objects of the layer apart per test run: the scope a test set
// (inherited by its child processes), otherwise the user.
std::string SharedObjectScope();
