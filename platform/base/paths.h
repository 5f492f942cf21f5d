// Windows paths of the layer's files. The machine's file system appears as drive Z:, as under
// Wine: "Z:\tmp\a.dll" is the file /tmp/a.dll. Further drives exist only where a test maps them to
// a directory (SimMapDrive in base/sim.h). A path that names no drive is taken as it is, either
// separator allowed.
#pragma once

#include <string>

#include "platform/base/wide_string.h"

#define MAX_PATH 260

// The machine's path of a Windows path; empty for a drive that is not mapped, or a null path.
std::string UnixPathFromWindows(const WCHAR* pszPath);
// The Windows path of an absolute machine path ("/tmp/a.dll" -> "Z:\tmp\a.dll"); a relative one
// keeps its form with backslashes.
WideString WindowsPathFromUnix(const std::string& path);
