// The mixer functions over simulated mixer devices. Line ids name the destination in the high
// word (0xFFFF for the destination line itself) as Windows' mixers do; control ids are numbered
// per device. Every record's size and every flag is checked as the platform checks them.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <strsafe.h>
#include <winuser.h>
#include "platform/audio/mixer.h"
#include "platform/audio/sim.h"
#include "platform/base/lasting.h"
#include "platform/base/out_of_memory.h"
#include "platform/base/wide_string.h"

namespace {

// One simulated mixer device. The device list and the open-handle map both hold it through
// shared_ptr, so a handle keeps the device alive after SimRemoveAllMixerDevices drops it from the
// list.
struct tDevice {
  WideString name;
  std::vector<tSimMixerDestination> destinations;
};

// All mixer state sits behind lock. The position in devices is the device id, and handles maps
// each open handle's value to its device.
struct tMixers {
  std::mutex lock;
  std::vector<std::shared_ptr<tDevice>> devices;
  std::map<uintptr_t, std::shared_ptr<tDevice>> handles;
  // Handle values start here and grow by 0x10 for each open, and they are never reused. They stay
  // far above small device indexes, which lets mixerGetDevCapsW try an id as a handle before
  // treating it as an index.
  uintptr_t nextHandle = 0x40010;
};
tMixers& Mixers() {
  static CLasting<tMixers> mixers;
  return *mixers;
}

// A line found on a device, with where it sits.
struct tLineRef {
  tSimMixerLine* pLine = nullptr;
  DWORD dwDestination = 0;
  DWORD dwSource = 0;
  bool bSource = false;
  DWORD cConnections = 0;
};

DWORD LineId(const tLineRef& ref) {
  // Destination 1, source 2 gives 0x00010002, while destination 1 itself gives 0xFFFF0001.
  return ref.bSource ? (ref.dwDestination << 16) | ref.dwSource : 0xFFFF0000u | ref.dwDestination;
}

// Every line of the device in order: each destination, then its sources.
template <class F>
void ForEachLine(tDevice& device, F visit) {
  for (DWORD d = 0; d < device.destinations.size(); ++d) {
    tSimMixerDestination& destination = device.destinations[d];
    if (visit(tLineRef{&destination.line, d, 0, false, static_cast<DWORD>(destination.sources.size())})) return;
    for (DWORD s = 0; s < destination.sources.size(); ++s) {
      if (visit(tLineRef{&destination.sources[s], d, s, true, 0})) return;
    }
  }
}

// Controls are numbered in the order of the lines and of their controls, from 1.
template <class F>
void ForEachControl(tDevice& device, F visit) {
  // Ids follow the walk order across the whole device. If destination 0 has two controls and its
  // first source has one, those get ids 1, 2 and 3.
  DWORD id = 1;
  ForEachLine(device, [&](const tLineRef& ref) {
    for (tSimMixerControl& control : ref.pLine->controls) {
      // Returning true here also ends ForEachLine, because the line visitor passes the stop on.
      if (visit(ref, control, id++)) return true;
    }
    return false;
  });
}

// The device a mixer object names, by its flags.
MMRESULT Resolve(HMIXEROBJ hmxobj, DWORD fdwFlags, std::shared_ptr<tDevice>* pDevice) {
  // Resolve takes the lock itself, so callers must not hold it. They lock again afterwards, and
  // the shared_ptr keeps the device alive in between.
  std::lock_guard<std::mutex> guard(Mixers().lock);
  const DWORD type = fdwFlags & MIXER_OBJECTF_TYPEMASK;
  const auto value = reinterpret_cast<uintptr_t>(hmxobj);
  if (type == MIXER_OBJECTF_HMIXER) {
    auto found = Mixers().handles.find(value);
    if (found == Mixers().handles.end()) return MMSYSERR_INVALHANDLE;
    *pDevice = found->second;
  } else if (type == MIXER_OBJECTF_MIXER) {
    // For MIXER_OBJECTF_MIXER the object value is a plain device index.
    if (value >= Mixers().devices.size()) return MMSYSERR_BADDEVICEID;
    *pDevice = Mixers().devices[value];
  } else {
    return MMSYSERR_INVALFLAG;  // wave and MIDI device objects are not served
  }
  // A device removed while open answers nothing more.
  for (const auto& device : Mixers().devices) {
    if (device == *pDevice) return MMSYSERR_NOERROR;
  }
  return MMSYSERR_NODRIVER;
}

const char16_t* ControlName(DWORD dwControlType) {
  switch (dwControlType) {
    case MIXERCONTROL_CONTROLTYPE_VOLUME:
      return u"Volume";
    case MIXERCONTROL_CONTROLTYPE_MUTE:
      return u"Mute";
    case MIXERCONTROL_CONTROLTYPE_BASS:
      return u"Bass";
    case MIXERCONTROL_CONTROLTYPE_TREBLE:
      return u"Treble";
    case MIXERCONTROL_CONTROLTYPE_PEAKMETER:
      return u"Peak Meter";
    default:
      return u"Control";
  }
}

// A control that stores exactly one value is marked uniform, meaning one value for all channels.
// Both names come from the control type and are truncated by StringCchCopyW to fit.
void FillControl(MIXERCONTROLW* pControl, const tSimMixerControl& control, DWORD id) {
  *pControl = {};
  pControl->cbStruct = sizeof *pControl;
  pControl->dwControlID = id;
  pControl->dwControlType = control.dwControlType;
  pControl->fdwControl = control.values.size() == 1 ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
  StringCchCopyW(pControl->szShortName, MIXER_SHORT_NAME_CHARS, ControlName(control.dwControlType));
  StringCchCopyW(pControl->szName, MIXER_LONG_NAME_CHARS, ControlName(control.dwControlType));
  pControl->Bounds.lMinimum = control.lMinimum;
  pControl->Bounds.lMaximum = control.lMaximum;
  pControl->Metrics.cSteps = 192;
}

}  // namespace

UINT mixerGetNumDevs() {
  std::lock_guard<std::mutex> guard(Mixers().lock);
  return static_cast<UINT>(Mixers().devices.size());
}

MMRESULT mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR, DWORD fdwOpen) {
  if (phmx == nullptr) return MMSYSERR_INVALPARAM;
  *phmx = nullptr;
  // Only the null and window callback kinds are accepted, and a window is validated only when one
  // is given.
  const DWORD callback = fdwOpen & CALLBACK_TYPEMASK;
  if (callback != CALLBACK_NULL && callback != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  if (callback == CALLBACK_WINDOW && dwCallback != 0 && !IsWindow(reinterpret_cast<HWND>(dwCallback))) {
    return MMSYSERR_INVALPARAM;
  }
  std::shared_ptr<tDevice> device;
  // The object-type bits of fdwOpen decide how uMxId is read, so with MIXER_OBJECTF_HMIXER an open
  // handle can open its device again.
  MMRESULT result = Resolve(reinterpret_cast<HMIXEROBJ>(static_cast<uintptr_t>(uMxId)),
                            fdwOpen & MIXER_OBJECTF_TYPEMASK, &device);
  if (result != MMSYSERR_NOERROR) return result;
  std::lock_guard<std::mutex> guard(Mixers().lock);
  const uintptr_t value = Mixers().nextHandle;
  // The map insertion runs inside ReturnOnOutOfMemory, and a false result from it becomes
  // MMSYSERR_NOMEM.
  if (!ReturnOnOutOfMemory(false, [&] {
        Mixers().handles[value] = device;
        return true;
      })) {
    return MMSYSERR_NOMEM;  // the handle cannot be made
  }
  // The counter advances only after the insertion succeeds, so a failed open uses up no value.
  Mixers().nextHandle += 0x10;
  *phmx = reinterpret_cast<HMIXER>(value);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER hmx) {
  std::lock_guard<std::mutex> guard(Mixers().lock);
  // Closing a handle twice gives MMSYSERR_INVALHANDLE the second time.
  return Mixers().handles.erase(reinterpret_cast<uintptr_t>(hmx)) != 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetDevCapsW(UINT_PTR uMxId, LPMIXERCAPSW pmxcaps, UINT cbmxcaps) {
  // cbmxcaps must cover the whole record, and the record is always filled in full.
  if (pmxcaps == nullptr || cbmxcaps < sizeof *pmxcaps) return MMSYSERR_INVALPARAM;
  // An open handle names its device as well as an index does.
  std::shared_ptr<tDevice> device;
  MMRESULT result = Resolve(reinterpret_cast<HMIXEROBJ>(uMxId), MIXER_OBJECTF_HMIXER, &device);
  // The fallback to a device index happens only on MMSYSERR_INVALHANDLE, so a handle whose device
  // was removed still answers MMSYSERR_NODRIVER. For example, id 0 is not a handle value, so it
  // resolves to device 0.
  if (result == MMSYSERR_INVALHANDLE) result = Resolve(reinterpret_cast<HMIXEROBJ>(uMxId), MIXER_OBJECTF_MIXER, &device);
  if (result != MMSYSERR_NOERROR) return result;
  std::lock_guard<std::mutex> guard(Mixers().lock);
  *pmxcaps = {};
  pmxcaps->vDriverVersion = 0x0500;
  StringCchCopyW(pmxcaps->szPname, MAXPNAMELEN, device->name.c_str());
  pmxcaps->cDestinations = static_cast<DWORD>(device->destinations.size());
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ hmxobj, LPMIXERLINEW pmxl, DWORD fdwInfo) {
  if (pmxl == nullptr || pmxl->cbStruct < sizeof *pmxl) return MMSYSERR_INVALPARAM;
  const DWORD query = fdwInfo & MIXER_GETLINEINFOF_QUERYMASK;
  // Only query codes 0 through 3 exist. Any other low nibble is a flag error.
  if (query > MIXER_GETLINEINFOF_COMPONENTTYPE) return MMSYSERR_INVALFLAG;
  std::shared_ptr<tDevice> device;
  MMRESULT result = Resolve(hmxobj, fdwInfo, &device);
  if (result != MMSYSERR_NOERROR) return result;
  std::lock_guard<std::mutex> guard(Mixers().lock);
  // A null pLine marks "not found" after the walk.
  tLineRef found;
  ForEachLine(*device, [&](const tLineRef& ref) {
    bool match = false;
    switch (query) {
      case MIXER_GETLINEINFOF_DESTINATION:
        match = !ref.bSource && ref.dwDestination == pmxl->dwDestination;
        break;
      case MIXER_GETLINEINFOF_SOURCE:
        match = ref.bSource && ref.dwDestination == pmxl->dwDestination && ref.dwSource == pmxl->dwSource;
        break;
      case MIXER_GETLINEINFOF_LINEID:
        match = LineId(ref) == pmxl->dwLineID;
        break;
      case MIXER_GETLINEINFOF_COMPONENTTYPE:
        // A component-type query takes the first line in walk order with that type.
        match = ref.pLine->dwComponentType == pmxl->dwComponentType;
        break;
    }
    if (match) found = ref;
    return match;
  });
  if (found.pLine == nullptr) return MIXERR_INVALLINE;
  // cbStruct is kept, and everything else is rewritten, so dwUser and Target come back zeroed.
  const DWORD cbStruct = pmxl->cbStruct;
  *pmxl = {};
  pmxl->cbStruct = cbStruct;
  pmxl->dwDestination = found.dwDestination;
  pmxl->dwSource = found.dwSource;
  pmxl->dwLineID = LineId(found);
  pmxl->fdwLine = MIXERLINE_LINEF_ACTIVE | (found.bSource ? MIXERLINE_LINEF_SOURCE : 0);
  pmxl->dwComponentType = found.pLine->dwComponentType;
  pmxl->cChannels = found.pLine->nChannels;
  pmxl->cConnections = found.cConnections;
  pmxl->cControls = static_cast<DWORD>(found.pLine->controls.size());
  StringCchCopyW(pmxl->szShortName, MIXER_SHORT_NAME_CHARS, found.pLine->name.c_str());
  StringCchCopyW(pmxl->szName, MIXER_LONG_NAME_CHARS, found.pLine->name.c_str());
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSW pmxlc, DWORD fdwControls) {
  if (pmxlc == nullptr || pmxlc->cbStruct < sizeof *pmxlc || pmxlc->pamxctrl == nullptr ||
      pmxlc->cbmxctrl < sizeof(MIXERCONTROLW)) {
    return MMSYSERR_INVALPARAM;
  }
  const DWORD query = fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK;
  if (query > MIXER_GETLINECONTROLSF_ONEBYTYPE) return MMSYSERR_INVALFLAG;
  // Single-control queries need cControls to be exactly 1.
  if (query != MIXER_GETLINECONTROLSF_ALL && pmxlc->cControls != 1) return MMSYSERR_INVALPARAM;
  std::shared_ptr<tDevice> device;
  MMRESULT result = Resolve(hmxobj, fdwControls, &device);
  if (result != MMSYSERR_NOERROR) return result;
  std::lock_guard<std::mutex> guard(Mixers().lock);
  // A query by id needs no line from the caller, because the line is taken from the control found.
  // That is why bLineFound starts true for it.
  bool bLineFound = query == MIXER_GETLINECONTROLSF_ONEBYID;
  DWORD nFilled = 0;
  ForEachControl(*device, [&](const tLineRef& ref, const tSimMixerControl& control, DWORD id) {
    bool match;
    if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
      match = id == pmxlc->dwControlID;
      // The owning line's id is written back so the caller learns which line the control belongs
      // to.
      if (match) pmxlc->dwLineID = LineId(ref);
    } else {
      if (LineId(ref) != pmxlc->dwLineID) return false;
      bLineFound = true;
      match = query == MIXER_GETLINECONTROLSF_ALL || control.dwControlType == pmxlc->dwControlType;
    }
    if (!match) return false;
    // For MIXER_GETLINECONTROLSF_ALL, cControls is the array's capacity. A line with 3 controls
    // and cControls 2 fills 2 entries and stops there.
    if (query == MIXER_GETLINECONTROLSF_ALL && nFilled == pmxlc->cControls) return true;
    // Entries are spaced by the caller's cbmxctrl, which may be larger than MIXERCONTROLW.
    auto* pControl = reinterpret_cast<MIXERCONTROLW*>(reinterpret_cast<BYTE*>(pmxlc->pamxctrl) + nFilled * pmxlc->cbmxctrl);
    FillControl(pControl, control, id);
    ++nFilled;
    return query != MIXER_GETLINECONTROLSF_ALL;
  });
  if (!bLineFound) return MIXERR_INVALLINE;
  // Either an id that names no control or a line with no control of the asked type ends here.
  if (nFilled == 0) return MIXERR_INVALCONTROL;
  // After an "all" query, cControls is replaced with the number actually filled.
  if (query == MIXER_GETLINECONTROLSF_ALL) pmxlc->cControls = nFilled;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetailsW(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
  if (pmxcd == nullptr || pmxcd->cbStruct < sizeof *pmxcd || pmxcd->paDetails == nullptr) return MMSYSERR_INVALPARAM;
  // Value reads of unsigned controls only; list texts are not served.
  if ((fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_NOTSUPPORTED;
  // Each detail must be exactly one MIXERCONTROLDETAILS_UNSIGNED, with no multiple items.
  if (pmxcd->cbDetails != sizeof(MIXERCONTROLDETAILS_UNSIGNED) || pmxcd->cMultipleItems != 0) return MMSYSERR_INVALPARAM;
  std::shared_ptr<tDevice> device;
  MMRESULT result = Resolve(hmxobj, fdwDetails, &device);
  if (result != MMSYSERR_NOERROR) return result;
  std::lock_guard<std::mutex> guard(Mixers().lock);
  // This stays MIXERR_INVALCONTROL if no control has the asked id.
  result = MIXERR_INVALCONTROL;
  ForEachControl(*device, [&](const tLineRef& ref, const tSimMixerControl& control, DWORD id) {
    if (id != pmxcd->dwControlID) return false;
    // One value for all channels, or one per channel of the line; nothing between.
    const DWORD cChannels = pmxcd->cChannels;
    if (cChannels != 1 && cChannels != ref.pLine->nChannels) {
      result = MMSYSERR_INVALPARAM;
      return true;
    }
    auto* pValues = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(pmxcd->paDetails);
    // The loudest stored value, or 0 for a control that stores none, is what the single-value
    // reading returns.
    const DWORD loudest = control.values.empty() ? 0 : *std::max_element(control.values.begin(), control.values.end());
    for (DWORD c = 0; c < cChannels; ++c) {
      // Per-channel values are given only when the control stores exactly one value per requested
      // channel. Values {10, 30} read as 10, 30 for two channels and as 30 for one, while {20}
      // read for two channels gives 20, 20.
      const bool bPerChannel = cChannels > 1 && control.values.size() == cChannels;
      pValues[c].dwValue = bPerChannel ? control.values[c] : loudest;
    }
    result = MMSYSERR_NOERROR;
    return true;
  });
  return result;
}

UINT SimAddMixerDevice(LPCWSTR pszName, std::vector<tSimMixerDestination> destinations) {
  // The device is built before taking the lock. A null name becomes empty, and the returned id is
  // the device's index in the list.
  auto device = std::make_shared<tDevice>();
  device->name = pszName != nullptr ? pszName : u"";
  device->destinations = std::move(destinations);
  std::lock_guard<std::mutex> guard(Mixers().lock);
  Mixers().devices.push_back(device);
  return static_cast<UINT>(Mixers().devices.size() - 1);
}

void SimRemoveAllMixerDevices() {
  std::lock_guard<std::mutex> guard(Mixers().lock);
  // Devices added later start again from index 0. Open handles stay in the map, but Resolve now
  // answers MMSYSERR_NODRIVER for them.
  Mixers().devices.clear();
}

bool SimSetMixerControlValues(UINT uMxId, DWORD dwComponentType, DWORD dwControlType, std::vector<DWORD> values) {
  std::lock_guard<std::mutex> guard(Mixers().lock);
  if (uMxId >= Mixers().devices.size()) return false;
  bool bSet = false;
  // Only the first control in walk order with both the component type and the control type is
  // changed, and its values are replaced wholesale. A bad index or no match returns false.
  ForEachControl(*Mixers().devices[uMxId], [&](const tLineRef& ref, tSimMixerControl& control, DWORD) {
    if (ref.pLine->dwComponentType != dwComponentType || control.dwControlType != dwControlType) return false;
    control.values = values;
    bSet = true;
    return true;
  });
  return bSet;
}

size_t SimOpenMixerCount() {
  std::lock_guard<std::mutex> guard(Mixers().lock);
  // The count includes handles whose devices have since been removed but that have not been
  // closed.
  return Mixers().handles.size();
}
