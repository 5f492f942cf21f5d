// The render pin's creation, format queries and write streams, including the malformed requests
// a client may send.
#include <algorithm>

#include "testing/headset_fixture.h"

namespace {

class KsTest : public HeadsetTest {
 protected:
  void SetUp() override {
    HeadsetTest::SetUp();
    headset = AddStartedHeadset();
  }

  // A pin property request; the status, and the answer's bytes in out.
  NTSTATUS Property(HANDLE pin, ULONG id, ULONG pinId, ULONG flags, std::vector<uint8_t>& out, ULONG cbInput = 0,
                    const KSDATARANGE_AUDIO* pRange = nullptr, DWORD* pReturned = nullptr) {
    std::vector<uint8_t> in(cbInput ? cbInput : sizeof(KSP_PIN));
    KSP_PIN request{};
    request.Property = {KSPROPSETID_Pin, id, flags};
    request.PinId = pinId;
    std::memcpy(in.data(), &request, std::min<size_t>(in.size(), sizeof request));
    if (pRange != nullptr && in.size() >= sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + sizeof *pRange) {
      KSMULTIPLE_ITEM item{sizeof(KSMULTIPLE_ITEM) + sizeof *pRange, 1};
      std::memcpy(in.data() + sizeof(KSP_PIN), &item, sizeof item);
      std::memcpy(in.data() + sizeof(KSP_PIN) + sizeof item, pRange, sizeof *pRange);
    }
    return Control(pin, IOCTL_KS_PROPERTY, in.data(), static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                   static_cast<DWORD>(out.size()), pReturned);
  }

  tSimDevice* headset = nullptr;
};

KSDATARANGE_AUDIO Range(ULONG maxChannels, ULONG minRate = 8000, ULONG maxRate = 96000) {
  KSDATARANGE_AUDIO r{};
  r.DataRange.FormatSize = sizeof r;
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  r.MaximumChannels = maxChannels;
  r.MinimumBitsPerSample = 16;
  r.MaximumBitsPerSample = 16;
  r.MinimumSampleFrequency = minRate;
  r.MaximumSampleFrequency = maxRate;
  return r;
}

TEST_F(KsTest, SixChannelPinIsOpenedAsStereoBelow) {
  auto name = PinName(0, PinFormat(6));
  HANDLE pin;
  ASSERT_EQ(SimOpenDeviceFile(headset, name.data(), static_cast<ULONG>(name.size()), KernelMode, &pin), STATUS_SUCCESS);
  handles.push_back(pin);
  tSimLowerRecord record = SimLowerRecord(headset);
  WAVEFORMATEXTENSIBLE below = WaveOfFormatRecord(record.pinFormat.data());
  EXPECT_EQ(below.Format.nChannels, 2);
  EXPECT_EQ(below.Format.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(below.Format.nBlockAlign, 4);
  EXPECT_EQ(below.dwChannelMask, 3u);
  EXPECT_EQ(below.Format.nSamplesPerSec, 48000u);
  // 1024 six-channel frames come back as 1024 stereo frames.
  std::vector<int16_t> samples(6 * 1024, 100);
  ULONG used = 0;
  EXPECT_EQ(Write(pin, samples, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, 4096u);
  EXPECT_EQ(SimLowerRecord(headset).written.size(), 4096u);
}

// The pin creation fails for formats the filter cannot process, and the device below never sees it.
TEST_F(KsTest, UnsupportedFormatsFailTheCreation) {
  struct {
    WORD channels;
    DWORD rate;
    WORD bits;
  } cases[] = {{6, 44100, 16}, {2, 48000, 24}, {1, 48000, 16}, {8, 48000, 16}};
  for (const auto& c : cases) {
    HANDLE pin;
    EXPECT_EQ(OpenPin(headset, 0, PinFormat(c.channels, c.rate, c.bits), KernelMode, &pin), STATUS_INVALID_PARAMETER);
  }
  auto floatFormat = PinFormat(2);
  floatFormat.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  HANDLE pin;
  EXPECT_EQ(OpenPin(headset, 0, floatFormat, KernelMode, &pin), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SimLowerRecord(headset).nPinCreates, 0u);
  // Another pin is none of the filter's business.
  ASSERT_EQ(OpenPin(headset, 1, PinFormat(6, 44100, 24), KernelMode, &pin), STATUS_SUCCESS);
  EXPECT_EQ(WaveOfFormatRecord(SimLowerRecord(headset).pinFormat.data()).Format.nChannels, 6);
}

TEST_F(KsTest, VideoPinPassesUntouched) {
  auto format = PinFormat(6);
  format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, format, KernelMode, &pin), STATUS_SUCCESS);
  EXPECT_EQ(WaveOfFormatRecord(SimLowerRecord(headset).pinFormat.data()).Format.nChannels, 6);
}

// A plain WAVEFORMATEX pin name: the rewrite stays inside its 18 bytes and puts them back after.
TEST_F(KsTest, PlainWaveFormatIsRewrittenInPlace) {
  auto ext = PinFormat(4);
  std::vector<uint8_t> format(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX));
  ext.DataFormat.FormatSize = static_cast<ULONG>(format.size());
  ext.WaveFormatExt.Format.wFormatTag = WAVE_FORMAT_PCM;
  ext.WaveFormatExt.Format.cbSize = 0;
  std::memcpy(format.data(), &ext, format.size());
  KSPIN_CONNECT connect{};
  auto name = SimPinCreateName(connect, reinterpret_cast<const KSDATAFORMAT*>(format.data()));
  HANDLE pin;
  ASSERT_EQ(OpenName(headset, name, KernelMode, &pin), STATUS_SUCCESS);
  tSimLowerRecord record = SimLowerRecord(headset);
  ASSERT_EQ(record.pinFormat.size(), format.size());
  WAVEFORMATEX below;
  std::memcpy(&below, record.pinFormat.data() + sizeof(KSDATAFORMAT), sizeof below);
  EXPECT_EQ(below.nChannels, 2);
  EXPECT_EQ(below.nBlockAlign, 4);
}

TEST_F(KsTest, PendingLowerCreateRunsTheCompletionStep) {
  tSimLowerOptions options;
  options.bPendCreate = true;
  SimLowerSetOptions(headset, options);
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  std::vector<int16_t> samples(6 * 512, 5);
  ULONG used = 0;
  EXPECT_EQ(Write(pin, samples, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, 2048u);
  Close(pin);
  options.createStatus = STATUS_INSUFFICIENT_RESOURCES;
  SimLowerSetOptions(headset, options);
  EXPECT_EQ(OpenPin(headset, 0, PinFormat(2), KernelMode, &pin), STATUS_INSUFFICIENT_RESOURCES);
}

// Every header of a request is processed, whatever extension it carries after its 56 bytes; one
// claiming more data than its buffer holds fails the whole request, and nothing goes down.
TEST_F(KsTest, EveryHeaderOfARequestIsProcessed) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), UserMode, &pin), STATUS_SUCCESS);
  std::vector<int16_t> a(6 * 480, 7), b(6 * 480, 9), c(6 * 480, 11);
  int16_t* buffers[3] = {a.data(), b.data(), c.data()};
  const ULONG sizes[3] = {56, 72, 64};  // the second and third with extensions
  std::vector<uint8_t> request(56 + 72 + 64);
  auto header = [&](int i) { return reinterpret_cast<KSSTREAM_HEADER*>(request.data() + (i == 0 ? 0 : i == 1 ? 56 : 128)); };
  for (int i = 0; i < 3; ++i) {
    header(i)->Size = sizes[i];
    header(i)->Data = buffers[i];
    header(i)->FrameExtent = 6 * 480 * 2;
    header(i)->DataUsed = header(i)->FrameExtent;
    SimMapUserMemory(buffers[i], header(i)->FrameExtent, true);
  }
  EXPECT_EQ(Control(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, request.data(), static_cast<DWORD>(request.size())),
            STATUS_SUCCESS);
  EXPECT_EQ(SimLowerRecord(headset).written.size(), 3u * 1920u);
  SimLowerClearWritten(headset);
  header(2)->DataUsed = header(2)->FrameExtent + 12;
  EXPECT_EQ(Control(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, request.data(), static_cast<DWORD>(request.size())),
            STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(SimLowerRecord(headset).nWriteRequests, 1u);
  for (auto* p : buffers) SimUnmapUserMemory(p);
}

// Stream headers from a user-mode sender that fail their probe are passed down unprocessed, and
// the device below refuses them.
TEST_F(KsTest, MalformedStreamHeaders) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(2), UserMode, &pin), STATUS_SUCCESS);
  std::vector<int16_t> data(2 * 480, 3);
  std::vector<int16_t> unmapped(2 * 480, 3);
  struct {
    const char* what;
    ULONG size;
    void* data;
    ULONG extent;
    ULONG cbHeaders;
    NTSTATUS expected;
  } cases[] = {
      {"short header", 48, data.data(), 1920, sizeof(KSSTREAM_HEADER), STATUS_INVALID_BUFFER_SIZE},
      {"header size beyond the buffer", 112, data.data(), 1920, sizeof(KSSTREAM_HEADER), STATUS_INVALID_BUFFER_SIZE},
      {"partial header", sizeof(KSSTREAM_HEADER), data.data(), 1920, 40, STATUS_INVALID_BUFFER_SIZE},
      {"data not the caller's", sizeof(KSSTREAM_HEADER), unmapped.data(), 1920, sizeof(KSSTREAM_HEADER),
       STATUS_ACCESS_VIOLATION},
      {"extent beyond the data", sizeof(KSSTREAM_HEADER), data.data(), 1920 * 4, sizeof(KSSTREAM_HEADER),
       STATUS_ACCESS_VIOLATION},
      {"no data", sizeof(KSSTREAM_HEADER), nullptr, 1920, sizeof(KSSTREAM_HEADER), STATUS_ACCESS_VIOLATION},
  };
  SimMapUserMemory(data.data(), data.size() * 2, true);
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer(std::max<ULONG>(c.cbHeaders, sizeof(KSSTREAM_HEADER)));
    KSSTREAM_HEADER header{};
    header.Size = c.size;
    header.Data = c.data;
    header.FrameExtent = c.extent;
    header.DataUsed = 1920;
    std::memcpy(buffer.data(), &header, sizeof header);
    EXPECT_EQ(Control(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, buffer.data(), c.cbHeaders), c.expected) << c.what;
  }
  SimUnmapUserMemory(data.data());
  EXPECT_EQ(data[0], 3);  // nothing was processed
}

TEST_F(KsTest, DataRanges) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(2), UserMode, &pin), STATUS_SUCCESS);
  for (ULONG id : {ULONG(KSPROPERTY_PIN_DATARANGES), ULONG(KSPROPERTY_PIN_CONSTRAINEDDATARANGES)}) {
    std::vector<uint8_t> out(96);
    DWORD returned = 0;
    ASSERT_EQ(Property(pin, id, 0, KSPROPERTY_TYPE_GET, out, 0, nullptr, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 96u);
    KSMULTIPLE_ITEM item;
    KSDATARANGE_AUDIO range;
    std::memcpy(&item, out.data(), sizeof item);
    std::memcpy(&range, out.data() + sizeof item, sizeof range);
    EXPECT_EQ(item.Size, 96u);
    EXPECT_EQ(item.Count, 1u);
    EXPECT_EQ(range.DataRange.FormatSize, 88u);
    EXPECT_EQ(range.DataRange.Flags, 0u);
    EXPECT_EQ(range.DataRange.SampleSize, 0u);
    EXPECT_EQ(range.DataRange.Reserved, 0u);
    EXPECT_EQ(range.DataRange.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
    EXPECT_EQ(range.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(range.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    EXPECT_EQ(range.MaximumChannels, 6u);
    EXPECT_EQ(range.MinimumBitsPerSample, 16u);
    EXPECT_EQ(range.MaximumBitsPerSample, 16u);
    EXPECT_EQ(range.MinimumSampleFrequency, 48000u);
    EXPECT_EQ(range.MaximumSampleFrequency, 48000u);
    EXPECT_EQ(std::count(out.begin() + 92, out.end(), 0), 4);  // the four bytes after the range's fields
    std::vector<uint8_t> none;
    EXPECT_EQ(Property(pin, id, 0, KSPROPERTY_TYPE_GET, none, 0, nullptr, &returned), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(returned, 96u);
    std::vector<uint8_t> small(95);
    EXPECT_EQ(Property(pin, id, 0, KSPROPERTY_TYPE_GET, small), STATUS_BUFFER_TOO_SMALL);
  }
  // Another pin's ranges come from the device below.
  std::vector<uint8_t> out(96);
  EXPECT_EQ(Property(pin, KSPROPERTY_PIN_DATARANGES, 1, KSPROPERTY_TYPE_GET, out), STATUS_NOT_FOUND);
  EXPECT_EQ(SimLowerRecord(headset).nPropertyRequests, 1u);
}

TEST_F(KsTest, DataIntersection) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(2), KernelMode, &pin), STATUS_SUCCESS);
  struct {
    ULONG maxChannels;
    ULONG minRate, maxRate;
    NTSTATUS expected;
    WORD channels;
    DWORD mask;
  } cases[] = {
      {8, 8000, 96000, STATUS_SUCCESS, 6, 0x3F}, {5, 8000, 96000, STATUS_SUCCESS, 4, 0x33},
      {2, 48000, 48000, STATUS_SUCCESS, 2, 0x3}, {1, 8000, 96000, STATUS_NO_MATCH, 0, 0},
      {6, 44100, 44100, STATUS_NO_MATCH, 0, 0},
  };
  for (const auto& c : cases) {
    KSDATARANGE_AUDIO range = Range(c.maxChannels, c.minRate, c.maxRate);
    std::vector<uint8_t> out(104);
    DWORD returned = 0;
    ASSERT_EQ(Property(pin, KSPROPERTY_PIN_DATAINTERSECTION, 0, KSPROPERTY_TYPE_GET, out, 128, &range, &returned),
              c.expected);
    if (c.expected != STATUS_SUCCESS) continue;
    EXPECT_EQ(returned, 104u);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE answer;
    std::memcpy(&answer, out.data(), sizeof answer);
    EXPECT_EQ(answer.DataFormat.FormatSize, 104u);
    EXPECT_EQ(answer.DataFormat.SampleSize, 2u * c.channels);
    EXPECT_EQ(answer.WaveFormatExt.Format.nChannels, c.channels);
    EXPECT_EQ(answer.WaveFormatExt.Format.nAvgBytesPerSec, 2u * c.channels * 48000u);
    EXPECT_EQ(answer.WaveFormatExt.dwChannelMask, c.mask);
    EXPECT_EQ(answer.WaveFormatExt.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  }
  KSDATARANGE_AUDIO range = Range(6);
  std::vector<uint8_t> none;
  EXPECT_EQ(Property(pin, KSPROPERTY_PIN_DATAINTERSECTION, 0, KSPROPERTY_TYPE_GET, none, 128, &range),
            STATUS_BUFFER_OVERFLOW);
  range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;  // not ours to answer
  std::vector<uint8_t> out(104);
  EXPECT_EQ(Property(pin, KSPROPERTY_PIN_DATAINTERSECTION, 0, KSPROPERTY_TYPE_GET, out, 128, &range), STATUS_NOT_FOUND);
}

// What is not a plain GET of the pin set, or is too short to be one, goes to the device below.
TEST_F(KsTest, RequestsThatPassDown) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(2), KernelMode, &pin), STATUS_SUCCESS);
  KSDATARANGE_AUDIO range = Range(6);
  std::vector<uint8_t> out(104);
  EXPECT_EQ(Property(pin, KSPROPERTY_PIN_DATAINTERSECTION, 0, KSPROPERTY_TYPE_GET, out, 100, &range), STATUS_NOT_FOUND);
  EXPECT_EQ(Property(pin, KSPROPERTY_PIN_DATARANGES, 0, KSPROPERTY_TYPE_GET | 0x100, out), STATUS_NOT_FOUND);
  EXPECT_EQ(Property(pin, KSPROPERTY_PIN_DATARANGES, 0, KSPROPERTY_TYPE_SET, out), STATUS_NOT_FOUND);
  EXPECT_EQ(Property(pin, KSPROPERTY_PIN_DATARANGES, 0, KSPROPERTY_TYPE_GET, out, 20), STATUS_NOT_FOUND);
  EXPECT_EQ(Property(pin, 1, 0, KSPROPERTY_TYPE_GET, out), STATUS_NOT_FOUND);
  EXPECT_EQ(SimLowerRecord(headset).nPropertyRequests, 5u);
  EXPECT_EQ(Property(pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, 3, KSPROPERTY_TYPE_GET, out), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(SimLowerRecord(headset).nPropertyRequests, 5u);
}

// A user-mode sender's property is probed (here: misaligned) before anything is read from it,
// and a request shorter than a property goes down unread.
TEST_F(KsTest, UserPropertyBuffersAreProbed) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(2), UserMode, &pin), STATUS_SUCCESS);
  KSP_PIN request{};
  request.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET};
  std::vector<uint8_t> out(96);
  std::vector<uint8_t> shifted(sizeof request + 1);
  std::memcpy(shifted.data() + 1, &request, sizeof request);
  EXPECT_EQ(Control(pin, IOCTL_KS_PROPERTY, shifted.data() + 1, sizeof request, out.data(), 96),
            STATUS_DATATYPE_MISALIGNMENT);
  EXPECT_EQ(Control(pin, IOCTL_KS_PROPERTY, shifted.data(), sizeof(KSPROPERTY) - 1, out.data(), 96), STATUS_NOT_FOUND);
  EXPECT_EQ(SimLowerRecord(headset).nPropertyRequests, 1u);
}

}  // namespace

namespace {

// Pin-create names of every malformed shape: each create gets a clear status, and nothing is read
// or written outside the name (the sanitizers watch).
TEST_F(KsTest, MalformedPinNames) {
  const auto good = PinName(0, PinFormat(6));
  const ULONG formatAt = 78 + sizeof(KSPIN_CONNECT);
  auto withFormatSize = [&](ULONG formatSize, size_t nameSize) {
    std::vector<uint8_t> name(good.begin(), good.begin() + std::min(nameSize, good.size()));
    name.resize(nameSize);
    if (nameSize >= formatAt + 4) std::memcpy(name.data() + formatAt, &formatSize, 4);
    return name;
  };
  auto withWave = [&](WORD tag, WORD cbSize, ULONG formatSize) {
    auto name = withFormatSize(formatSize, formatAt + formatSize);
    std::memcpy(name.data() + formatAt + 64, &tag, 2);
    std::memcpy(name.data() + formatAt + 64 + 16, &cbSize, 2);
    return name;
  };
  std::vector<uint8_t> badPrefix = good;
  badPrefix[2] ^= 1;
  struct {
    const char* what;
    std::vector<uint8_t> name;
    NTSTATUS expected;
  } cases[] = {
      {"a few bytes", std::vector<uint8_t>(good.begin(), good.begin() + 10), STATUS_INVALID_PARAMETER},
      {"not a pin name", badPrefix, STATUS_INVALID_PARAMETER},
      {"connect record cut short", withFormatSize(104, 148), STATUS_INVALID_PARAMETER},
      {"format header cut short", withFormatSize(104, formatAt + 40), STATUS_INVALID_PARAMETER},
      {"format longer than the name", withFormatSize(104, formatAt + 64), STATUS_INVALID_PARAMETER},
      {"format size huge", withFormatSize(0xFFFFFFFF, good.size()), STATUS_INVALID_PARAMETER},
      {"format size zero", withFormatSize(0, good.size()), STATUS_INVALID_PARAMETER},
      {"no wave format", withFormatSize(64, formatAt + 64), STATUS_INVALID_PARAMETER},
      {"wave format cut short", withFormatSize(74, formatAt + 74), STATUS_INVALID_PARAMETER},
      {"extension beyond the format", withWave(WAVE_FORMAT_EXTENSIBLE, 22, 82), STATUS_INVALID_PARAMETER},
      {"extensible without its extension", withWave(WAVE_FORMAT_EXTENSIBLE, 0, 82), STATUS_INVALID_PARAMETER},
      {"plain wave format in a long record", withWave(WAVE_FORMAT_PCM, 0, 104), STATUS_SUCCESS},
      {"trailing bytes after the format", [&] {
         auto n = good;
         n.resize(n.size() + 33, 0x5A);
         return n;
       }(), STATUS_SUCCESS},
  };
  for (auto& c : cases) {
    HANDLE pin;
    NTSTATUS status = OpenName(headset, c.name, UserMode, &pin);
    EXPECT_EQ(status, c.expected) << c.what;
    if (NT_SUCCESS(status)) Close(pin);
  }
  // A plain wave format in a longer record: rewritten to stereo, and the bytes after its 18 are
  // not taken for a channel mask.
  auto plain = withWave(WAVE_FORMAT_PCM, 0, 104);
  HANDLE pin;
  ASSERT_EQ(OpenName(headset, plain, UserMode, &pin), STATUS_SUCCESS);
  tSimLowerRecord record = SimLowerRecord(headset);
  ASSERT_EQ(record.pinFormat.size(), 104u);
  EXPECT_EQ(WaveOfFormatRecord(record.pinFormat.data()).Format.nChannels, 2);
  EXPECT_TRUE(std::equal(record.pinFormat.begin() + 82, record.pinFormat.end(), plain.begin() + formatAt + 82));
}

}  // namespace

namespace {

// The stream path allocates nothing and takes no lock: the pool and mutex counters do not move
// while the pin streams (a kernel-mode sender's requests need no captured copies).
TEST_F(KsTest, StreamPathAllocatesAndLocksNothing) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  std::vector<int16_t> samples(6 * 480);
  ASSERT_EQ(Write(pin, samples), STATUS_SUCCESS);
  const uint64_t allocations = SimPoolCounts(0).nAllocations;
  const uint64_t locks = SimFastMutexAcquisitions();
  for (int request = 0; request < 200; ++request) {
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7 + request) % 3000);
    ASSERT_EQ(Write(pin, samples), STATUS_SUCCESS);
  }
  EXPECT_EQ(SimPoolCounts(0).nAllocations, allocations);
  EXPECT_EQ(SimFastMutexAcquisitions(), locks);
}

}  // namespace

namespace {

// Data not aligned to its 16-bit samples cannot be processed; the request fails rather than go
// down unprocessed.
TEST_F(KsTest, MisalignedDataFailsTheRequest) {
  HANDLE pin;
  ASSERT_EQ(OpenPin(headset, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  std::vector<uint8_t> buffer(6 * 2 * 480 + 1, 0x11);
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.Data = buffer.data() + 1;
  header.FrameExtent = header.DataUsed = 6 * 2 * 480;
  EXPECT_EQ(Control(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header), STATUS_DATATYPE_MISALIGNMENT);
  EXPECT_EQ(SimLowerRecord(headset).nWriteRequests, 0u);
}

// A pin opened below as stereo receives stereo from every write: processed on the headset in any
// plug-and-play state, from a user-mode sender (whose buffers the driver reaches only through
// their locked views), and folded to stereo on a device that is not the headset.
TEST_F(KsTest, EveryWriteOnARewrittenPinIsStereo) {
  tSimDevice* other = AddStartedHeadset(u"USB\\Vid_1b7e&Pid_2708");
  struct {
    const char* what;
    tSimDevice* device;
    KPROCESSOR_MODE mode;
    UCHAR pnpRequest;  // sent after the pin opened, 0 for none
  } cases[] = {
      {"headset", headset, KernelMode, 0},
      {"user-mode sender", headset, UserMode, 0},
      {"stop pending", headset, KernelMode, IRP_MN_QUERY_STOP_DEVICE},
      {"remove pending", headset, KernelMode, IRP_MN_QUERY_REMOVE_DEVICE},
      {"surprise removed", headset, KernelMode, IRP_MN_SURPRISE_REMOVAL},
      {"not the headset", other, KernelMode, 0},
      {"not the headset, user-mode sender", other, UserMode, 0},
  };
  std::vector<uint8_t> processed, downmixed;
  for (const auto& c : cases) {
    HANDLE pin;
    ASSERT_EQ(OpenPin(c.device, 0, PinFormat(6), c.mode, &pin), STATUS_SUCCESS) << c.what;
    if (c.pnpRequest != 0) {
      EXPECT_EQ(SimPnpRequest(c.device, c.pnpRequest), STATUS_SUCCESS) << c.what;
    }
    SimLowerClearWritten(c.device);
    std::vector<int16_t> samples(6 * 1024);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 97) % 16000 - 8000);
    EXPECT_EQ(Write(pin, samples), STATUS_SUCCESS) << c.what;
    const std::vector<uint8_t> below = SimLowerRecord(c.device).written;
    EXPECT_EQ(below.size(), 4096u) << c.what;
    // Every case of a device plays what its kernel-mode case plays.
    std::vector<uint8_t>& expected = c.device == headset ? processed : downmixed;
    if (expected.empty()) expected = below;
    EXPECT_EQ(below, expected) << c.what;
    Close(pin);
    if (c.pnpRequest == IRP_MN_QUERY_STOP_DEVICE) SimPnpRequest(c.device, IRP_MN_CANCEL_STOP_DEVICE);
    if (c.pnpRequest == IRP_MN_QUERY_REMOVE_DEVICE) SimPnpRequest(c.device, IRP_MN_CANCEL_REMOVE_DEVICE);
  }
  EXPECT_NE(processed, downmixed);
}

// The fold of a device that is not the headset, without delay: a left-only stream stays on the
// left (at the fold's -6 dB), a centre-only one lands on both sides alike (3 dB lower still).
TEST_F(KsTest, AnUnprocessedDeviceGetsTheDownmix) {
  tSimDevice* other = AddStartedHeadset(u"USB\\Vid_1b7e&Pid_2708");
  HANDLE pin;
  ASSERT_EQ(OpenPin(other, 0, PinFormat(6), KernelMode, &pin), STATUS_SUCCESS);
  for (int channel : {0, 2}) {
    SimLowerClearWritten(other);
    std::vector<int16_t> samples(6 * 480, 0);
    for (size_t i = channel; i < samples.size(); i += 6) samples[i] = 10000;
    ASSERT_EQ(Write(pin, samples), STATUS_SUCCESS);
    std::vector<uint8_t> bytes = SimLowerRecord(other).written;
    ASSERT_EQ(bytes.size(), 480u * 4u);
    std::vector<int16_t> out(480 * 2);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    for (size_t f = 0; f < 480; ++f) {
      ASSERT_NEAR(out[2 * f], channel == 0 ? 5012 : 3548, 2) << channel;
      ASSERT_EQ(out[2 * f + 1], channel == 0 ? 0 : out[2 * f]);
    }
  }
}

}  // namespace
