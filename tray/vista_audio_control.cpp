/*
 * Reads the default render or capture endpoint's master level, its two channel levels or its mute
 * state through the Core Audio API. Every public method hands ReadEndpointVolume a lambda that
 * does the one reading on the activated IAudioEndpointVolume, and the helper builds and releases
 * the enumerator, device and volume objects around it. No state lives between calls, so the
 * methods can be called in any order.
 */
#include "tray/vista_audio_control.h"

#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include "platform/com/com.h"

namespace {

// Reads from the endpoint volume of a default endpoint. COM is uninitialised only when this
// reading initialised it: a thread already in the other kind of apartment stays in it.
template <class F>
int ReadEndpointVolume(EDataFlow flow, ERole role, DWORD dwClsCtx, F read) {
  // S_FALSE, which means the thread was already initialised, also counts as success, so that call
  // is balanced by CoUninitialize too.
  const bool bComInitialized = SUCCEEDED(CoInitialize(nullptr));
  IMMDeviceEnumerator* pEnumerator = nullptr;
  IMMDevice* pDevice = nullptr;
  IAudioEndpointVolume* pVolume = nullptr;
  int result = -1;
  // Each step runs only when the one before succeeded, so any failure leaves result at -1 and read
  // is never called.
  if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                 reinterpret_cast<void**>(&pEnumerator))) &&
      SUCCEEDED(pEnumerator->GetDefaultAudioEndpoint(flow, role, &pDevice)) &&
      SUCCEEDED(pDevice->Activate(IID_IAudioEndpointVolume, dwClsCtx, nullptr, reinterpret_cast<void**>(&pVolume)))) {
    result = read(pVolume);
  }
  // Released in the reverse of the order they were obtained.
  SafeRelease(&pVolume);
  SafeRelease(&pDevice);
  SafeRelease(&pEnumerator);
  if (bComInitialized) CoUninitialize();
  return result;
}

}  // namespace

int CVistaAudioControl::GetMasterVolume(float* pLevel) {
  return ReadEndpointVolume(eRender, eConsole, CLSCTX_ALL, [pLevel](IAudioEndpointVolume* pVolume) {
    return SUCCEEDED(pVolume->GetMasterVolumeLevelScalar(pLevel)) ? 0 : -1;
  });
}

int CVistaAudioControl::GetChannelVolumes(float* pFirst, float* pSecond) {
  return ReadEndpointVolume(eRender, eConsole, CLSCTX_INPROC_SERVER, [pFirst, pSecond](IAudioEndpointVolume* pVolume) {
    UINT nChannels = 0;
    // A mono or a six-channel endpoint both give -1 here, before any level is read.
    if (FAILED(pVolume->GetChannelCount(&nChannels)) || nChannels != 2) return -1;
    return SUCCEEDED(pVolume->GetChannelVolumeLevelScalar(1, pFirst)) &&
                   SUCCEEDED(pVolume->GetChannelVolumeLevelScalar(0, pSecond))
               ? 0
               : -1;
  });
}

int CVistaAudioControl::GetCaptureVolume(float* pLevel) {
  return ReadEndpointVolume(eCapture, eMultimedia, CLSCTX_INPROC_SERVER, [pLevel](IAudioEndpointVolume* pVolume) {
    return SUCCEEDED(pVolume->GetMasterVolumeLevelScalar(pLevel)) ? 0 : -1;
  });
}

int CVistaAudioControl::GetMute(BOOL* pMute) {
  return ReadEndpointVolume(eRender, eConsole, CLSCTX_ALL, [pMute](IAudioEndpointVolume* pVolume) {
    // A successful reading returns the BOOL that GetMute wrote, so unlike the other readers it
    // gives nonzero when muted rather than 0.
    return SUCCEEDED(pVolume->GetMute(pMute)) ? static_cast<int>(*pMute) : -1;
  });
}
