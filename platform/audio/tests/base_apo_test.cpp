// The processing-object base class: format checks, the lock's connection checks, the media types.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audio/base_apo.h"
#include "platform/audio/rt_allocator.h"
#include "platform/audio/sim.h"
#include "platform/com/com.h"

namespace {

// A registration record of one input and one output connection with the given flags.
APO_REG_PROPERTIES MakeRecord(int flags) {
  APO_REG_PROPERTIES r{};
  r.Flags = static_cast<APO_FLAG>(flags);
  r.u32MinInputConnections = r.u32MaxInputConnections = 1;
  r.u32MinOutputConnections = r.u32MaxOutputConnections = 1;
  r.u32NumAPOInterfaces = 1;
  return r;
}

class CTestApo final : public CBaseAudioProcessingObject {
 public:
  explicit CTestApo(const APO_REG_PROPERTIES* r) : CBaseAudioProcessingObject(r) {}
  // Reference counting is a no-op so the object can live on the stack and be destroyed by scope.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
  using CBaseAudioProcessingObject::ValidateDefaultAPOFormat;
};

// A connection over its own buffer, or over the given one.
struct tConnection {
  // Without a shared buffer the connection owns nChannels times nFrames floats; with one, its
  // vector stays empty and the descriptor points at the shared memory, which lets two connections
  // overlap.
  tConnection(UINT32 nChannels, UINT32 nRate, UINT32 nFrames, float* pShared = nullptr, WORD wBits = 32, bool bFloat = true)
      : buffer(pShared == nullptr ? nChannels * nFrames : 0) {
    WAVEFORMATEXTENSIBLE f = CSimAudioEngine::FloatFormat(nChannels, nRate);
    if (!bFloat) f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // The float format is made first, then its bit depth and subtype are overridden to build
    // integer or other-width connections.
    f.Format.wBitsPerSample = wBits;
    f.Samples.wValidBitsPerSample = wBits;
    CreateAudioMediaType(&f.Format, sizeof f, &pType);
    descriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
                  reinterpret_cast<UINT_PTR>(pShared != nullptr ? pShared : buffer.data()), nFrames, pType,
                  APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  }
  ~tConnection() { pType->Release(); }
  std::vector<float> buffer;
  IAudioMediaType* pType = nullptr;
  APO_CONNECTION_DESCRIPTOR descriptor;
  // LockForProcess takes an array of descriptor pointers; this member gives each connection a
  // one-element array.
  APO_CONNECTION_DESCRIPTOR* pDescriptor = &descriptor;
};

}  // namespace

TEST(BaseApo, DefaultFormatCheckCorrectsToFloat) {
  APO_REG_PROPERTIES record = MakeRecord(0);
  CTestApo apo(&record);
  const struct {
    UNCOMPRESSEDAUDIOFORMAT in;
    UINT32 channels, bytes, bits;
    float rate;
    bool modified;
  } cases[] = {
      {{KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 6, 4, 32, 48000.0f, 0x3F}, 6, 4, 32, 48000.0f, false},
      {{KSDATAFORMAT_SUBTYPE_PCM, 2, 2, 16, 44100.0f, 0x3}, 2, 4, 32, 44100.0f, true},
      {{KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0, 4, 32, 5.0f, 0}, 1, 4, 32, 10.0f, true},
      {{KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 5000, 4, 32, 400000.0f, 0}, 4096, 4, 32, 384000.0f, true},
      {{KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 24, NAN, 0x3}, 2, 4, 32, 10.0f, true},
  };
  for (const auto& c : cases) {
    UNCOMPRESSEDAUDIOFORMAT f = c.in;
    // Starts opposite to the expected value so the check must write the flag to pass.
    bool modified = !c.modified;
    ASSERT_EQ(apo.ValidateDefaultAPOFormat(f, &modified), S_OK);
    EXPECT_EQ(modified, c.modified);
    EXPECT_EQ(f.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(f.dwSamplesPerFrame, c.channels);
    EXPECT_EQ(f.dwBytesPerSampleContainer, c.bytes);
    EXPECT_EQ(f.dwValidBitsPerSample, c.bits);
    EXPECT_EQ(f.fFramesPerSecond, c.rate);
  }
}

// A 16-bit integer request is not accepted as is: the answer is S_FALSE with a float proposal
// keeping the channel count, and asking does not initialize the object.
TEST(BaseApo, IntegerRequestGetsAFloatProposalWithSFalse) {
  APO_REG_PROPERTIES record = MakeRecord(0);
  CTestApo apo(&record);
  tConnection pcm(2, 48000, 480, nullptr, 16, false);
  IAudioMediaType* answer = nullptr;
  EXPECT_EQ(apo.IsInputFormatSupported(nullptr, pcm.pType, &answer), S_FALSE);
  ASSERT_NE(answer, nullptr);
  UNCOMPRESSEDAUDIOFORMAT u;
  answer->GetUncompressedAudioFormat(&u);
  EXPECT_EQ(u.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  EXPECT_EQ(u.dwBytesPerSampleContainer, 4u);
  EXPECT_EQ(u.dwSamplesPerFrame, 2u);
  answer->Release();
  UINT32 channels = 0;
  EXPECT_EQ(apo.GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
}

TEST(BaseApo, LockChecksConnectionsAndCachesWhatTheFlagsDemand) {
  // The in-place record lets channel counts differ but demands matching rates and bit depths; the
  // default record demands matching channel counts.
  APO_REG_PROPERTIES inPlace = MakeRecord(APO_FLAG_INPLACE | APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH);
  APO_REG_PROPERTIES strict = MakeRecord(APO_FLAG_DEFAULT);
  std::vector<float> shared(6 * 480);
  // in6 has 6 channels and the outputs 2; out2Short has half the frames, out44 another rate, and
  // the two overlap connections share one buffer.
  tConnection in6(6, 48000, 480), out2(2, 48000, 480), out2Short(2, 48000, 240), out44(2, 44100, 480),
      outOverlap(2, 48000, 480, shared.data()), inOverlap(2, 48000, 480, shared.data()), out2b(2, 48000, 480),
      pcmOut(2, 48000, 480, nullptr, 16, false);
  tConnection unsigned_(2, 48000, 480);
  // A zero signature makes the descriptor invalid as an argument.
  unsigned_.descriptor.u32Signature = 0;
  const struct {
    const APO_REG_PROPERTIES* record;
    tConnection* in;
    tConnection* out;
    HRESULT expected;
  } cases[] = {
      {&inPlace, &in6, &out2, S_OK},
      {&inPlace, &in6, &out44, APOERR_FORMAT_NOT_SUPPORTED},  // rates must match
      {&inPlace, &in6, &out2Short, APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
      {&inPlace, &in6, &pcmOut, APOERR_FORMAT_NOT_SUPPORTED},
      {&inPlace, &in6, &unsigned_, E_INVALIDARG},
      {&strict, &in6, &out2, APOERR_FORMAT_NOT_SUPPORTED},  // channel counts must match
      {&strict, &inOverlap, &outOverlap, APOERR_BUFFERS_OVERLAP},
      {&strict, &inOverlap, &out2b, S_OK},
  };
  for (const auto& c : cases) {
    CTestApo apo(c.record);
    // Each case gets a fresh object so a lock from one case does not affect the next.
    EXPECT_EQ(apo.LockForProcess(1, &c.in->pDescriptor, 1, &c.out->pDescriptor), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(apo.LockForProcess(1, &c.in->pDescriptor, 1, &c.out->pDescriptor), APOERR_APO_LOCKED);
      // Under the strict record the cached channel count is the input's; under the in-place record
      // the test expects no count to be cached.
      EXPECT_EQ(apo.GetSamplesPerFrame(), c.record == &strict ? c.in->descriptor.pFormat->GetAudioFormat()->nChannels : 0u);
      EXPECT_EQ(apo.GetBytesPerSampleContainer(), 4u);
      EXPECT_EQ(apo.UnlockForProcess(), S_OK);
    }
    // Unlocking a second time, or after a failed lock, reports that the object is already
    // unlocked.
    EXPECT_EQ(apo.UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
  }
  CTestApo apo(&inPlace);
  // Zero inputs with a null array is a pointer error; two inputs against a record allowing one is
  // a count error.
  EXPECT_EQ(apo.LockForProcess(0, nullptr, 1, &out2.pDescriptor), E_POINTER);
  EXPECT_EQ(apo.LockForProcess(2, &in6.pDescriptor, 1, &out2.pDescriptor), APOERR_NUM_CONNECTIONS_INVALID);
}

TEST(RtAllocator, CountsAndFailsOnRequest) {
  tSimRtAllocatorCounts before = SimRtAllocatorCounts();
  void* a = nullptr;
  void* b = nullptr;
  // Set this way, the first allocation succeeds, the next one fails with a null result, and the
  // one after succeeds again.
  SimRtAllocatorFail(1, 1);
  EXPECT_EQ(AERT_Allocate(64, &a), S_OK);
  EXPECT_EQ(AERT_Allocate(64, &b), E_OUTOFMEMORY);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(AERT_Allocate(64, &b), S_OK);
  // Allocations from the real-time allocator are expected to be 16-byte aligned.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  AERT_Free(a);
  AERT_Free(b);
  tSimRtAllocatorCounts after = SimRtAllocatorCounts();
  // Only the two allocations that succeeded are counted; the failed one is not.
  EXPECT_EQ(after.nAllocations - before.nAllocations, 2u);
  EXPECT_EQ(after.nFrees - before.nFrees, 2u);
}

TEST(MediaType, Iec61937CarriersHaveTheirLinkShapeAndAreCompressed) {
  const struct {
    GUID subtype;
    bool bExtensible;
    HRESULT hrUncompressed;
    BOOL bCompressed;
  } cases[] = {
      {KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, true, S_OK, TRUE},
      {KSDATAFORMAT_SUBTYPE_IEC61937_DTS, true, S_OK, TRUE},
      {KSDATAFORMAT_SUBTYPE_PCM, true, S_OK, FALSE},
      // Another compressed subtype, or a carrier tag without the extensible form, has no shape.
      {{0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, true, APOERR_FORMAT_NOT_SUPPORTED, TRUE},
      {KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, false, APOERR_FORMAT_NOT_SUPPORTED, TRUE},
  };
  for (const auto& c : cases) {
    WAVEFORMATEXTENSIBLE f = CSimAudioEngine::FloatFormat(2, 48000);
    f.Format.wBitsPerSample = f.Samples.wValidBitsPerSample = 16;
    // The formats are 16-bit stereo, so a frame is 4 bytes and each sample container 2.
    f.Format.nBlockAlign = 4;
    f.SubFormat = c.subtype;
    if (!c.bExtensible) {
      // The non-extensible case replaces the tag and drops the extension, and the type is made
      // from the base structure only.
      f.Format.wFormatTag = 0x0092;
      f.Format.cbSize = 0;
    }
    IAudioMediaType* type = nullptr;
    ASSERT_EQ(CreateAudioMediaType(&f.Format, c.bExtensible ? sizeof f : sizeof f.Format, &type), S_OK);
    UNCOMPRESSEDAUDIOFORMAT u{};
    EXPECT_EQ(type->GetUncompressedAudioFormat(&u), c.hrUncompressed);
    if (c.hrUncompressed == S_OK) {
      EXPECT_EQ(u.guidFormatType, c.subtype);
      EXPECT_EQ(u.dwSamplesPerFrame, 2u);
      EXPECT_EQ(u.dwBytesPerSampleContainer, 2u);
      EXPECT_EQ(u.fFramesPerSecond, 48000.0f);
    }
    // Starts opposite to the expected answer so IsCompressedFormat must write it.
    BOOL compressed = !c.bCompressed;
    EXPECT_EQ(type->IsCompressedFormat(&compressed), S_OK);
    EXPECT_EQ(compressed, c.bCompressed);
    type->Release();
  }
}
