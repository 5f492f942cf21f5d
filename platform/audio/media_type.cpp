/*
 * Wraps a WAVEFORMATEX, plain or extensible, in an IAudioMediaType object that keeps its own copy
 * of the format, at most the size of a WAVEFORMATEXTENSIBLE. CreateAudioMediaType checks the given
 * byte count against the header's cbSize before building the object.
 * CreateAudioMediaTypeFromUncompressedAudioFormat instead builds an extensible format from an
 * UNCOMPRESSEDAUDIOFORMAT and goes through that same path. GetUncompressedAudioFormat does the
 * central translation, and IsCompressedFormat and IsEqual both derive their answers from it.
 */
#include <cstring>
#include <new>

#include "platform/audio/apo.h"
#include "platform/com/com_object.h"

namespace {

// Speaker mask of a format that names none: the usual layout for its channel count.
DWORD DefaultChannelMask(UINT32 nChannels) {
  // Counts of 0, 3, 5, 7 and above 8 fall to 0, so the derived format carries no speaker positions
  // for them.
  switch (nChannels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    case 8: return 0x63F;
    default: return 0;
  }
}

class CAudioMediaType final : public CComSingleInterface<IAudioMediaType> {
 public:
  explicit CAudioMediaType(const WAVEFORMATEX* pFormat, UINT32 cb) : CComSingleInterface(IID_IAudioMediaType) {
    // Bytes past cb are not read, and anything beyond a WAVEFORMATEXTENSIBLE is dropped. The
    // fields that are not copied keep the zeros from format's initializer.
    std::memcpy(&format, pFormat, cb < sizeof format ? cb : sizeof format);
    // A size short of the full header may have copied only part of cbSize, so it is reset to 0,
    // meaning no extension follows.
    if (cb < sizeof(WAVEFORMATEX)) format.Format.cbSize = 0;
  }

  HRESULT IsCompressedFormat(BOOL* pfCompressed) override {
    if (pfCompressed == nullptr) return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT u;
    // A carrier has an uncompressed shape (its link's words) but holds compressed audio.
    *pfCompressed = FAILED(GetUncompressedAudioFormat(&u)) || IsIec61937Subtype(u.guidFormatType);
    return S_OK;
  }

  HRESULT IsEqual(IAudioMediaType* pOther, DWORD* pdwFlags) override {
    if (pOther == nullptr || pdwFlags == nullptr) return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT a, b;
    *pdwFlags = 0;
    // When either side has no uncompressed form, the flags stay 0 and the answer is S_FALSE.
    if (FAILED(GetUncompressedAudioFormat(&a)) || FAILED(pOther->GetUncompressedAudioFormat(&b))) return S_FALSE;
    if (a.guidFormatType == b.guidFormatType) *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
    if (std::memcmp(&a, &b, sizeof a) == 0) *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
    // S_OK needs both flags, i.e. the same subtype and identical fields throughout.
    return *pdwFlags == (AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA) ? S_OK : S_FALSE;
  }

  const WAVEFORMATEX* GetAudioFormat() override { return &format.Format; }

  HRESULT GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pOut) override {
    if (pOut == nullptr) return E_POINTER;
    const WAVEFORMATEX& f = format.Format;
    UNCOMPRESSEDAUDIOFORMAT u{};
    // The extensible fields are used only when cbSize covers the 22 extension bytes. An extensible
    // tag with a smaller cbSize is neither PCM nor float, so it ends in the unsupported branch.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
      u.guidFormatType = format.SubFormat;
      u.dwValidBitsPerSample = format.Samples.wValidBitsPerSample;
      u.dwChannelMask = format.dwChannelMask;
    } else if (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
      u.guidFormatType = f.wFormatTag == WAVE_FORMAT_PCM ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
      u.dwValidBitsPerSample = f.wBitsPerSample;
      u.dwChannelMask = DefaultChannelMask(f.nChannels);
    } else {
      return APOERR_FORMAT_NOT_SUPPORTED;  // compressed: no uncompressed form
    }
    // The IEC 61937 carriers are described as their link's words (an extensible format only).
    if (u.guidFormatType != KSDATAFORMAT_SUBTYPE_PCM && u.guidFormatType != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT &&
        !IsIec61937Subtype(u.guidFormatType)) {
      return APOERR_FORMAT_NOT_SUPPORTED;
    }
    // Both branches take the channel count and rate from the base header. The container size
    // truncates: 24 bits gives 3 bytes, while 20 bits gives 2.
    u.dwSamplesPerFrame = f.nChannels;
    u.dwBytesPerSampleContainer = f.wBitsPerSample / 8u;
    u.fFramesPerSecond = static_cast<FLOAT>(f.nSamplesPerSec);
    *pOut = u;
    return S_OK;
  }

 private:
  WAVEFORMATEXTENSIBLE format{};
};

}  // namespace

HRESULT CreateAudioMediaType(const WAVEFORMATEX* pAudioFormat, UINT32 cbAudioFormatSize, IAudioMediaType** ppType) {
  if (pAudioFormat == nullptr || ppType == nullptr) return E_POINTER;
  *ppType = nullptr;
  if (cbAudioFormatSize < sizeof(WAVEFORMATEX) - sizeof(WORD)) return E_INVALIDARG;
  // cbSize is read only when cb reaches past the base header, that is, only when the caller has
  // supplied that field. A buffer longer than the header but shorter than header plus cbSize is
  // refused. A buffer exactly the header's size passes whatever cbSize says, because the copy
  // stops at cb.
  if (cbAudioFormatSize > sizeof(WAVEFORMATEX) && cbAudioFormatSize < sizeof(WAVEFORMATEX) + pAudioFormat->cbSize) {
    return E_INVALIDARG;
  }
  *ppType = new (std::nothrow) CAudioMediaType(pAudioFormat, cbAudioFormatSize);
  return *ppType != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The subtype is not checked here. A GUID other than PCM, float or an IEC 61937 carrier still
// makes an object, but its GetUncompressedAudioFormat fails and IsCompressedFormat reports TRUE.
HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* pU, IAudioMediaType** ppType) {
  if (pU == nullptr || ppType == nullptr) return E_POINTER;
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<WORD>(pU->dwSamplesPerFrame);
  // A fractional rate is truncated: 44100.9 becomes 44100.
  f.Format.nSamplesPerSec = static_cast<DWORD>(pU->fFramesPerSecond);
  f.Format.wBitsPerSample = static_cast<WORD>(pU->dwBytesPerSampleContainer * 8);
  f.Format.nBlockAlign = static_cast<WORD>(pU->dwSamplesPerFrame * pU->dwBytesPerSampleContainer);
  // Two channels of 2-byte samples give nBlockAlign 4, and at 48000 frames per second that is
  // 192000 bytes per second.
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * f.Format.nSamplesPerSec;
  // A cbSize of 22 sends the new object's GetUncompressedAudioFormat down the extensible branch,
  // so the same subtype, valid bits and mask come back out.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = static_cast<WORD>(pU->dwValidBitsPerSample);
  f.dwChannelMask = pU->dwChannelMask;
  f.SubFormat = pU->guidFormatType;
  return CreateAudioMediaType(&f.Format, sizeof f, ppType);
}
