// Test-facing control of the base area.
#pragma once

#include <string>
#include <vector>

#include <mmreg.h>
#include "platform/base/thread_counts.h"

// Returns every debug-output text written since the last call, oldest first.
std::vector<std::string> SimTakeDebugOutput();

// The calling thread's counts of allocations, lock entries and file operations so far.
tThreadCounts SimThreadCounts();

// Shared data sections are named within a scope, so parallel test processes do not share
// them; the scope is passed to child processes through the environment.
void SimSetSharedSectionScope(const char* pszScope);
void SimRemoveSharedSection(const char* pszModule, const char* pszSection);

// A plain wave format of the given form, with its block alignment and byte rate filled in.
WAVEFORMATEX SimWaveFormat(WORD wFormatTag, WORD nChannels, WORD wBitsPerSample, DWORD nSamplesPerSec = 48000);

// The Windows version GetVersionExW reports: 6.1 (Windows 7) build 7601 of the NT family until
// set; platform id 1 (VER_PLATFORM_WIN32_WINDOWS) is the Windows 9x family.
void SimSetWindowsVersion(DWORD dwMajor, DWORD dwMinor, DWORD dwBuild = 0, DWORD dwPlatformId = 2);
// The next count version queries fail.
void SimFailVersionQueries(int count);

// Handles open in this process, of every kind.
size_t SimOpenHandleCount();

// Maps a drive letter to a directory of the machine ("D" -> "/tmp/t": "d:\a.pcm" is /tmp/t/a.pcm);
// an empty directory removes the drive. Only Z: exists unmapped.
void SimMapDrive(WCHAR wLetter, const std::string& directory);
