#include "apo/sysfx/sysfx_apo.h"

#include <cstring>

#include "platform/com/com.h"

namespace {

constexpr size_t kMaxHosted = 8;

bool ReadFormat(IAudioMediaType* pType, UNCOMPRESSEDAUDIOFORMAT* pFormat) {
  return pType != nullptr && SUCCEEDED(pType->GetUncompressedAudioFormat(pFormat));
}

}  // namespace

CSysFxApo::CSysFxApo(const APO_REG_PROPERTIES* pRegProperties, const IID& customIid)
    : CEndpointFxApo(pRegProperties), iidCustom(customIid) {
  InitializeCriticalSection(&m_SettingsLock);
}

void CSysFxApo::FinalRelease() {
  CEndpointFxApo::FinalRelease();
  ReleaseAllHosted();
}

void CSysFxApo::ReleaseAllHosted() {
  tHostedSlot* slots[kMaxHosted];
  size_t n = HostedSlots(slots, kMaxHosted);
  for (size_t i = 0; i < n; ++i) {
    slots[i]->bLocked = false;
    slots[i]->bReleasePending = false;
    ReleaseHostedApo(&slots[i]->apo);
  }
}

CSysFxApo::~CSysFxApo() {
  // The class's part, its hosted records with it, is gone by now: only the client is left to end,
  // before the settings lock a callback in flight may hold.
  CEndpointFxApo::FinalRelease();
  DeleteCriticalSection(&m_SettingsLock);
}

void* CSysFxApo::FindInterface(REFIID riid) {
  // The class's custom interface adds nothing to IUnknown, like IAudioSystemEffects.
  if (riid == iidCustom) return static_cast<IAudioSystemEffects*>(this);
  return CEndpointFxApo::FindInterface(riid);
}

HRESULT CSysFxApo::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  ASSERT_NONREALTIME();
  HRESULT hr = CheckInitRecord(cbDataSize, pbyData);
  if (FAILED(hr)) return hr;
  const auto& init = *reinterpret_cast<const APOInitSystemEffects*>(pbyData);
  {
    CCriticalSectionLock guard(&m_SettingsLock);
    if (QueriesBeforeTakingStore()) QueryCapabilities(init);
    TakeFxStore(init);
    if (!QueriesBeforeTakingStore()) QueryCapabilities(init);
    // A second Initialize reads the settings again; the hosted objects, the buffers and the
    // notification client are made once.
    InitializeClass(init, cbDataSize, pbyData, !bInitializedOnce);
    bInitializedOnce = true;
  }
  for (size_t i = 0; i < nToCreate; ++i) CreateHostedApo(&apToCreate[i]->apo, *apToCreate[i]->pclsid, cbDataSize, pbyData);
  nToCreate = 0;
  return RegisterNotificationClient();
}

HRESULT CSysFxApo::ReadFxDword(const PROPERTYKEY& key, DWORD* pValue) { return ReadStoreDword(pFxStore, key, pValue); }

void CSysFxApo::CreateHosted(tHostedSlot* pSlot, bool bSelected, UINT32, BYTE*) {
  pSlot->bSelected = bSelected ? 1 : 0;
  if (bSelected && nToCreate < kMaxHosted) apToCreate[nToCreate++] = pSlot;
}

void CSysFxApo::GiveUpHosted(tHostedSlot* pSlot) {
  if (m_bIsLocked && pSlot->bLocked) {
    pSlot->bReleasePending = true;
    return;
  }
  // Locked by the host's lock in progress (nothing runs yet): its lock is undone before it goes.
  UnlockHosted(pSlot);
  pSlot->bReleasePending = false;
  ReleaseHostedApo(&pSlot->apo);
}

HRESULT CSysFxApo::AskHosted(const tHostedSlot& slot, IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                             IAudioMediaType** ppSupported) {
  if (!slot.bSelected || slot.bReleasePending || slot.apo.pApo == nullptr) return E_NOINTERFACE;
  *ppSupported = nullptr;
  HRESULT hr = slot.apo.pApo->IsInputFormatSupported(pOpposite, pRequested, ppSupported);
  if (FAILED(hr) && *ppSupported != nullptr) SafeRelease(ppSupported);
  return hr;
}

HRESULT CSysFxApo::IsInputFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                          IAudioMediaType** ppSupported) {
  ASSERT_NONREALTIME();
  if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
  *ppSupported = nullptr;
  HRESULT hr = AskHostedInputFormat(pOpposite, pRequested, ppSupported);
  if (hr == S_OK || hr == S_FALSE) return hr;
  SafeRelease(ppSupported);
  UNCOMPRESSEDAUDIOFORMAT format;
  hr = pRequested->GetUncompressedAudioFormat(&format);
  if (FAILED(hr)) return hr;
  const UNCOMPRESSEDAUDIOFORMAT requested = format;
  bool modified = false;
  hr = ValidateDefaultAPOFormat(format, &modified);
  if (FAILED(hr)) return hr;
  UNCOMPRESSEDAUDIOFORMAT opposite;
  if (ReadFormat(pOpposite, &opposite)) {
    CCriticalSectionLock guard(&m_SettingsLock);
    AlignInputFormat(format, opposite);
  }
  if (!modified && std::memcmp(&format, &requested, sizeof format) == 0) {
    pRequested->AddRef();
    *ppSupported = pRequested;
    return S_OK;
  }
  hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&format, ppSupported);
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT CSysFxApo::LockHostedList(bool bAfterBase, UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                                  APO_CONNECTION_DESCRIPTOR** ppOut, tHostedSlot** ppLocked, size_t* pnLocked, size_t nMax) {
  tHostedSlot* slots[kMaxHosted];
  size_t n = HostedToLock(bAfterBase, slots, kMaxHosted);
  unsigned lockedGroups = 0;
  for (size_t i = 0; i < n; ++i) {
    tHostedSlot* slot = slots[i];
    // Only records whose object exists: an object never created, or given up, is not called.
    if (!slot->bSelected || slot->apo.pApoConfig == nullptr || slot->bReleasePending) continue;
    const unsigned group = slot->iExclusiveGroup != 0 ? 1u << slot->iExclusiveGroup : 0u;
    if ((lockedGroups & group) != 0) continue;
    HRESULT hr = slot->apo.pApoConfig->LockForProcess(nIn, ppIn, nOut, ppOut);
    if (FAILED(hr)) {
      if (!ToleratesLockError(*slot, hr)) {
        ReleaseHostedApo(&slot->apo);
        continue;
      }
      // Kept, and still this lock's main pass, but not locked: never run, never unlocked.
      lockedGroups |= group;
      continue;
    }
    slot->bLocked = true;
    lockedGroups |= group;
    if (*pnLocked < nMax) ppLocked[(*pnLocked)++] = slot;
  }
  return S_OK;
}

HRESULT CSysFxApo::LockForProcess(UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                                  APO_CONNECTION_DESCRIPTOR** ppOut) {
  ASSERT_NONREALTIME();
  // A second lock must not touch the hosted objects the real-time thread may be running.
  if (m_bIsLocked) return APOERR_APO_LOCKED;
  // The hosted objects are handed these arrays: refuse what the base check would refuse first.
  if (ppIn == nullptr || ppOut == nullptr) return E_POINTER;
  if (nIn < m_pRegProperties->u32MinInputConnections || nIn > m_pRegProperties->u32MaxInputConnections ||
      nOut < m_pRegProperties->u32MinOutputConnections || nOut > m_pRegProperties->u32MaxOutputConnections) {
    return APOERR_NUM_CONNECTIONS_INVALID;
  }
  tHostedSlot* locked[2 * kMaxHosted];
  size_t nLocked = 0;
  LockHostedList(false, nIn, ppIn, nOut, ppOut, locked, &nLocked, 2 * kMaxHosted);
  HRESULT hr = CBaseAudioProcessingObject::LockForProcess(nIn, ppIn, nOut, ppOut);
  if (SUCCEEDED(hr)) {
    UNCOMPRESSEDAUDIOFORMAT in{}, out{};
    ReadFormat(ppIn[0]->pFormat, &in);
    ReadFormat(ppOut[0]->pFormat, &out);
    CCriticalSectionLock guard(&m_SettingsLock);
    nInChannels = in.dwSamplesPerFrame;
    nOutChannels = out.dwSamplesPerFrame;
    nInBytes = in.dwBytesPerSampleContainer;
    nOutBytes = out.dwBytesPerSampleContainer;
    nMaxFrames = ppIn[0]->u32MaxFrameCount < ppOut[0]->u32MaxFrameCount ? ppIn[0]->u32MaxFrameCount : ppOut[0]->u32MaxFrameCount;
    fStreamRate = in.fFramesPerSecond;
    hr = LockClass();
    if (FAILED(hr)) CBaseAudioProcessingObject::UnlockForProcess();
  }
  if (SUCCEEDED(hr)) {
    LockHostedList(true, nIn, ppIn, nOut, ppOut, locked, &nLocked, 2 * kMaxHosted);
    return hr;
  }
  // What this call locked is unlocked again; a failed lock leaves nothing locked.
  for (size_t i = nLocked; i-- > 0;) UnlockHosted(locked[i]);
  return hr;
}

void CSysFxApo::UnlockHosted(tHostedSlot* pSlot) {
  if (!pSlot->bLocked) return;
  pSlot->bLocked = false;
  if (pSlot->apo.pApoConfig != nullptr && FAILED(pSlot->apo.pApoConfig->UnlockForProcess())) ReleaseHostedApo(&pSlot->apo);
}

void CSysFxApo::ReleasePendingHosted() {
  tHostedSlot* slots[kMaxHosted];
  size_t n = HostedSlots(slots, kMaxHosted);
  for (size_t i = 0; i < n; ++i) {
    if (slots[i]->bReleasePending) {
      slots[i]->bReleasePending = false;
      ReleaseHostedApo(&slots[i]->apo);
    }
  }
}

HRESULT CSysFxApo::UnlockForProcess() {
  ASSERT_NONREALTIME();
  if (!m_bIsLocked) return APOERR_ALREADY_UNLOCKED;
  tHostedSlot* slots[kMaxHosted];
  size_t n = HostedSlots(slots, kMaxHosted);
  for (size_t i = 0; i < n; ++i) UnlockHosted(slots[i]);
  ReleasePendingHosted();
  {
    CCriticalSectionLock guard(&m_SettingsLock);
    UnlockClass();
  }
  return CBaseAudioProcessingObject::UnlockForProcess();
}

void CSysFxApo::APOProcess(UINT32 nIn, APO_CONNECTION_PROPERTY** ppIn, UINT32 nOut, APO_CONNECTION_PROPERTY** ppOut) {
  ASSERT_REALTIME();
  if (nIn < 1 || ppIn == nullptr || ppIn[0] == nullptr) return;
  // A count beyond what the connections were locked for would run past the buffers: the chain,
  // the hosted objects and the output see the input held to the locked maximum, on a copy of its
  // connection (the caller's stays as it came).
  APO_CONNECTION_PROPERTY held;
  APO_CONNECTION_PROPERTY* heldList[1] = {&held};
  if (ppIn[0]->u32ValidFrameCount > nMaxFrames) {
    held = *ppIn[0];
    held.u32ValidFrameCount = nMaxFrames;
    nIn = 1;
    ppIn = heldList;
  }
  APO_CONNECTION_PROPERTY* in = ppIn[0];
  APO_CONNECTION_PROPERTY* out = nOut >= 1 && ppOut != nullptr ? ppOut[0] : nullptr;
  // The output carries the input's count and flags before the chain, so stages that run in place
  // on the output connection see the count.
  const auto setOutput = [in, out] {
    if (out == nullptr) return;
    out->u32ValidFrameCount = in->u32ValidFrameCount;
    out->u32BufferFlags = in->u32BufferFlags;
  };
  switch (in->u32BufferFlags) {
    case BUFFER_VALID:
    case BUFFER_SILENT: {
      setOutput();
      const tProcessCall call{nIn, ppIn, out != nullptr ? nOut : 0, out != nullptr ? ppOut : nullptr, in->u32ValidFrameCount};
      if (in->u32BufferFlags == BUFFER_VALID) {
        ProcessValid(call);
      } else {
        ProcessSilent(call);
      }
      break;
    }
    default:
      return;
  }
  setOutput();
}

void CSysFxApo::CopyInputToOutput(const tProcessCall& call) const {
  if (call.nOut == 0) return;
  const UINT_PTR src = call.ppIn[0]->pBuffer;
  const UINT_PTR dst = call.ppOut[0]->pBuffer;
  if (src == dst || src == 0 || dst == 0) return;
  if (nInChannels == nOutChannels && nInBytes == nOutBytes) {
    std::memcpy(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src),
                static_cast<size_t>(call.nFrames) * nInChannels * nInBytes);
    return;
  }
  if (nInBytes != 4 || nOutBytes != 4) return;
  const auto* s = reinterpret_cast<const float*>(src);
  auto* d = reinterpret_cast<float*>(dst);
  for (UINT32 f = 0; f < call.nFrames; ++f) {
    for (UINT32 c = 0; c < nOutChannels; ++c) d[f * nOutChannels + c] = c < nInChannels ? s[f * nInChannels + c] : 0.0f;
  }
}

void CSysFxApo::FreeRtBufferSet(sysfx::tGraphicEqState* pState) { sysfx::GraphicEqRelease(pState); }

tSettingsContext CSysFxApo::SettingsContext() const {
  const UINT rate = fStreamRate >= 1.0f && fStreamRate <= 384000.0f ? static_cast<UINT>(fStreamRate) : 48000;
  return {pFxStore,         dwFormFactor.load(), dwChannelMask.load(), nDeviceChannels.load(), rate,
          nMaxFrames != 0 ? nMaxFrames : 480, dwEffectSupport.load()};
}

HRESULT CSysFxApo::OnPropertyValueChanged(LPCWSTR /*pwstrDeviceId*/, const PROPERTYKEY key) {
  ASSERT_NONREALTIME();
  // The device id is not compared: a followed key changing anywhere makes the object read its own store.
  CCriticalSectionLock guard(&m_SettingsLock);
  if (pFxStore == nullptr) return S_OK;
  return ReportedReadResult(ApplyChangedKey(key));
}
