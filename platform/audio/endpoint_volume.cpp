// The volume of an endpoint: one scalar (0..1) per channel, the master level being the loudest
// channel; setting the master scales every channel alike, so the balance stays. The scalar
// readings and settings, the channel count and the mute are served; the decibel forms, steps and
// change notifications are not.
#include <algorithm>
#include <new>

#include "platform/audio/device_system.h"
#include "platform/com/com_object.h"

const IID IID_IAudioEndpointVolume = {0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};

// Returns the largest channel scalar, so a line whose channels are {0.2, 0.8} reads 0.8 as its
// master; with no channels the result is 0. Callers in this file hold state->lock around the call.
float tSimEndpointVolume::Master() const {
  float master = 0.0f;
  for (float level : channels) master = std::max(master, level);
  return master;
}

// The current master is taken once before the loop because the loop rewrites the channels it is
// computed from. Each channel is scaled by fLevel / master and capped at 1. For example, {0.2,
// 0.8} with fLevel 0.4 gives a factor of 0.5, so {0.1, 0.4}. When the master is 0 (all channels
// silent) there is no ratio to keep, so every channel is set to fLevel directly.
void tSimEndpointVolume::SetMaster(float fLevel) {
  const float master = Master();
  for (float& level : channels) level = master > 0.0f ? std::min(1.0f, level * fLevel / master) : fLevel;
}

namespace {

// NaN fails both comparisons, so a NaN level is refused along with anything outside 0..1.
bool ValidScalar(float fLevel) { return fLevel >= 0.0f && fLevel <= 1.0f; }

// Each call that touches state takes state->lock, so several objects made over the same shared
// state stay consistent with each other. Every unserved method answers E_NOTIMPL.
class CSimEndpointVolume final : public CComSingleInterface<IAudioEndpointVolume> {
 public:
  explicit CSimEndpointVolume(std::shared_ptr<tSimEndpointVolume> s)
      : CComSingleInterface(IID_IAudioEndpointVolume), state(std::move(s)) {}

  HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
  HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
  HRESULT GetChannelCount(UINT* pnChannelCount) override {
    if (pnChannelCount == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(state->lock);
    *pnChannelCount = static_cast<UINT>(state->channels.size());
    return S_OK;
  }
  HRESULT SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }
  // The range check comes before the lock, and the event-context GUID is ignored.
  HRESULT SetMasterVolumeLevelScalar(float fLevel, LPCGUID) override {
    if (!ValidScalar(fLevel)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(state->lock);
    state->SetMaster(fLevel);
    return S_OK;
  }
  HRESULT GetMasterVolumeLevel(float*) override { return E_NOTIMPL; }
  HRESULT GetMasterVolumeLevelScalar(float* pfLevel) override {
    if (pfLevel == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(state->lock);
    *pfLevel = state->Master();
    return S_OK;
  }
  HRESULT SetChannelVolumeLevel(UINT, float, LPCGUID) override { return E_NOTIMPL; }
  // The index is checked under the lock, against the channel count in effect at that moment.
  // Raising one channel can change the master: {0.2, 0.8} with channel 0 set to 0.9 reads 0.9 as
  // the master.
  HRESULT SetChannelVolumeLevelScalar(UINT nChannel, float fLevel, LPCGUID) override {
    if (!ValidScalar(fLevel)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(state->lock);
    if (nChannel >= state->channels.size()) return E_INVALIDARG;
    state->channels[nChannel] = fLevel;
    return S_OK;
  }
  HRESULT GetChannelVolumeLevel(UINT, float*) override { return E_NOTIMPL; }
  HRESULT GetChannelVolumeLevelScalar(UINT nChannel, float* pfLevel) override {
    if (pfLevel == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(state->lock);
    if (nChannel >= state->channels.size()) return E_INVALIDARG;
    *pfLevel = state->channels[nChannel];
    return S_OK;
  }
  // Any nonzero BOOL counts as muted. It is stored as a bool, so GetMute reads it back as 1 or 0
  // rather than as the value passed in.
  HRESULT SetMute(BOOL bMute, LPCGUID) override {
    std::lock_guard<std::mutex> guard(state->lock);
    state->bMute = bMute != FALSE;
    return S_OK;
  }
  HRESULT GetMute(BOOL* pbMute) override {
    if (pbMute == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(state->lock);
    *pbMute = state->bMute;
    return S_OK;
  }
  HRESULT GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
  HRESULT VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
  HRESULT VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
  HRESULT QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetVolumeRange(float*, float*, float*) override { return E_NOTIMPL; }

 private:
  // The state is shared through shared_ptr with whoever passed it to NewSimEndpointVolume, so
  // changes made there show up through this object.
  std::shared_ptr<tSimEndpointVolume> state;
};

}  // namespace

// With nothrow new, the result is null when allocation fails, and the caller must check for that.
IAudioEndpointVolume* NewSimEndpointVolume(std::shared_ptr<tSimEndpointVolume> state) {
  return new (std::nothrow) CSimEndpointVolume(std::move(state));
}
