/*
 * Implements the headphone processing object: it negotiates float 48 kHz formats with stereo
 * output, passes each valid buffer through the engine in place, and reapplies the headphone
 * settings from the effects store when they change. Initialize takes the store and the device
 * collection and adds the object to the shared instance count published to every device; the
 * destructor removes it. LockForProcess reads the negotiated formats and initialises the engine.
 * OnPropertyValueChanged sets bReload on the notification thread; APOProcess clears it on the
 * real-time thread and calls ReloadParameters.
 */
#include "apo/headphone/kexa_ht_apo.h"

#include "apo/common/apo_module.h"
#include "apo/headphone/fx_properties.h"
#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"
#include "platform/base/interlocked.h"
#include "platform/com/com.h"

// In place, with frame rate and bits per sample equal on input and output.
DEFINE_APO_REG_PROPERTIES(KexaHTAPOLFX,
                          APO_FLAG_INPLACE | APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH);

namespace {

constexpr int32_t kRequiredRate = 48000;

bool IsFloat(const UNCOMPRESSEDAUDIOFORMAT& f) { return f.guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; }

// The created type is handed out even when hrResult reports the format as unsupported, so the
// caller gets a proposal. A creation failure replaces hrResult.
HRESULT HandOutNew(UNCOMPRESSEDAUDIOFORMAT* pFormat, IAudioMediaType** ppSupported, HRESULT hrResult) {
  HRESULT hr = CreateAudioMediaTypeFromUncompressedAudioFormat(pFormat, ppSupported);
  return FAILED(hr) ? hr : hrResult;
}

HRESULT HandOutRequested(IAudioMediaType* pRequested, IAudioMediaType** ppSupported) {
  // The caller gets its own reference to the requested type.
  pRequested->AddRef();
  *ppSupported = pRequested;
  return S_OK;
}

}  // namespace

CKexaHTAPOLFX::CKexaHTAPOLFX() : CEndpointFxApo(&g_KexaHTAPOLFXRegProperties) {
  InitializeCriticalSection(&m_ComCritSec);
}

CKexaHTAPOLFX::~CKexaHTAPOLFX() {
  // No notification comes in while the count goes down and is published.
  FinalRelease();
  // bCounted is set only by Initialize, so an object that was never initialised leaves the shared
  // count alone; the lowered count is published to every device.
  if (bCounted) {
    LONG count = InterlockedDecrement(HtApoInstanceCount());
    if (pCollection != nullptr) SetFxPropertyOnAllDevices(pCollection, &PKEY_Headphone_ActiveStreams, static_cast<UINT>(count));
  }
  SafeRelease(&pCollection);
  DeleteCriticalSection(&m_ComCritSec);
  // The engine goes after this body (it writes the debug dump and frees its real-time buffers),
  // then the frame releases the enumerator and the effects store.
}

void* CKexaHTAPOLFX::FindInterface(REFIID riid) {
  if (riid == IID_IKexaHTAPOLFX) return static_cast<IKexaHTAPOLFX*>(this);
  return CEndpointFxApo::FindInterface(riid);
}

HRESULT CKexaHTAPOLFX::GetLatency(HNSTIME* pTime) {
  if (pTime == nullptr) return E_POINTER;
  *pTime = static_cast<HNSTIME>(fyndel::kEngineBlockFrames) * 10000000 / nFrameRate;
  return S_OK;
}

HRESULT CKexaHTAPOLFX::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  ASSERT_NONREALTIME();
  HRESULT hr = CheckInitRecord(cbDataSize, pbyData);
  if (FAILED(hr)) return hr;
  // CheckInitRecord has confirmed that the data is one whole record.
  const auto* init = reinterpret_cast<const APOInitSystemEffects*>(pbyData);
  TakeFxStore(*init);
  // Same exchange as TakeFxStore: the new collection is referenced before the old one is released.
  if (init->pDeviceCollection != pCollection) {
    if (init->pDeviceCollection != nullptr) init->pDeviceCollection->AddRef();
    SafeRelease(&pCollection);
    pCollection = init->pDeviceCollection;
  }
  // The object counts itself once, however often Initialize runs.
  if (!bCounted) {
    bCounted = true;
    LONG count = InterlockedIncrement(HtApoInstanceCount());
    if (pCollection != nullptr) SetFxPropertyOnAllDevices(pCollection, &PKEY_Headphone_ActiveStreams, static_cast<UINT>(count));
  }
  // These defaults hold until LockForProcess reads the real formats; GetLatency uses the rate.
  nInChannels = 2;
  nOutChannels = 2;
  nFrameRate = kRequiredRate;
  nContainerBytes = 4;
  // A registration failure becomes Initialize's result, although the store, collection and count
  // have already been taken.
  return RegisterNotificationClient();
}

HRESULT CKexaHTAPOLFX::IsInputFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                              IAudioMediaType** ppSupported) {
  ASSERT_NONREALTIME();
  if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
  *ppSupported = nullptr;
  UNCOMPRESSEDAUDIOFORMAT requested, corrected;
  if (FAILED(pRequested->GetUncompressedAudioFormat(&requested))) return APOERR_FORMAT_NOT_SUPPORTED;
  corrected = requested;
  bool modified = false;
  HRESULT hr = ValidateDefaultAPOFormat(corrected, &modified);
  if (FAILED(hr)) return hr;
  // With no opposite side, only the default validation decides: a corrected format is proposed
  // with S_FALSE; otherwise the request itself is accepted.
  if (pOpposite == nullptr) {
    return modified ? HandOutNew(&corrected, ppSupported, S_FALSE) : HandOutRequested(pRequested, ppSupported);
  }
  UNCOMPRESSEDAUDIOFORMAT opposite;
  if (FAILED(pOpposite->GetUncompressedAudioFormat(&opposite)) || !IsFloat(opposite) || !IsFloat(requested) ||
      opposite.fFramesPerSecond != kRequiredRate || requested.fFramesPerSecond != kRequiredRate) {
    return APOERR_FORMAT_NOT_SUPPORTED;
  }
  const UINT32 n = requested.dwSamplesPerFrame;
  // Against a stereo opposite side, 2, 4, 6 or 8 input channels are accepted.
  if (opposite.dwSamplesPerFrame == 2 && (n == 2 || n == 4 || n == 6 || n == 8)) {
    return modified ? HandOutNew(&corrected, ppSupported, S_FALSE) : HandOutRequested(pRequested, ppSupported);
  }
  UNCOMPRESSEDAUDIOFORMAT proposal = corrected;
  proposal.fFramesPerSecond = kRequiredRate;
  // Otherwise a channel count of at most 2 becomes 2, 3–4 becomes 4 and anything more becomes 6,
  // with the matching speaker mask, and the result still reports the format as unsupported. For
  // example, 5 or 8 channels against a 6-channel opposite side give a 6-channel proposal with mask
  // 0x3F.
  if (n <= 2) {
    proposal.dwSamplesPerFrame = 2;
    proposal.dwChannelMask = 0x3;
  } else if (n <= 4) {
    proposal.dwSamplesPerFrame = 4;
    proposal.dwChannelMask = 0x33;
  } else {
    proposal.dwSamplesPerFrame = 6;
    proposal.dwChannelMask = 0x3F;
  }
  return HandOutNew(&proposal, ppSupported, APOERR_FORMAT_NOT_SUPPORTED);
}

HRESULT CKexaHTAPOLFX::IsOutputFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                               IAudioMediaType** ppSupported) {
  ASSERT_NONREALTIME();
  if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
  *ppSupported = nullptr;
  // An opposite side must be float at 48 kHz; its channel count is not checked.
  if (pOpposite != nullptr) {
    UNCOMPRESSEDAUDIOFORMAT opposite;
    if (FAILED(pOpposite->GetUncompressedAudioFormat(&opposite)) || opposite.fFramesPerSecond != kRequiredRate ||
        !IsFloat(opposite)) {
      return APOERR_FORMAT_NOT_SUPPORTED;
    }
  }
  UNCOMPRESSEDAUDIOFORMAT requested{};
  bool known = SUCCEEDED(pRequested->GetUncompressedAudioFormat(&requested));
  // Only float, 48 kHz stereo output is accepted as requested.
  if (known && IsFloat(requested) && requested.fFramesPerSecond == kRequiredRate && requested.dwSamplesPerFrame == 2) {
    return HandOutRequested(pRequested, ppSupported);
  }
  // An unreadable request gets 32-bit float containers; a readable one keeps its own container
  // size and valid bits in the proposal.
  if (!known) {
    requested.dwBytesPerSampleContainer = 4;
    requested.dwValidBitsPerSample = 32;
  }
  requested.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  requested.fFramesPerSecond = kRequiredRate;
  requested.dwSamplesPerFrame = 2;
  requested.dwChannelMask = 0x3;
  return HandOutNew(&requested, ppSupported, APOERR_FORMAT_NOT_SUPPORTED);
}

HRESULT CKexaHTAPOLFX::FailLock(HRESULT hr) {
  // The base has locked by now: a lock that fails must leave the object unlocked.
  CBaseAudioProcessingObject::UnlockForProcess();
  return hr;
}

HRESULT CKexaHTAPOLFX::LockForProcess(UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                                      APO_CONNECTION_DESCRIPTOR** ppOut) {
  ASSERT_NONREALTIME();
  // If the base lock fails, nothing is unlocked.
  HRESULT hr = CBaseAudioProcessingObject::LockForProcess(nIn, ppIn, nOut, ppOut);
  if (FAILED(hr)) return hr;
  UNCOMPRESSEDAUDIOFORMAT in, out;
  if (FAILED(ppIn[0]->pFormat->GetUncompressedAudioFormat(&in)) || FAILED(ppOut[0]->pFormat->GetUncompressedAudioFormat(&out))) {
    return FailLock(APOERR_FORMAT_NOT_SUPPORTED);
  }
  // The formats come from the first connection of each side.
  nInChannels = static_cast<int32_t>(in.dwSamplesPerFrame);
  nFrameRate = static_cast<int32_t>(in.fFramesPerSecond);
  nContainerBytes = static_cast<int32_t>(in.dwBytesPerSampleContainer);
  nOutChannels = static_cast<int32_t>(out.dwSamplesPerFrame);
  // The engine downmixes two or more channels to the two ear signals.
  if (nFrameRate != kRequiredRate || nOutChannels != 2 || nInChannels < 2) return FailLock(APOERR_FORMAT_NOT_SUPPORTED);

  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  format.nChannels = static_cast<WORD>(nInChannels);
  format.nSamplesPerSec = static_cast<DWORD>(nFrameRate);
  // For example, 6 channels of 4 bytes give a 24-byte block, 24 × 48000 = 1152000 bytes per second
  // and 32 bits per sample.
  format.nBlockAlign = static_cast<WORD>(nInChannels * nContainerBytes);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  format.wBitsPerSample = static_cast<WORD>(nContainerBytes * 8);
  if (!engine.Init(&format)) return FailLock(E_OUTOFMEMORY);

  // The flag is 1 for more than two input channels. It is published when this store shows at most
  // one active stream or a lower flag than this stream needs. For example, with 2 active streams,
  // a stored flag of 1 and a stereo stream (0), nothing is written, so another stream's flag
  // stays. A null collection writes nothing.
  const DWORD multichannel = nInChannels > 2 ? 1 : 0;
  if (pFxStore != nullptr && (ReadFxDword(pFxStore, &PKEY_Headphone_ActiveStreams) <= 1 ||
                              ReadFxDword(pFxStore, &PKEY_Headphone_MultichannelInput) < multichannel)) {
    SetFxPropertyOnAllDevices(pCollection, &PKEY_Headphone_MultichannelInput, multichannel);
  }
  // The first valid buffer after the lock loads the settings.
  InterlockedExchange(&bReload, 1);
  return hr;
}

HRESULT CKexaHTAPOLFX::UnlockForProcess() {
  ASSERT_NONREALTIME();
  return CBaseAudioProcessingObject::UnlockForProcess();
}

void CKexaHTAPOLFX::APOProcess(UINT32 nIn, APO_CONNECTION_PROPERTY** ppIn, UINT32 nOut, APO_CONNECTION_PROPERTY** ppOut) {
  ASSERT_REALTIME();
  // Missing connections leave the output untouched.
  if (nIn < 1 || nOut < 1 || ppIn == nullptr || ppOut == nullptr) return;
  APO_CONNECTION_PROPERTY* in = ppIn[0];
  APO_CONNECTION_PROPERTY* out = ppOut[0];
  switch (in->u32BufferFlags) {
    case BUFFER_VALID:
      // Cleared before the read: a change that comes in during the read makes the next buffer read again.
      if (InterlockedExchange(&bReload, 0) != 0) {
        ReloadParameters();
      } else {
        // Clears a pending Reserved2 change when it is set.
        InterlockedCompareExchange(&bReserved2Changed, 0, 1);
      }
      engine.Push(reinterpret_cast<const void*>(in->pBuffer), reinterpret_cast<void*>(out->pBuffer),
                  in->u32ValidFrameCount * static_cast<uint32_t>(nContainerBytes * nInChannels));
      break;
    case BUFFER_SILENT:
      // The output buffer is not written for silence; only its frame count and flags are copied
      // below.
      engine.ResetForSilence();
      break;
    default:
      // Any other flag value leaves the output's count and flags as they were.
      return;
  }
  out->u32ValidFrameCount = in->u32ValidFrameCount;
  out->u32BufferFlags = in->u32BufferFlags;
}

HRESULT CKexaHTAPOLFX::OnPropertyValueChanged(LPCWSTR /*pwstrDeviceId*/, const PROPERTYKEY key) {
  ASSERT_NONREALTIME();
  // Any of these keys makes the next valid buffer reread all five keys in ReloadParameters; other
  // keys are ignored.
  if (key == PKEY_Headphone_Reserved0 || key == PKEY_Headphone_SurroundOption || key == PKEY_Headphone_BassEnhance ||
      key == PKEY_Headphone_VoiceClarity || key == PKEY_Headphone_Surround || key == PKEY_Headphone_Upmix) {
    InterlockedExchange(&bReload, 1);
  } else if (key == PKEY_Headphone_Reserved2) {
    InterlockedExchange(&bReserved2Changed, 1);
  }
  return S_OK;
}

void CKexaHTAPOLFX::ReloadParameters() {
  // Without a store the engine keeps its current settings, and the cleared flag is not set again.
  if (pFxStore == nullptr) return;
  // The keys are applied to the engine in this order, with Surround last.
  static const PROPERTYKEY* const kInOrder[] = {&PKEY_Headphone_Upmix, &PKEY_Headphone_SurroundOption,
                                                &PKEY_Headphone_BassEnhance, &PKEY_Headphone_VoiceClarity,
                                                &PKEY_Headphone_Surround};
  for (const PROPERTYKEY* key : kInOrder) ApplyHeadphoneKey(engine, *key, ReadFxDword(pFxStore, key));
}
