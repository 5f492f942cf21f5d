// Device security from SDDL strings and the access check of an open against the caller's token.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <wdmsec.h>
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/kernel/sim_internal.h"

namespace {

// The caller's SIDs as comma-separated SDDL abbreviations, starting as "WD" so that a test that
// never calls SimSetCallerToken opens files as an ordinary user.
struct tCallerToken {
  std::string sids = "WD";
};

// The one token string, kept in a function-local static: SimSetCallerToken replaces it and
// SimGrantedAccess reads it, both while holding SimLock.
std::string& CallerSids() {
  static CLasting<tCallerToken> token;
  return (*token).sids;
}

// Whether the comma-separated list holds the SID, compared in place.
bool TokenHas(const std::string& sids, const std::string& sid) {
  // The `<=` lets the field after the last comma be checked too: for "WD,BA" and "BA", start 0
  // compares "WD", then start 3 compares "BA" and matches; start then passes the size and the loop
  // ends.
  for (size_t start = 0; start <= sids.size();) {
    size_t end = sids.find(',', start);
    if (end == std::string::npos) end = sids.size();
    // Only a whole field of exactly the SID's length matches, so "B" does not match "BA".
    if (sids.compare(start, end - start, sid) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Generic rights of a file object, mapped to its specific rights.
ACCESS_MASK MapGeneric(ACCESS_MASK mask) {
  // Keeps the specific and standard bits and drops the four generic bits, then adds the file
  // rights each generic bit stands for: GENERIC_READ|DELETE becomes FILE_GENERIC_READ|DELETE.
  ACCESS_MASK out = mask & 0x0FFFFFFFu;
  if (mask & GENERIC_READ) out |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) out |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) out |= FILE_GENERIC_EXECUTE;
  if (mask & GENERIC_ALL) out |= FILE_ALL_ACCESS;
  return out;
}

// Accepts a hex number after "0x" or a run of two-letter codes, such as "GRWD" for
// GENERIC_READ|WRITE_DAC; *pMask is written only on success.
bool ParseRights(const std::string& text, ACCESS_MASK* pMask) {
  // Needs a digit after the prefix: "0x" alone falls through to the code path, where it is
  // rejected as an unknown code.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
    // strtoul stops at the first non-hex character, so any trailing text rejects the whole field.
    if (*end != 0) return false;
    *pMask = static_cast<ACCESS_MASK>(v);
    return true;
  }
  // Each code is two letters, so an empty or odd-length field cannot be a run of codes.
  if (text.empty() || text.size() % 2 != 0) return false;
  ACCESS_MASK mask = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    std::string r = text.substr(i, 2);
    if (r == "GA") mask |= GENERIC_ALL;
    else if (r == "GR") mask |= GENERIC_READ;
    else if (r == "GW") mask |= GENERIC_WRITE;
    else if (r == "GX") mask |= GENERIC_EXECUTE;
    else if (r == "RC") mask |= READ_CONTROL;
    else if (r == "WD") mask |= WRITE_DAC;
    else if (r == "WO") mask |= WRITE_OWNER;
    else if (r == "SD") mask |= DELETE;
    else return false;
  }
  *pMask = mask;
  return true;
}

bool IsKnownSid(const std::string& sid) {
  // Only these abbreviations, in exact case; any other SID rejects the whole string.
  static const char* const known[] = {"SY", "BA", "WD", "RC", "AU", "BU", "LS", "NS", "IU"};
  for (const char* k : known) {
    if (sid == k) return true;
  }
  return false;
}

// "D:P(A;;rights;;;sid)...": a protected DACL of access-allowed entries.
bool ParseSddl(const std::string& sddl, std::vector<tSimAce>* pDacl) {
  // Accepts only strings such as "D:P(A;;GA;;;SY)(A;;GR;;;WD)". A string shorter than "D:"
  // compares unequal and fails here.
  if (sddl.compare(0, 2, "D:") != 0) return false;
  size_t i = 2;
  // Between "D:" and the first entry only 'P' flags are allowed, any number of them.
  while (i < sddl.size() && sddl[i] != '(') {
    if (sddl[i] != 'P') return false;
    ++i;
  }
  // At least one entry is needed, so "D:P" alone fails.
  if (i >= sddl.size()) return false;
  while (i < sddl.size()) {
    if (sddl[i] != '(') return false;
    size_t close = sddl.find(')', i);
    if (close == std::string::npos) return false;
    std::vector<std::string> fields;
    std::stringstream entry(sddl.substr(i + 1, close - i - 1));
    std::string field;
    while (std::getline(entry, field, ';')) fields.push_back(field);
    // Only access-allowed entries, with empty flags and empty object and inherited-object GUIDs.
    if (fields.size() != 6 || fields[0] != "A" || !fields[1].empty() || !fields[3].empty() || !fields[4].empty()) {
      return false;
    }
    tSimAce ace;
    if (!ParseRights(fields[2], &ace.mask) || !IsKnownSid(fields[5])) return false;
    ace.sid = fields[5];
    pDacl->push_back(ace);
    // The next character must open another entry or end the string; a space between entries fails.
    i = close + 1;
  }
  return true;
}

}  // namespace

void SimSetCallerToken(const char* pszSids) {
  std::lock_guard<std::mutex> hold(SimLock());
  CallerSids() = pszSids;
}

ACCESS_MASK SimGrantedAccess(const tSimDeviceNode& node, ACCESS_MASK desired, bool* pGranted) {
  // Both this request and each entry are mapped, so generic and specific rights are compared as
  // the same bits.
  ACCESS_MASK wanted = MapGeneric(desired);
  // A device created without SDDL grants whatever is asked.
  if (!node.bHasSecurity) {
    *pGranted = true;
    return wanted;
  }
  ACCESS_MASK allowed = 0;
  {
    std::lock_guard<std::mutex> hold(SimLock());
    for (const tSimAce& ace : node.dacl) {
      // Rights are the union over every entry whose SID is in the token. With (GA;;;SY)(GR;;;WD)
      // and token "WD", GENERIC_READ is granted but GENERIC_WRITE is not. An empty DACL grants
      // only a request for no rights.
      if (TokenHas(CallerSids(), ace.sid)) allowed |= MapGeneric(ace.mask);
    }
  }
  *pGranted = (wanted & ~allowed) == 0;
  return wanted;
}

NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                              ULONG characteristics, BOOLEAN exclusive, PCUNICODE_STRING sddl, LPCGUID classGuid,
                              PDEVICE_OBJECT* ppDevice) {
  *ppDevice = nullptr;
  std::vector<tSimAce> dacl;
  // classGuid is only checked here for null.
  if (sddl == nullptr || classGuid == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = ReturnOnOutOfMemory(STATUS_INSUFFICIENT_RESOURCES, [&] {
    // Length counts bytes, so it is divided by sizeof(WCHAR) to give characters; the buffer need
    // not be terminated.
    std::string text = Utf8FromWide(WideString(sddl->Buffer, sddl->Length / sizeof(WCHAR)));
    return ParseSddl(text, &dacl) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  });
  if (!NT_SUCCESS(status)) return status;
  // The device is created only after the string has parsed, so a bad string leaves no device.
  status = IoCreateDevice(driver, extensionSize, name, type, characteristics, exclusive, ppDevice);
  if (!NT_SUCCESS(status)) return status;
  // The lock is held because SimGrantedAccess reads the node's DACL under it.
  std::lock_guard<std::mutex> hold(SimLock());
  (*ppDevice)->pSimNode->bHasSecurity = true;
  (*ppDevice)->pSimNode->dacl.swap(dacl);
  return STATUS_SUCCESS;
}
