// The driver kit's processing-object base class: the parts of the three processing-object
// interfaces every object shares (registration record, locking with its connection checks,
// format checks); the class adds Initialize, its format answers and APOProcess.
#pragma once

#include "platform/audio/apo.h"
#include "platform/base/critical_section.h"

// The real-time boundary, marked as the driver kit's samples mark it: a real-time entry point
// (APOProcess) begins with ASSERT_REALTIME(), a configuration or notification entry point with
// ASSERT_NONREALTIME(). A call on the wrong thread stops the process and names the call and the
// thread, as the simulated kernel stops on a wrong IRQL, so the test that makes it fails at once.
#define ASSERT_REALTIME() AssertApoThread(true, __PRETTY_FUNCTION__)
#define ASSERT_NONREALTIME() AssertApoThread(false, __PRETTY_FUNCTION__)
void AssertApoThread(bool bRealTime, const char* pszFunction);

class CBaseAudioProcessingObject : public IAudioProcessingObject,
                                   public IAudioProcessingObjectRT,
                                   public IAudioProcessingObjectConfiguration {
 public:
  explicit CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties);
  virtual ~CBaseAudioProcessingObject();

  // IAudioProcessingObject
  HRESULT Reset() override { return S_OK; }
  HRESULT GetLatency(HNSTIME* pTime) override;
  HRESULT GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) override;
  HRESULT Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  HRESULT IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                 IAudioMediaType** ppSupportedInputFormat) override;
  HRESULT IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                  IAudioMediaType** ppSupportedOutputFormat) override;
  HRESULT GetInputChannelCount(UINT32* pu32ChannelCount) override;

  // IAudioProcessingObjectRT
  UINT32 CalcInputFrames(UINT32 u32OutputFrameCount) override { return u32OutputFrameCount; }
  UINT32 CalcOutputFrames(UINT32 u32InputFrameCount) override { return u32InputFrameCount; }

  // IAudioProcessingObjectConfiguration
  HRESULT LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                         UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
  HRESULT UnlockForProcess() override;

  UINT32 GetSamplesPerFrame() const { return u32SamplesPerFrame; }
  UINT32 GetBytesPerSampleContainer() const { return u32BytesPerSampleContainer; }

 protected:
  // Called by the lock after its checks, with the base's critical section held.
  virtual HRESULT ValidateAndCacheConnectionInfo(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                                 UINT32 u32NumOutputConnections,
                                                 APO_CONNECTION_DESCRIPTOR** ppOutputConnections);
  // The base format check: corrects the format to 32-bit float in 4-byte containers, 1 to 4096
  // samples per frame and 10 to 384000 frames per second; *pbModified tells whether it changed it.
  virtual HRESULT ValidateDefaultAPOFormat(UNCOMPRESSEDAUDIOFORMAT& audioFormat, bool* pbModified);
  // The answer for one side: the base check decides; unchanged hands out the request (S_OK),
  // corrected hands out a new type (S_FALSE).
  HRESULT AnswerWithDefaultFormat(IAudioMediaType* pRequested, IAudioMediaType** ppSupported);

  bool m_bIsLocked = false;
  bool m_bIsInitialized = false;
  const APO_REG_PROPERTIES* m_pRegProperties;
  CRITICAL_SECTION m_CritSec;
  UINT32 u32SamplesPerFrame = 0;
  UINT32 u32BytesPerSampleContainer = 0;
  UINT32 u32ValidBitsPerSample = 0;
  UINT32 u32FramesPerSecond = 0;
};
