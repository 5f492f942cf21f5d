#include "apo/sysfx/chain_stage.h"

#include <cstring>

using namespace sysfx;

CChainStage::CChainStage() { InitDynamicsDefaults(&dynamics); }

CChainStage::~CChainStage() { FreeModuleChain(pChain); }

void CChainStage::Create() {
  if (pChain == nullptr) pChain = CreateModuleChain();
}

void CChainStage::SetRow(int row, const tChainRowSetting& setting, int nColumns) {
  if (pChain == nullptr) return;
  SetModuleChainParameter(pChain, row, 0, setting.bEnable);
  for (int c = 1; c < nColumns; ++c) SetModuleChainParameter(pChain, row, c, setting.aiParam[c - 1]);
}

int CChainStage::RateIndex(float fRate) {
  if (fRate == 48000.0f) return 0;
  if (fRate == 44100.0f) return 1;
  if (fRate == 32000.0f) return 2;
  return 255;
}

HRESULT CChainStage::Lock(float fRate, uint32_t nOutChannels, uint32_t nMaxFrames) {
  if (pChain != nullptr) {
    SetModuleChainParameter(pChain, 0, 2, static_cast<int>(nOutChannels));
    SetModuleChainParameter(pChain, 0, 1, RateIndex(fRate));
    SetModuleChainParameter(pChain, 0, 3, 0);
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  format.nChannels = 2;
  format.nSamplesPerSec = fRate >= 1.0f && fRate <= 384000.0f ? static_cast<DWORD>(fRate) : 0;
  format.nBlockAlign = 8;
  format.wBitsPerSample = 32;
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  SetDynamicsFormat(&dynamics, &format);
  const int16_t* pInQueueBefore = inQueue.Data();
  const int16_t* pOutQueueBefore = outQueue.Data();
  // The queues count their samples in 32 bits: a lock whose queues would not fit them is refused
  // rather than given buffers sized by a wrapped count.
  if (nMaxFrames > kMaxLockFrames) {
    nBufferFrames = 0;
    return E_INVALIDARG;
  }
  const size_t frames = nMaxFrames;
  HRESULT hr = in16.Grow(frames * 2);
  if (SUCCEEDED(hr)) hr = out16.Grow(frames * 2);
  if (SUCCEEDED(hr)) hr = inQueue.Grow((kBlockFrames + frames) * 2);
  if (SUCCEEDED(hr)) hr = outQueue.Grow(2 * (kBlockFrames + frames) * 2);
  nBufferFrames = SUCCEEDED(hr) ? nMaxFrames : 0;
  // Queued content is kept across locks unless its queue was made anew.
  if (inQueue.Data() != pInQueueBefore) nInQueued = 0;
  if (outQueue.Data() != pOutQueueBefore) nOutQueued = 0;
  return hr;
}

void CChainStage::RunBuffered(uint32_t nFrames) {
  std::memcpy(inQueue.Data() + nInQueued * 2, in16.Data(), nFrames * 2 * sizeof(int16_t));
  nInQueued += nFrames;
  bool bFirst = false;
  while (nInQueued >= kBlockFrames) {
    // Room is kept for two blocks and two buffers; a block that would not fit is dropped.
    if ((nOutQueued + kBlockFrames) * 2 <= outQueue.Size()) {
      ProcessModuleChain(pChain, inQueue.Data(), outQueue.Data() + nOutQueued * 2, static_cast<int>(kBlockFrames));
      nOutQueued += kBlockFrames;
    }
    nInQueued -= kBlockFrames;
    std::memmove(inQueue.Data(), inQueue.Data() + kBlockFrames * 2, nInQueued * 2 * sizeof(int16_t));
    if (bFirstBlock) {
      bFirstBlock = false;
      bFirst = true;
    }
  }
  if (bFirst || nOutQueued < nFrames) {
    std::memset(out16.Data(), 0, nFrames * 2 * sizeof(int16_t));
    return;
  }
  std::memcpy(out16.Data(), outQueue.Data(), nFrames * 2 * sizeof(int16_t));
  nOutQueued -= nFrames;
  std::memmove(outQueue.Data(), outQueue.Data() + nFrames * 2, nOutQueued * 2 * sizeof(int16_t));
}

void CChainStage::Process(float* pStereo, uint32_t nFrames, PFN_PCM16_SAMPLE pfnSample, CPcmDump* pDump) {
  if (pChain == nullptr || nFrames > nBufferFrames) return;
  const uint32_t n = nFrames * 2;
  for (uint32_t i = 0; i < n; ++i) in16.Data()[i] = pfnSample(pStereo[i]);
  // Once frames wait in the queues, whole-step buffers go through them too: run directly they
  // would overtake the queued frames and the stream would jump back in time.
  if (nFrames % 32 != 0 || nInQueued != 0 || nOutQueued != 0) {
    RunBuffered(nFrames);
  } else {
    ProcessModuleChain(pChain, in16.Data(), out16.Data(), static_cast<int>(nFrames));
  }
  if (pDump != nullptr) pDump->Capture(out16.Data(), n);
  for (uint32_t i = 0; i < n; ++i) pStereo[i] = static_cast<float>(out16.Data()[i]) / 32767.0f;
  ProcessDynamics(&dynamics, pStereo, pStereo, n * sizeof(float));
  for (uint32_t i = 0; i < n; ++i) pStereo[i] *= kMakeUpGain;
}

void CChainStage::CaptureOnly(const float* pStereo, uint32_t nFrames, PFN_PCM16_SAMPLE pfnSample, CPcmDump* pDump) {
  if (pDump == nullptr || !pDump->On() || nFrames > nBufferFrames) return;
  const uint32_t n = nFrames * 2;
  for (uint32_t i = 0; i < n; ++i) in16.Data()[i] = pfnSample(pStereo[i]);
  pDump->Capture(in16.Data(), n);
}
