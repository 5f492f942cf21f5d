// The audio processing object interfaces of the Windows audio engine and their records.
#pragma once

#include <mmdeviceapi.h>
#include <mmreg.h>

typedef LONGLONG HNSTIME;  // 100-nanosecond units
typedef uintptr_t UINT_PTR;
typedef uint32_t UINT32;

// The ten codes share the high word 0x887D and differ only in the low word, 0x1 through 0xA.
#define APOERR_ALREADY_INITIALIZED MakeHresult(0x887D0001u)
#define APOERR_NOT_INITIALIZED MakeHresult(0x887D0002u)
#define APOERR_FORMAT_NOT_SUPPORTED MakeHresult(0x887D0003u)
#define APOERR_INVALID_APO_CLSID MakeHresult(0x887D0004u)
#define APOERR_BUFFERS_OVERLAP MakeHresult(0x887D0005u)
#define APOERR_ALREADY_UNLOCKED MakeHresult(0x887D0006u)
#define APOERR_NUM_CONNECTIONS_INVALID MakeHresult(0x887D0007u)
#define APOERR_INVALID_OUTPUT_MAXFRAMECOUNT MakeHresult(0x887D0008u)
#define APOERR_INVALID_CONNECTION_FORMAT MakeHresult(0x887D0009u)
#define APOERR_APO_LOCKED MakeHresult(0x887D000Au)

// The uncompressed format of a connection.
struct UNCOMPRESSEDAUDIOFORMAT {
  GUID guidFormatType;
  // The number of channels; the base class's default format clamps it to 1..4096.
  UINT32 dwSamplesPerFrame;
  UINT32 dwBytesPerSampleContainer;
  UINT32 dwValidBitsPerSample;
  // A float, so a rate can be fractional or NaN; the base class handles both when it checks the
  // format.
  FLOAT fFramesPerSecond;
  DWORD dwChannelMask;
};

// The destructor is protected, so an object is never deleted through this pointer; its lifetime
// follows AddRef and Release.
struct IAudioMediaType : IUnknown {
  virtual HRESULT IsCompressedFormat(BOOL* pfCompressed) = 0;
  virtual HRESULT IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) = 0;
  // Unlike its neighbours it returns a pointer, with no status to check.
  virtual const WAVEFORMATEX* GetAudioFormat() = 0;
  virtual HRESULT GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) = 0;

 protected:
  ~IAudioMediaType() = default;
};

#define AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES 0x2
#define AUDIOMEDIATYPE_EQUAL_FORMAT_DATA 0x4
#define AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA 0x8

// Media types from a wave format (copied) or from an uncompressed format (made extensible).
HRESULT CreateAudioMediaType(const WAVEFORMATEX* pAudioFormat, UINT32 cbAudioFormatSize, IAudioMediaType** ppIAudioMediaType);
HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat,
                                                        IAudioMediaType** ppIAudioMediaType);

enum APO_CONNECTION_BUFFER_TYPE : int32_t {
  APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0,
  APO_CONNECTION_BUFFER_TYPE_EXTERNAL = 1,
  APO_CONNECTION_BUFFER_TYPE_DEPENDANT = 2,
};

// A descriptor whose signature differs is rejected by the base class's LockForProcess with
// E_INVALIDARG.
constexpr UINT32 APO_CONNECTION_DESCRIPTOR_SIGNATURE = 0x53444341;  // "ACDS"
constexpr UINT32 APO_CONNECTION_PROPERTY_SIGNATURE = 0x53504341;    // "ACPS"

// pBuffer holds the address as an integer so extents can be computed: pBuffer plus
// u32MaxFrameCount times the bytes per frame gives the end tested for overlap.
struct APO_CONNECTION_DESCRIPTOR {
  APO_CONNECTION_BUFFER_TYPE Type;
  UINT_PTR pBuffer;
  UINT32 u32MaxFrameCount;
  IAudioMediaType* pFormat;
  UINT32 u32Signature;
};

enum APO_BUFFER_FLAGS : int32_t { BUFFER_INVALID = 0, BUFFER_VALID = 1, BUFFER_SILENT = 2 };

struct APO_CONNECTION_PROPERTY {
  UINT_PTR pBuffer;
  UINT32 u32ValidFrameCount;
  APO_BUFFER_FLAGS u32BufferFlags;
  UINT32 u32Signature;
};

// APO_FLAG_DEFAULT is 0x2 | 0x4 | 0x8, all three must-match bits without in-place processing.
enum APO_FLAG : int32_t {
  APO_FLAG_NONE = 0,
  APO_FLAG_INPLACE = 0x1,
  APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x2,
  APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x4,
  APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x8,
  APO_FLAG_DEFAULT = 0xE,
};

// iidAPOInterfaceList is declared with one entry; a record with more interfaces must be allocated
// with room for them, since GetRegistrationProperties copies u32NumAPOInterfaces ids from it.
struct APO_REG_PROPERTIES {
  CLSID clsid;
  APO_FLAG Flags;
  // Neither text need be terminated within its 256 characters; the registration code stops at the
  // array end.
  WCHAR szFriendlyName[256];
  WCHAR szCopyrightInfo[256];
  UINT32 u32MajorVersion;
  UINT32 u32MinorVersion;
  UINT32 u32MinInputConnections;
  UINT32 u32MaxInputConnections;
  UINT32 u32MinOutputConnections;
  UINT32 u32MaxOutputConnections;
  UINT32 u32MaxInstances;
  UINT32 u32NumAPOInterfaces;
  IID iidAPOInterfaceList[1];
};
typedef APO_REG_PROPERTIES* PAPO_REG_PROPERTIES;

struct APOInitBaseStruct {
  UINT32 cbSize;
  CLSID clsid;
};

// What the audio engine hands a system-effects object at Initialize.
struct APOInitSystemEffects {
  APOInitBaseStruct APOInit;
  IPropertyStore* pAPOEndpointProperties;
  IPropertyStore* pAPOSystemEffectsProperties;
  void* pReserved;
  IMMDeviceCollection* pDeviceCollection;
};
// Pins the 64-bit layout: the 20-byte base record padded to 24, then four 8-byte pointers.
static_assert(sizeof(APOInitSystemEffects) == 56);

struct IAudioProcessingObject : IUnknown {
  virtual HRESULT Reset() = 0;
  virtual HRESULT GetLatency(HNSTIME* pTime) = 0;
  // The copy is task memory the caller frees.
  virtual HRESULT GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) = 0;
  // The base class accepts either no data with size 0 or data with a nonzero size, and records
  // nothing.
  virtual HRESULT Initialize(UINT32 cbDataSize, BYTE* pbyData) = 0;
  // The base class answers with the requested type itself and S_OK, or with a corrected type and
  // S_FALSE.
  virtual HRESULT IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                         IAudioMediaType** ppSupportedInputFormat) = 0;
  virtual HRESULT IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                          IAudioMediaType** ppSupportedOutputFormat) = 0;
  virtual HRESULT GetInputChannelCount(UINT32* pu32ChannelCount) = 0;

 protected:
  ~IAudioProcessingObject() = default;
};

struct IAudioProcessingObjectRT : IUnknown {
  // Returns nothing, so processing has no status to report to the engine.
  virtual void APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                          UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) = 0;
  virtual UINT32 CalcInputFrames(UINT32 u32OutputFrameCount) = 0;
  virtual UINT32 CalcOutputFrames(UINT32 u32InputFrameCount) = 0;

 protected:
  ~IAudioProcessingObjectRT() = default;
};

struct IAudioProcessingObjectConfiguration : IUnknown {
  // The base class accepts this once until UnlockForProcess; a second lock fails with
  // APOERR_APO_LOCKED.
  virtual HRESULT LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                 UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) = 0;
  virtual HRESULT UnlockForProcess() = 0;

 protected:
  ~IAudioProcessingObjectConfiguration() = default;
};

// Declares no methods of its own; it only adds an interface id to query for.
struct IAudioSystemEffects : IUnknown {
 protected:
  ~IAudioSystemEffects() = default;
};

extern const IID IID_IAudioProcessingObject;               // {FD7F2B29-24D0-4B5C-B177-592C39F9CA10}
extern const IID IID_IAudioProcessingObjectRT;             // {9E1D6A6D-DDBC-4E95-A4C7-AD64BA37846C}
extern const IID IID_IAudioProcessingObjectConfiguration;  // {0E5ED805-ABA6-49C3-8F9A-2B8C889C4FA8}
extern const IID IID_IAudioSystemEffects;                  // {5FA00F27-ADD6-499A-8A9D-6B98521FA75B}
extern const IID IID_IAudioMediaType;                      // {4E997F73-B71F-4798-873B-ED7DFCF15B4D}

// The processing-object registration of the driver kit's base library: the record under
// "AudioEngine\AudioProcessingObjects\{clsid}" of HKEY_CLASSES_ROOT.
HRESULT RegisterAPO(const APO_REG_PROPERTIES* pProperties);
// Also succeeds when no record exists, so removing twice is not an error.
HRESULT UnregisterAPO(REFCLSID clsid);
