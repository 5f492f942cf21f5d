/*
 * Gives a processing object its configuration-side behaviour: a copy of its registration record,
 * format negotiation and connection locking. Format requests are answered by forcing 32-bit IEEE
 * float with a clamped channel count and rate, returning the same type when nothing changes.
 * LockForProcess, under m_CritSec, runs each connection descriptor through the object's own
 * IsInputFormatSupported or IsOutputFormatSupported and applies the registration's must-match
 * flags and overlap rules. It then caches the matched fields and only then sets m_bIsLocked, which
 * UnlockForProcess clears. AssertApoThread aborts the process when the calling thread's role does
 * not fit the entry point's kind.
 */
#include "platform/audio/base_apo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/thread_counts.h"
#include "platform/com/com.h"

void AssertApoThread(bool bRealTime, const char* pszFunction) {
  const eThreadRole role = ThreadRole();
  // Passes when the thread is real-time exactly when a real-time entry point is expected; anything
  // else prints the roles and aborts.
  if ((role == kThreadRealTime) == bRealTime) return;
  static const char* const kRoles[] = {"a thread of no audio-engine role", "the configuration thread",
                                       "the real-time thread", "the notification thread"};
  std::fprintf(stderr, "simulated audio engine: %s entry point %s called on %s\n",
               bRealTime ? "real-time" : "configuration", pszFunction, kRoles[role]);
  std::abort();
}

// Keeps the pointer, not a copy: the record must outlive the object, since
// GetRegistrationProperties and LockForProcess read it.
CBaseAudioProcessingObject::CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties)
    : m_pRegProperties(pRegProperties) {
  InitializeCriticalSection(&m_CritSec);
}

CBaseAudioProcessingObject::~CBaseAudioProcessingObject() { DeleteCriticalSection(&m_CritSec); }

HRESULT CBaseAudioProcessingObject::GetLatency(HNSTIME* pTime) {
  if (pTime == nullptr) return E_POINTER;
  *pTime = 0;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) {
  if (ppRegProps == nullptr) return E_POINTER;
  *ppRegProps = nullptr;
  // The record may carry more interface ids than the one its type declares.
  UINT32 nInterfaces = m_pRegProperties->u32NumAPOInterfaces > 0 ? m_pRegProperties->u32NumAPOInterfaces : 1;
  // A record with 3 interface ids gives sizeof(APO_REG_PROPERTIES) + 2 * sizeof(IID) bytes; a
  // count of 0 copies the bare record.
  size_t cb = sizeof(APO_REG_PROPERTIES) + (nInterfaces - 1) * sizeof(IID);
  auto* copy = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(cb));
  if (copy == nullptr) return E_OUTOFMEMORY;
  // Copies cb bytes, so the record given to the constructor must hold that many ids.
  std::memcpy(copy, m_pRegProperties, cb);
  *ppRegProps = copy;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  ASSERT_NONREALTIME();
  // Sets no state: m_bIsInitialized is not changed here.
  if (pbyData == nullptr && cbDataSize != 0) return E_INVALIDARG;
  if (pbyData != nullptr && cbDataSize == 0) return E_POINTER;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::GetInputChannelCount(UINT32* pu32ChannelCount) {
  ASSERT_NONREALTIME();
  if (pu32ChannelCount == nullptr) return E_POINTER;
  // u32SamplesPerFrame is filled by LockForProcess, and is 0 unless the registration requires
  // matching channel counts.
  if (!m_bIsInitialized) return APOERR_NOT_INITIALIZED;
  *pu32ChannelCount = u32SamplesPerFrame;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::ValidateDefaultAPOFormat(UNCOMPRESSEDAUDIOFORMAT& f, bool* pbModified) {
  if (pbModified == nullptr) return E_POINTER;
  bool changed = false;
  // A 44100 Hz 16-bit stereo request comes back as float with 4-byte containers and 32 valid bits,
  // channels and rate kept, and *pbModified true.
  if (f.guidFormatType != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
    f.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    changed = true;
  }
  if (f.dwSamplesPerFrame < 1 || f.dwSamplesPerFrame > 4096) {
    // 0 channels becomes 1 and 5000 becomes 4096.
    f.dwSamplesPerFrame = f.dwSamplesPerFrame < 1 ? 1 : 4096;
    changed = true;
  }
  if (f.dwBytesPerSampleContainer != 4) {
    f.dwBytesPerSampleContainer = 4;
    changed = true;
  }
  if (f.dwValidBitsPerSample != 32) {
    f.dwValidBitsPerSample = 32;
    changed = true;
  }
  // Not below 10 (a NaN rate counts as below), not above 384000.
  if (!(f.fFramesPerSecond >= 10.0f)) {
    f.fFramesPerSecond = 10.0f;
    changed = true;
  } else if (f.fFramesPerSecond > 384000.0f) {
    f.fFramesPerSecond = 384000.0f;
    changed = true;
  }
  *pbModified = changed;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::AnswerWithDefaultFormat(IAudioMediaType* pRequested, IAudioMediaType** ppSupported) {
  UNCOMPRESSEDAUDIOFORMAT format;
  HRESULT hr = pRequested->GetUncompressedAudioFormat(&format);
  if (FAILED(hr)) return hr;
  bool modified = false;
  hr = ValidateDefaultAPOFormat(format, &modified);
  if (FAILED(hr)) return hr;
  // The caller gets a reference either way: the requested type with S_OK, or a new type with
  // S_FALSE when anything was corrected.
  if (!modified) {
    pRequested->AddRef();
    *ppSupported = pRequested;
    return S_OK;
  }
  hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&format, ppSupported);
  return FAILED(hr) ? hr : S_FALSE;
}

// The opposite format is ignored; each side is judged alone.
HRESULT CBaseAudioProcessingObject::IsInputFormatSupported(IAudioMediaType* /*pOpposite*/, IAudioMediaType* pRequested,
                                                           IAudioMediaType** ppSupported) {
  ASSERT_NONREALTIME();
  if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
  *ppSupported = nullptr;
  return AnswerWithDefaultFormat(pRequested, ppSupported);
}

HRESULT CBaseAudioProcessingObject::IsOutputFormatSupported(IAudioMediaType* /*pOpposite*/, IAudioMediaType* pRequested,
                                                            IAudioMediaType** ppSupported) {
  ASSERT_NONREALTIME();
  if (pRequested == nullptr || ppSupported == nullptr) return E_POINTER;
  *ppSupported = nullptr;
  return AnswerWithDefaultFormat(pRequested, ppSupported);
}

// Runs after every check in LockForProcess; a failure here leaves the object unlocked.
HRESULT CBaseAudioProcessingObject::ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32,
                                                                   APO_CONNECTION_DESCRIPTOR**) {
  return S_OK;
}

namespace {

// A connection's format as the class itself answers for it with no opposite format: it must take
// the format as it is.
HRESULT CheckConnection(CBaseAudioProcessingObject* pApo, const APO_CONNECTION_DESCRIPTOR* pConnection, bool bInput,
                        UNCOMPRESSEDAUDIOFORMAT* pFormat) {
  if (pConnection == nullptr) return E_POINTER;
  if (pConnection->u32Signature != APO_CONNECTION_DESCRIPTOR_SIGNATURE) return E_INVALIDARG;
  if (pConnection->pFormat == nullptr) return APOERR_FORMAT_NOT_SUPPORTED;
  IAudioMediaType* supported = nullptr;
  HRESULT hr = bInput ? pApo->IsInputFormatSupported(nullptr, pConnection->pFormat, &supported)
                      : pApo->IsOutputFormatSupported(nullptr, pConnection->pFormat, &supported);
  if (supported != nullptr) supported->Release();
  // Only S_OK counts: S_FALSE, meaning the format needed correcting, is turned into
  // APOERR_FORMAT_NOT_SUPPORTED.
  if (hr != S_OK) return APOERR_FORMAT_NOT_SUPPORTED;
  // Each call overwrites *pFormat, so with several connections LockForProcess keeps the last
  // input's and last output's format.
  return pConnection->pFormat->GetUncompressedAudioFormat(pFormat);
}

bool Overlap(const APO_CONNECTION_DESCRIPTOR* a, UINT32 cbFrameA, const APO_CONNECTION_DESCRIPTOR* b, UINT32 cbFrameB) {
  UINT_PTR aEnd = a->pBuffer + static_cast<UINT_PTR>(a->u32MaxFrameCount) * cbFrameA;
  UINT_PTR bEnd = b->pBuffer + static_cast<UINT_PTR>(b->u32MaxFrameCount) * cbFrameB;
  // Half-open ranges: a buffer at 1000 with 10 frames of 8 bytes ends at 1080, so one starting at
  // 1080 does not overlap it.
  return a->pBuffer < bEnd && b->pBuffer < aEnd;
}

}  // namespace

HRESULT CBaseAudioProcessingObject::LockForProcess(UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                                                   APO_CONNECTION_DESCRIPTOR** ppOut) {
  ASSERT_NONREALTIME();
  CCriticalSectionLock guard(&m_CritSec);
  // Checked before the arguments, so a locked object reports APOERR_APO_LOCKED even for null
  // arrays.
  if (m_bIsLocked) return APOERR_APO_LOCKED;
  if (ppIn == nullptr || ppOut == nullptr) return E_POINTER;
  const APO_REG_PROPERTIES& reg = *m_pRegProperties;
  if (nIn < reg.u32MinInputConnections || nIn > reg.u32MaxInputConnections || nOut < reg.u32MinOutputConnections ||
      nOut > reg.u32MaxOutputConnections) {
    return APOERR_NUM_CONNECTIONS_INVALID;
  }
  UNCOMPRESSEDAUDIOFORMAT in{}, out{};
  for (UINT32 i = 0; i < nIn; ++i) {
    HRESULT hr = CheckConnection(this, ppIn[i], true, &in);
    if (FAILED(hr)) return hr;
  }
  for (UINT32 i = 0; i < nOut; ++i) {
    HRESULT hr = CheckConnection(this, ppOut[i], false, &out);
    if (FAILED(hr)) return hr;
  }
  const int flags = reg.Flags;
  // The matching and overlap checks apply only when both sides have connections.
  if (nIn > 0 && nOut > 0) {
    if ((flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) && in.dwSamplesPerFrame != out.dwSamplesPerFrame) {
      return APOERR_FORMAT_NOT_SUPPORTED;
    }
    if ((flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) && in.fFramesPerSecond != out.fFramesPerSecond) {
      return APOERR_FORMAT_NOT_SUPPORTED;
    }
    if ((flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) &&
        (in.dwBytesPerSampleContainer != out.dwBytesPerSampleContainer || in.dwValidBitsPerSample != out.dwValidBitsPerSample)) {
      return APOERR_FORMAT_NOT_SUPPORTED;
    }
    // Only the first output's and first input's maximum frame counts are compared.
    if ((flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) && ppOut[0]->u32MaxFrameCount < ppIn[0]->u32MaxFrameCount) {
      return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
    }
    if (!(flags & APO_FLAG_INPLACE)) {
      // Frame sizes come from the last input and last output format and are applied to every pair.
      UINT32 cbIn = in.dwSamplesPerFrame * in.dwBytesPerSampleContainer;
      UINT32 cbOut = out.dwSamplesPerFrame * out.dwBytesPerSampleContainer;
      for (UINT32 i = 0; i < nIn; ++i) {
        for (UINT32 o = 0; o < nOut; ++o) {
          if (Overlap(ppIn[i], cbIn, ppOut[o], cbOut)) return APOERR_BUFFERS_OVERLAP;
        }
      }
    }
  }
  // Fields whose match flag is absent cache 0.
  u32SamplesPerFrame = (flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) ? in.dwSamplesPerFrame : 0;
  u32BytesPerSampleContainer = (flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) ? in.dwBytesPerSampleContainer : 0;
  u32ValidBitsPerSample = (flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) ? in.dwValidBitsPerSample : 0;
  // The rate is truncated: 44100.5 caches 44100.
  u32FramesPerSecond = (flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) ? static_cast<UINT32>(in.fFramesPerSecond) : 0;
  HRESULT hr = ValidateAndCacheConnectionInfo(nIn, ppIn, nOut, ppOut);
  if (FAILED(hr)) return hr;
  // Set only after every check and the hook succeed, so a failed lock can be retried.
  m_bIsLocked = true;
  return S_OK;
}

HRESULT CBaseAudioProcessingObject::UnlockForProcess() {
  ASSERT_NONREALTIME();
  CCriticalSectionLock guard(&m_CritSec);
  // Unlocking twice gives APOERR_ALREADY_UNLOCKED rather than succeeding.
  if (!m_bIsLocked) return APOERR_ALREADY_UNLOCKED;
  m_bIsLocked = false;
  return S_OK;
}
