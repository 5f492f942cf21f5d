// Kernel-streaming structures with their platform layouts, the pin property set, the stream
// control codes and the stream-header probe.
#pragma once

#include <mmreg.h>
#include <wdm.h>

#define IOCTL_KS_PROPERTY CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_WRITE_STREAM CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS)
static_assert(IOCTL_KS_PROPERTY == 0x2F0003 && IOCTL_KS_WRITE_STREAM == 0x2F8013);

// "{146F1A80-4791-11D0-A5D6-28DB04C10000}": the first characters of a pin-create name.
inline constexpr WCHAR KSSTRING_Pin[] = u"{146F1A80-4791-11D0-A5D6-28DB04C10000}";
inline constexpr ULONG KSSTRING_Pin_Bytes = 76;

inline constexpr GUID KSPROPSETID_Pin = {0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSDATAFORMAT_TYPE_AUDIO = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_TYPE_VIDEO = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

enum {
  KSPROPERTY_PIN_DATARANGES = 3,
  KSPROPERTY_PIN_DATAINTERSECTION = 4,
  KSPROPERTY_PIN_CONSTRAINEDDATARANGES = 13,
  KSPROPERTY_PIN_PROPOSEDATAFORMAT = 14,
};
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002

struct alignas(8) KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
typedef KSIDENTIFIER KSPROPERTY;
typedef KSIDENTIFIER KSPIN_INTERFACE;
typedef KSIDENTIFIER KSPIN_MEDIUM;

struct KSP_PIN {
  KSPROPERTY Property;
  ULONG PinId;
  ULONG Reserved;
};

struct KSMULTIPLE_ITEM {
  ULONG Size;
  ULONG Count;
};

struct KSPRIORITY {
  ULONG PriorityClass;
  ULONG PrioritySubClass;
};

struct KSPIN_CONNECT {
  KSPIN_INTERFACE Interface;
  KSPIN_MEDIUM Medium;
  ULONG PinId;
  HANDLE PinToHandle;
  KSPRIORITY Priority;
};

struct alignas(8) KSDATAFORMAT {
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
typedef KSDATAFORMAT KSDATARANGE;

struct KSDATARANGE_AUDIO {
  KSDATARANGE DataRange;
  ULONG MaximumChannels;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
};

struct KSDATAFORMAT_WAVEFORMATEXTENSIBLE {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEXTENSIBLE WaveFormatExt;
};

struct KSTIME {
  LONGLONG Time;
  ULONG Numerator;
  ULONG Denominator;
};

struct KSSTREAM_HEADER {
  ULONG Size;
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  LONGLONG Duration;
  ULONG FrameExtent;
  ULONG DataUsed;
  PVOID Data;
  ULONG OptionsFlags;
  ULONG Reserved;
};

static_assert(sizeof(KSIDENTIFIER) == 24 && sizeof(KSP_PIN) == 32 && sizeof(KSMULTIPLE_ITEM) == 8);
static_assert(sizeof(KSPIN_CONNECT) == 72 && offsetof(KSPIN_CONNECT, PinId) == 48);
static_assert(sizeof(KSDATAFORMAT) == 64 && offsetof(KSDATAFORMAT, MajorFormat) == 16);
static_assert(sizeof(KSDATARANGE_AUDIO) == 88);
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) == 104);
static_assert(sizeof(KSSTREAM_HEADER) == 56);

// Probe flags of KsProbeStreamIrp.
#define KSPROBE_STREAMREAD 0x00000000
#define KSPROBE_STREAMWRITE 0x00000001
#define KSPROBE_ALLOCATEMDL 0x00000010
#define KSPROBE_PROBEANDLOCK 0x00000020
#define KSPROBE_SYSTEMADDRESS 0x00000040
#define KSPROBE_MODIFY 0x00000200

// Makes the request's stream headers (in its output buffer) its system buffer. Each header must
// fit: at least a KSSTREAM_HEADER, its Size a multiple of 8 within the buffer, and equal to
// headerSize unless that is 0; the next header follows at Size. A user-mode sender's headers are
// probed and captured, a kernel-mode sender's used where they are.
// With KSPROBE_PROBEANDLOCK every header's data buffer (FrameExtent bytes) must exist, and a
// user-mode sender's must be its own (writable with KSPROBE_MODIFY); with KSPROBE_ALLOCATEMDL as
// well, the request's MdlAddress then chains one locked MDL per header with a FrameExtent, in
// header order. A user-mode sender's buffers are out of reach while the request is in the kernel
// (probe.cpp says how): the MDLs' system view is the only way to the data.
// Calling it again on a probed request adds what the new flags ask for.
NTSTATUS KsProbeStreamIrp(PIRP irp, ULONG probeFlags, ULONG headerSize);
