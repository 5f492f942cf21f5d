/*
 * Maps drive letters to machine directories in one locked map. Z: is never in the map and stands
 * for the machine root. UnixPathFromWindows swaps a drive prefix for its directory and backslashes
 * for slashes; WindowsPathFromUnix reverses the separators and gives absolute paths the Z: prefix.
 */
#include "platform/base/paths.h"

#include <map>
#include <mutex>

#include "platform/base/sim.h"

namespace {

std::mutex g_driveLock;
std::map<char, std::string>& DriveMap() {
  static std::map<char, std::string> drives;
  return drives;
}

// Either case gives the upper-case letter. Anything else gives 0, which never finds a drive.
char DriveLetter(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<char>(c - u'a' + 'A');
  if (c >= u'A' && c <= u'Z') return static_cast<char>(c);
  return 0;
}

}  // namespace

void SimMapDrive(WCHAR wLetter, const std::string& directory) {
  const char letter = DriveLetter(wLetter);
  // Z: cannot be remapped, and a character that is not a letter is ignored.
  if (letter == 0 || letter == 'Z') return;
  std::lock_guard<std::mutex> guard(g_driveLock);
  if (directory.empty()) {
    DriveMap().erase(letter);
  } else {
    DriveMap()[letter] = directory;
  }
}

std::string UnixPathFromWindows(const WCHAR* pszPath) {
  if (pszPath == nullptr) return std::string();
  WideString path = pszPath;
  std::string root;
  if (path.size() >= 2 && path[1] == u':') {
    const char letter = DriveLetter(path[0]);
    if (letter != 'Z') {
      std::lock_guard<std::mutex> guard(g_driveLock);
      auto found = DriveMap().find(letter);
      if (letter == 0 || found == DriveMap().end()) return std::string();
      root = found->second;
      while (!root.empty() && root.back() == '/') root.pop_back();
    }
    path.erase(0, 2);
    // A path with nothing or no separator after the colon is taken from the drive root: "Z:"
    // becomes "/", and "d:a.pcm" becomes root + "/a.pcm".
    if (path.empty() || (path[0] != u'\\' && path[0] != u'/')) path.insert(path.begin(), u'/');
  }
  for (WCHAR& c : path) {
    if (c == u'\\') c = u'/';
  }
  return root + Utf8FromWide(path);
}

WideString WindowsPathFromUnix(const std::string& path) {
  WideString wide = WideFromUtf8(path);
  for (WCHAR& c : wide) {
    if (c == u'/') c = u'\\';
  }
  // Only a leading backslash, meaning an absolute machine path, gets "Z:"; "tmp/a" becomes
  // "tmp\a".
  if (!wide.empty() && wide[0] == u'\\') wide.insert(0, u"Z:");
  return wide;
}
