// The render global-effects object's chain: the up-mix of stereo content on multichannel devices,
// the 16-bit module chain with dynamics on stereo, the silencing of channels the speakers lack, the
// hosted objects, then the high-pass, the speaker equaliser and the biquad cascades.
//
// Everything the real-time thread touches is sized at the lock from the locked frame count and
// channel count. Filters are designed on the configuration and notification threads into a staged
// record and copied over at the start of a buffer; what the real-time thread runs is its own.
#include "apo/sysfx/render_global_chain.h"

#include <cstring>

#include "apo/sysfx/sysfx_objects.h"
#include "effect_keys/effect_keys.h"
#include "platform/com/com.h"

using namespace sysfx;

namespace {

constexpr DWORD kFormFactorSpeakers = 1;
constexpr DWORD kModuleChainCapability = 0x8;
constexpr UINT32 kDecoderGroup = 8;
constexpr float kUpmixGain = 1.4142135f;
constexpr int32_t kMatrixModeSurroundDelay = 3;

// Delays one channel of an interleaved buffer by d samples (at most the line's length).
void DelayChannel(tUpmixDelayLine& line, float* p, UINT32 n, UINT32 stride, UINT32 d) {
  const size_t size = line.samples.Size();
  if (d == 0 || size == 0) return;
  if (d > size) d = static_cast<UINT32>(size);
  float* ring = line.samples.Data();
  size_t pos = line.nPos;
  for (UINT32 i = 0; i < n; ++i, p += stride) {
    const size_t from = pos >= d ? pos - d : pos + size - d;
    const float delayed = ring[from];
    ring[pos] = *p;
    *p = delayed;
    pos = pos + 1 == size ? 0 : pos + 1;
  }
  line.nPos = pos;
}

// The driver's class key of the first device of the collection: its id from the first backslash
// on is the start of its interfaces' device paths. Read in place while the id is held; false when
// any step fails (no device, no id, no backslash, no interface), and nothing is read then.
bool FindDeviceDriverCapsKey(IMMDeviceCollection* pCollection, WCHAR* pszKey) {
  IMMDevice* pDevice = nullptr;
  if (pCollection == nullptr || FAILED(pCollection->Item(0, &pDevice)) || pDevice == nullptr) return false;
  bool bFound = false;
  LPWSTR pszId = nullptr;
  if (SUCCEEDED(pDevice->GetId(&pszId)) && pszId != nullptr) {
    const WCHAR* prefix = pszId;
    while (*prefix != 0 && *prefix != u'\\') ++prefix;
    bFound = *prefix != 0 && CZarvoSysFxGFX::FindDriverCapsKey(prefix, pszKey) != 0;
  }
  CoTaskMemFree(pszId);
  pDevice->Release();
  return bFound;
}

// Module 2 is off while headphones are plugged into a speakers endpoint.
tChainRowSetting Module2Row(const tRenderGfxSettings& s) {
  return {s.stage2.bEnable && !s.bHeadphone ? 1 : 0, {s.stage2.aiParam[0], 0, 0}};
}

}  // namespace

template <class T>
HRESULT tFrameQueue<T>::Size(size_t nFrames, uint32_t channels) {
  if (channels == nChannels && Capacity() >= nFrames) return S_OK;  // a queue keeps its content across locks
  nQueued = 0;
  nChannels = 0;
  if (channels != 0 && nFrames > SIZE_MAX / channels) return E_OUTOFMEMORY;
  const HRESULT hr = samples.Grow(nFrames * channels);
  if (FAILED(hr)) return hr;
  samples.Clear();
  nChannels = channels;
  return S_OK;
}

template <class T>
bool tFrameQueue<T>::Append(const T* p, uint32_t nFrames) {
  // The sizes at the lock keep this from happening; should it, the queue starts over rather than overrun.
  if (nQueued + static_cast<uint64_t>(nFrames) > Capacity()) nQueued = 0;
  if (nFrames > Capacity()) return false;
  std::memcpy(samples.Data() + static_cast<size_t>(nQueued) * nChannels, p, sizeof(T) * nFrames * nChannels);
  nQueued += nFrames;
  return true;
}

template <class T>
bool tFrameQueue<T>::Take(T* p, uint32_t nFrames) {
  if (nQueued < nFrames) return false;
  const size_t taken = static_cast<size_t>(nFrames) * nChannels;
  std::memcpy(p, samples.Data(), sizeof(T) * taken);
  nQueued -= nFrames;
  std::memmove(samples.Data(), samples.Data() + taken, sizeof(T) * nQueued * nChannels);
  return true;
}

template struct tFrameQueue<float>;

int16_t FloatToPcm16(float x) {
  if (!(x > -1.0f)) {
    x = x == x ? -1.0f : 0.0f;
  } else if (x > 1.0f) {
    x = 1.0f;
  }
  return static_cast<int16_t>(static_cast<int>(x * 32767.0f + 0.5f));
}

// --- configuration and notification side ---

CZarvoSysFxGFX::CZarvoSysFxGFX() : CSysFxApo(&g_ZarvoSysFxGFXRegProperties, IID_IZarvoSysFxGFX) {
  gfx1.pclsid = &CLSID_HOSTED_GFX_APO_1;
  gfx2.pclsid = &CLSID_HOSTED_GFX_APO_2;
  for (int side = 0; side < 2; ++side) {
    ResetSpeakerEqBank(&filters.Staging().bank[side]);
    ResetSpeakerEqBank(&chain.bank[side]);
  }
  filters.Publish();
}

CZarvoSysFxGFX::~CZarvoSysFxGFX() {
  ReleaseAllHosted();
  pcmDump.WriteFile();
  FreeMatrixDecoder(pDecoder.load());
}

void CZarvoSysFxGFX::EnsureDecoder(tRenderGfxSettings* s) {
  if (!s->matrix.bEnable || pDecoder.load(std::memory_order_relaxed) != nullptr) return;
  tMatrixDecoder* pNew = CreateMatrixDecoder();
  if (pNew == nullptr) {
    s->matrix.bEnable = 0;
    return;
  }
  pDecoder.store(pNew, std::memory_order_release);
}

void CZarvoSysFxGFX::InitializeChain(const APOInitSystemEffects& init, bool bFirst) {
  tRenderGfxSettings& s = settings.Staging();
  tRenderGfxFilters& f = filters.Staging();
  EnsureDecoder(&s);
  // Without a chain (its allocation failed) the object runs without that stage.
  moduleChain.Create();
  // The dump's mode is the real-time thread's to test from the first Initialize on.
  if (bFirst) pcmDump.ReadSettings();
  SetHighPassCutoff(f.highPass, s.iHighPassCutoff);
  ++f.nHighPass;
  s.bSpeakerEqPresent = 0;
  WCHAR key[1024];
  if (FindDeviceDriverCapsKey(init.pDeviceCollection, key)) {
    for (int side = 0; side < 2; ++side) {
      tSpeakerEqTable table;
      ReadEqTable(key, &table, side == 0 ? 1 : 0);
      LoadSpeakerEqBank(&f.bank[side], &table);
      ++f.nBank[side];
      if (table.iItemCount > 0) s.bSpeakerEqPresent = 1;
    }
  }
  settings.Publish();
  filters.Publish();
}

void CZarvoSysFxGFX::SetChainRows() {
  const tRenderGfxSettings& s = settings.Staging();
  moduleChain.SetRow(6, s.stage6, kChainColumns[6]);
  moduleChain.SetRow(2, Module2Row(s), kChainColumns[2]);
  for (int row : {1, 4, 5}) moduleChain.SetRow(row, tChainRowSetting{}, kChainColumns[row]);
}

HRESULT CZarvoSysFxGFX::LoadBiquadKey(bool bOnChange) {
  if (pFxStore == nullptr) return E_POINTER;
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = pFxStore->GetValue(BiquadCoefficientKey(SettingsContext().nRate), &value);
  if (SUCCEEDED(hr)) {
    tBiquadCoefficients coefficients;
    if (value.vt != VT_BLOB) {
      hr = kStoreWrongType;
    } else if (DecodeBiquadBlob(value.blob.pBlobData, value.blob.cbSize, bOnChange, &coefficients)) {
      tRenderGfxFilters& f = filters.Staging();
      f.biquad = coefficients;
      ++f.nBiquad;
    }
  }
  PropVariantClear(&value);
  return hr;
}

HRESULT CZarvoSysFxGFX::LockChain() {
  tRenderGfxSettings& s = settings.Staging();
  LockRenderGfxSettings(SettingsContext(), &s);
  EnsureDecoder(&s);
  const UINT32 frames = nMaxFrames != 0 ? nMaxFrames : 1;
  const UINT32 channels = nOutChannels;
  // The chain's 16-bit buffers and queues hold a whole buffer of the lock; they only ever grow.
  const HRESULT hr = moduleChain.Lock(static_cast<float>(SettingsContext().nRate), channels, frames);
  if (FAILED(hr)) return hr;
  if (pcmDump.On()) pcmDump.Prepare(static_cast<float>(SettingsContext().nRate));
  // The filters take a buffer's bytes in 32 bits.
  if (static_cast<uint64_t>(frames) * channels * sizeof(float) > UINT32_MAX) return E_INVALIDARG;
  // A block of the up-mix queue is the frame count rounded up to the decoder's groups of 8. The
  // up-mix memory is real-time memory made here; without it the lock fails, nothing is left half sized.
  const size_t block = static_cast<size_t>(frames) + kDecoderGroup;
  HRESULT hrUpmix = chain.upmixIn.Size(frames + block, channels);
  if (SUCCEEDED(hrUpmix)) hrUpmix = chain.upmixOut.Size(3 * static_cast<size_t>(frames) + 2 * block, channels);
  if (SUCCEEDED(hrUpmix)) hrUpmix = chain.upmixBlock.Grow(block * channels);
  if (chain.nBufferDelay != frames) {
    // Room for a two-buffer delay in every line.
    chain.nBufferDelay = 0;
    for (tUpmixDelayLine& line : chain.lines) {
      if (SUCCEEDED(hrUpmix)) hrUpmix = line.samples.Grow(2 * static_cast<size_t>(frames));
      line.samples.Clear();
      line.nPos = 0;
    }
    if (SUCCEEDED(hrUpmix)) chain.nBufferDelay = frames;
  }
  if (FAILED(hrUpmix)) return hrUpmix;
  // The filters' format has the locked channel count, whatever the device's mask says.
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  wfx.nChannels = static_cast<WORD>(channels);
  wfx.nSamplesPerSec = SettingsContext().nRate;
  wfx.nBlockAlign = static_cast<WORD>(channels * nOutBytes);
  wfx.wBitsPerSample = static_cast<WORD>(nOutBytes * 8);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  tRenderGfxFilters& f = filters.Staging();
  f.format = wfx;
  ++f.nFormat;
  for (int side = 0; side < 2; ++side) {
    InitFirstOrderHighPass(&f.highPass[side], &wfx);
    SetSpeakerEqBankFormat(&f.bank[side], &wfx);
    ++f.nBank[side];
  }
  ++f.nHighPass;
  SetChainRows();
  LoadBiquadKey(false);
  settings.Publish();
  filters.Publish();
  return S_OK;
}

HRESULT CZarvoSysFxGFX::ChangeChain(const PROPERTYKEY& key, const tRenderGfxSettings& before, HRESULT hr) {
  tRenderGfxSettings& s = settings.Staging();
  tRenderGfxFilters& f = filters.Staging();
  if (key == PKEY_MatrixDecoder_Config) EnsureDecoder(&s);
  if (key == PKEY_PostChain_Stage6) moduleChain.SetRow(6, s.stage6, kChainColumns[6]);
  if (key == PKEY_PostChain_Stage2) moduleChain.SetRow(2, Module2Row(s), kChainColumns[2]);
  // Every notification: module 2 follows the headphone state on a speakers endpoint.
  if (dwFormFactor == kFormFactorSpeakers && moduleChain.Chain() != nullptr) {
    SetModuleChainParameter(moduleChain.Chain(), 2, 0, s.bModule2Enable);
  }
  if (key == PKEY_SysFx_GfxValue1 && SUCCEEDED(hr)) {
    SetHighPassCutoff(f.highPass, s.iHighPassCutoff);
    ++f.nHighPass;
  }
  for (int side = 0; side < 2; ++side) {
    if (s.anSpeakerEqTaken[side] == before.anSpeakerEqTaken[side]) continue;
    LoadSpeakerEqBank(&f.bank[side], side == 0 ? &s.speakerEqLeft : &s.speakerEqRight);
    ++f.nBank[side];
  }
  if (key == BiquadCoefficientKey(SettingsContext().nRate)) hr = LoadBiquadKey(true);
  settings.Publish();
  filters.Publish();
  return hr;
}

// --- real-time side ---

void CZarvoSysFxGFX::AdoptFilters() {
  const tRenderGfxFilters& f = filters.Adopt();
  if (f.nHighPass != chain.nHighPass) {
    chain.highPass[0] = f.highPass[0];
    chain.highPass[1] = f.highPass[1];
    chain.nHighPass = f.nHighPass;
  }
  for (int side = 0; side < 2; ++side) {
    if (f.nBank[side] == chain.nBank[side]) continue;
    chain.bank[side] = f.bank[side];
    chain.nBank[side] = f.nBank[side];
  }
  if (f.nFormat != chain.nFormat) {
    for (tBiquadCascade& cascade : chain.cascade) {
      cascade.wfx = f.format;
      ClearBiquadCascadeState(&cascade);
    }
    chain.nFormat = f.nFormat;
  }
  if (f.nBiquad != chain.nBiquad) {
    // New coefficients keep the sections' states.
    LoadBiquadCascades(chain.cascade, &f.biquad);
    chain.nBiquad = f.nBiquad;
  }
}

void CZarvoSysFxGFX::RunDecoder(const tMatrixDecoderConfig& config, float* x, UINT32 n, UINT32 channels, int32_t bSidePair) {
  tMatrixDecoder* pDec = pDecoder.load(std::memory_order_acquire);
  for (UINT32 done = 0; done < n;) {
    const UINT32 part = n - done < kMatrixDecoderMaxFrames ? n - done : kMatrixDecoderMaxFrames;
    RunMatrixDecoder(pDec, &config, x + static_cast<size_t>(done) * channels, part, channels, 0, bSidePair, 0);
    done += part;
  }
}

bool CZarvoSysFxGFX::QueueUpmixInput(const float* x, UINT32 n, UINT32 nBlock) {
  chain.upmixIn.Append(x, n);
  if (chain.upmixIn.nQueued < nBlock || chain.upmixBlock.Size() < static_cast<size_t>(nBlock) * chain.upmixIn.nChannels) return false;
  return chain.upmixIn.Take(chain.upmixBlock.Data(), nBlock);
}

void CZarvoSysFxGFX::DequeueUpmixOutput(float* x, UINT32 n) {
  if (!chain.upmixOut.Take(x, n)) std::memset(x, 0, sizeof(float) * n * chain.upmixOut.nChannels);
}

void CZarvoSysFxGFX::ApplyMatrixUpmix(const tMatrixDecoderConfig& config, float* x, UINT32 n, UINT32 channels, int32_t bSidePair) {
  // Whole groups run directly only while nothing waits in the queues: run directly then, they
  // would overtake the queued frames and the stream would jump back in time.
  if (n % kDecoderGroup == 0 && chain.upmixIn.nQueued == 0 && chain.upmixOut.nQueued == 0) {
    RunDecoder(config, x, n, channels, bSidePair);
    return;
  }
  // Other frame counts go through the queues in blocks of whole groups, one block behind.
  const UINT32 block = (n + kDecoderGroup - 1) / kDecoderGroup * kDecoderGroup;
  if (QueueUpmixInput(x, n, block)) {
    RunDecoder(config, chain.upmixBlock.Data(), block, channels, bSidePair);
    chain.upmixOut.Append(chain.upmixBlock.Data(), block);
    if (chain.bUpmixFirstBlock) {
      chain.bUpmixFirstBlock = 0;
      std::memset(x, 0, sizeof(float) * n * channels);
      return;
    }
  }
  DequeueUpmixOutput(x, n);
}

void CZarvoSysFxGFX::ApplyUpmixDelays(const tMatrixDecoderConfig& config, float* x, UINT32 n, UINT32 channels) {
  for (size_t i = 0, total = static_cast<size_t>(n) * channels; i < total; ++i) x[i] *= kUpmixGain;
  // One buffer is the locked frame count, so a buffer shorter than that keeps the same delay.
  const UINT32 d = chain.nBufferDelay;
  tUpmixDelayLine* lines = chain.lines;
  if (config.iMode == kMatrixModeSurroundDelay) {
    if (channels == 6) {
      DelayChannel(lines[5], x + 4, n, channels, d);
      DelayChannel(lines[6], x + 5, n, channels, d);
    } else if (channels == 8) {
      const UINT32 pair1 = config.bFlagA ? 6 : 4, pair2 = config.bFlagA ? 4 : 6;
      DelayChannel(lines[5], x + pair1, n, channels, d);
      DelayChannel(lines[6], x + pair1 + 1, n, channels, d);
      // Two buffers: lines 1 and 2 hold twice the length.
      DelayChannel(lines[1], x + pair2, n, channels, 2 * d);
      DelayChannel(lines[2], x + pair2 + 1, n, channels, 2 * d);
    }
    return;
  }
  if (channels <= 3) return;
  DelayChannel(lines[0], x + 2, n, channels, d / 5);
  if (channels == 8) {
    const UINT32 back = config.bFlagA ? 4 : 6;
    DelayChannel(lines[1], x + back, n, channels, d);
    DelayChannel(lines[2], x + back + 1, n, channels, d);
  }
}

void CZarvoSysFxGFX::UpmixStereoContent(const tRenderGfxSettings& s, float* x, UINT32 n) {
  const UINT32 c = nOutChannels;
  const bool bSettled = (c == 6 && chain.bMultichannelContent) || (c == 8 && chain.bMultichannelContent && !chain.bBackPairSilent);
  if ((c == 6 || c == 8) && !bSettled) {
    for (UINT32 i = 0; i < n; ++i) {
      const float* frame = x + static_cast<size_t>(i) * c;
      if (frame[4] != 0.0f || frame[5] != 0.0f) chain.bMultichannelContent = 1;
      if (c == 8 && (frame[6] != 0.0f || frame[7] != 0.0f)) {
        chain.bMultichannelContent = 1;
        chain.bBackPairSilent = 0;
      }
    }
  }
  if (chain.bMultichannelContent) {
    // Surround content: on an 8-channel device the back pair is still made while the content leaves it silent.
    if (chain.bBackPairSilent && c == 8) {
      const tMatrixDecoderConfig second = {kMatrixModeCinemaRsInverted, s.matrix.config.iRateIndex, kMatrixLayoutQuad,
                                           kMatrixDefaultParamA, 0, 0, 0};
      ApplyMatrixUpmix(second, x, n, 8, 1);
    }
    return;
  }
  ApplyMatrixUpmix(s.matrix.config, x, n, c, 0);
  ApplyUpmixDelays(s.matrix.config, x, n, c);
}

void CZarvoSysFxGFX::SilenceMissingSpeakers(float* x, UINT32 n, DWORD dwMask) const {
  const UINT32 c = nOutChannels;
  for (UINT32 i = 0; i < n; ++i) {
    float* frame = x + static_cast<size_t>(i) * c;
    if ((dwMask & 0x4) == 0) frame[2] = 0.0f;
    if ((dwMask & 0x8) == 0) frame[3] = 0.0f;
    if ((dwMask & 0x30) == 0) frame[4] = frame[5] = 0.0f;
    if (c == 8 && (dwMask & 0x600) == 0) frame[6] = frame[7] = 0.0f;
  }
}

void CZarvoSysFxGFX::ProcessValid(const tProcessCall& call) {
  const tRenderGfxSettings& s = settings.Adopt();
  AdoptFilters();
  CopyInputToOutput(call);
  if (call.nOut == 0 || call.ppOut[0]->pBuffer == 0) return;
  float* x = reinterpret_cast<float*>(call.ppOut[0]->pBuffer);
  const UINT32 n = call.nFrames;
  // The endpoint's words, read once: a second Initialize may store new ones in the middle of this
  // buffer, and the layout checks below must all see the same device.
  const UINT32 nDevice = nDeviceChannels.load();
  const DWORD speakerMask = dwSpeakerMask.load(), channelMask = dwChannelMask.load();
  // The device's layout describes the stream only when its channel count is the locked one; a mask
  // without a count gets neither the up-mix nor the silencing.
  const bool bLayoutKnown = nDevice != 0 && nDevice == nOutChannels && nInChannels == nOutChannels;
  if (bLayoutKnown && nDevice > 2 && s.matrix.bEnable && pDecoder.load(std::memory_order_acquire) != nullptr) {
    UpmixStereoContent(s, x, n);
  }
  if (nOutChannels == 2) {
    if (moduleChain.Chain() != nullptr && (dwEffectSupport & kModuleChainCapability) != 0 &&
        (s.stage6.bEnable || (s.stage2.bEnable && !s.bHeadphone))) {
      moduleChain.Process(x, n, FloatToPcm16, &pcmDump);
    } else if (pcmDump.On()) {
      moduleChain.CaptureOnly(x, n, FloatToPcm16, &pcmDump);
    }
  }
  if (bLayoutKnown && speakerMask != channelMask && nDevice >= 6) SilenceMissingSpeakers(x, n, speakerMask);
  RunHostedInPlace(gfx1, call.ppOut[0]);
  RunHostedInPlace(gfx2, call.ppOut[0]);
  // Within 32 bits: the lock refuses larger buffers.
  const uint32_t cb = static_cast<uint32_t>(static_cast<size_t>(nOutChannels) * n * sizeof(float));
  const bool bStereo = nOutChannels > 1;
  if (s.bHighPassEnable && !s.bHeadphone) {
    ProcessFirstOrderHighPass(&chain.highPass[0], x, cb);
    if (bStereo) ProcessFirstOrderHighPass(&chain.highPass[1], x + 1, cb);
  }
  if (dwFormFactor != kFormFactorSpeakers) return;
  if (s.bSpeakerEqPresent) {
    ProcessSpeakerEqBank(&chain.bank[0], x, cb);
    if (bStereo) ProcessSpeakerEqBank(&chain.bank[1], x + 1, cb);
  }
  if (s.bBiquadEnable) {
    ProcessBiquadCascade(&chain.cascade[0], x, cb);
    if (bStereo) ProcessBiquadCascade(&chain.cascade[1], x + 1, cb);
  }
}
