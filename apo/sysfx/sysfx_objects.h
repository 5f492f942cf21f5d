// Sorvik's six processing objects on their shared frame: what each reads at Initialize, which
// objects it hosts and how its chain runs them. Their signal chains of their own come on top.
#pragma once

#include <atomic>

#include "apo/sysfx/capture_chain.h"
#include "apo/sysfx/chain_stage.h"
#include "apo/sysfx/debug_dump.h"
#include "apo/sysfx/digital_out_chain.h"
#include "apo/sysfx/dsp/float_eq.h"
#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"
#include "apo/sysfx/dsp/module_chain/module_chain.h"
#include "apo/sysfx/render_global_chain.h"
#include "apo/sysfx/render_local_chain.h"
#include "apo/sysfx/sysfx_apo.h"
#include "apo/sysfx/sysfx_ids.h"

extern const APO_REG_PROPERTIES g_ZarvoSysFxGFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxLFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxRecLFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxDOutGFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxDOutLFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxDMICLFXRegProperties;

// The render endpoint's global effects: on the device-format stream after the mix, with the PCM
// debug dump of what it sends. Its chain is in render_global_chain.cpp, the speaker-equaliser table of the driver's class key in
// driver_caps.cpp.
class CZarvoSysFxGFX : public CSysFxApo {
 public:
  CZarvoSysFxGFX();
  ~CZarvoSysFxGFX() override;

  // The class key's "GlobalSettings\DriverCaps" path (into a buffer of 1024 characters) of the
  // first present audio interface whose device path begins with the prefix, compared without
  // regard to case; 0 when none matches or its driver key cannot be read.
  static int FindDriverCapsKey(const WCHAR* pszDevicePathPrefix, WCHAR* pszKey);
  // One channel's table from the key's values ("EQ_L_..." or "EQ_R_..."); missing values read 0.
  static void ReadEqTable(const WCHAR* pszKey, sysfx::tSpeakerEqTable* pTable, int bLeft);

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  HRESULT LockClass() override;
  void AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tRenderGfxSettings& LiveSettings() const { return settings.Live(); }
  const CPcmDump& PcmDump() const { return pcmDump; }

 private:
  // Configuration and notification side of the chain (settings lock held).
  void InitializeChain(const APOInitSystemEffects& init, bool bFirst);
  HRESULT LockChain();
  HRESULT ChangeChain(const PROPERTYKEY& key, const tRenderGfxSettings& before, HRESULT hr);
  void EnsureDecoder(tRenderGfxSettings* s);
  HRESULT LoadBiquadKey(bool bOnChange);
  void SetChainRows();
  // Real-time side.
  void AdoptFilters();
  void UpmixStereoContent(const tRenderGfxSettings& s, float* x, UINT32 n);
  void ApplyMatrixUpmix(const sysfx::tMatrixDecoderConfig& config, float* x, UINT32 n, UINT32 channels, int32_t bSidePair);
  void RunDecoder(const sysfx::tMatrixDecoderConfig& config, float* x, UINT32 n, UINT32 channels, int32_t bSidePair);
  bool QueueUpmixInput(const float* x, UINT32 n, UINT32 nBlock);
  void DequeueUpmixOutput(float* x, UINT32 n);
  void ApplyUpmixDelays(const sysfx::tMatrixDecoderConfig& config, float* x, UINT32 n, UINT32 channels);
  void SilenceMissingSpeakers(float* x, UINT32 n, DWORD dwMask) const;

  tHostedSlot gfx1, gfx2;
  int bPlugged = 0;
  std::atomic<DWORD> dwSpeakerMask{3};
  CSettingsExchange<tRenderGfxSettings> settings;
  CSettingsExchange<tRenderGfxFilters> filters;
  // Made at Initialize or on a change; freed with the object. The decoder's pointer is published
  // to the real-time thread once it is whole.
  std::atomic<sysfx::tMatrixDecoder*> pDecoder{nullptr};
  CChainStage moduleChain;
  CPcmDump pcmDump;
  tRenderGfxChain chain;
};

// The render endpoint's local effects: on each application stream, with one hosted main pass
// (the headphone object of Fyndel among the candidates).
class CZarvoSysFxLFX : public CSysFxApo {
 public:
  CZarvoSysFxLFX();
  ~CZarvoSysFxLFX() override;

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  bool ToleratesLockError(const tHostedSlot& slot, HRESULT hr) const override;
  HRESULT AskHostedInputFormat(IAudioMediaType* pOpposite, IAudioMediaType* pRequested, IAudioMediaType** ppSupported) override;
  void AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) override;
  HRESULT LockClass() override;
  void UnlockClass() override;
  void ProcessValid(const tProcessCall& call) override;
  void ProcessSilent(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tRenderLfxSettings& LiveSettings() const { return settings.Live(); }

 private:
  // The chain (render_local_chain.cpp). Configuration and notification threads, settings lock held:
  HRESULT LockChain();
  void ApplyChainChange(const PROPERTYKEY& key);
  // The virtual-speaker path's decoder, queues and work areas for the locked stream.
  HRESULT MakeSpeakerPath();
  // The up-mixer's state and planes for the locked stream, set up for t. Without memory for them,
  // or for the speaker, the stage stays out whatever its key asks.
  void MakeUpmixer(const sysfx::tTyvornSetting& t);
  // The speaker made and initialised for the locked rate.
  void MakeVirtualSpeaker(const sysfx::tVirtualSpeakerSetting& v);
  // Real-time thread:
  void TakeChainChanges(const tRenderLfxSettings& s);
  const tHostedSlot* MainPassObject() const;
  void RunMainPass(const tProcessCall& call, const tRenderLfxSettings& s);
  void RunVirtualSpeaker(const float* pIn, float* pOut, UINT32 nChannels, UINT32 nFrames);
  void ApplyMatrixUpmix(const sysfx::tMatrixDecoderConfig& config, float* pSix, UINT32 nFrames);
  void WidenStereo(float* x, UINT32 nFrames, UINT32 nChannels);
  void ShiftPitch(float* x, UINT32 nFrames);
  // The reverb on the output, or on a copy of the input that the surround fill (bFill) then takes
  // its frames from; returns the fill's source.
  const float* RunReverb(const float* s, float* x, UINT32 nFrames, const sysfx::tSysFxEnvironment& e, bool bFill);
  void RunStereoUpmixer(float* x, UINT32 nFrames, UINT32 nChannels);
  void DeriveLfe(float* x, UINT32 nFrames);
  // Only for an output of 4, 6 or 8 channels.
  void FillSurroundFromStereo(float* x, const float* s, UINT32 nFrames);
  void RedirectBassToLfe(float* x, UINT32 nFrames, const tRenderLfxSettings& settings);
  void ApplyChannelGainsAndDelays(float* x, UINT32 nFrames, const tRenderLfxSettings& settings);

  // The main-pass candidates in their order, then the in-place ones.
  tHostedSlot dout, lfx3, kexa, lfx4, lfx2, lfx1;
  int bPlugged = 0;
  UINT nDeviceRate = 48000;
  std::atomic<DWORD> dwSpeakerMask{3};    // physical speakers AND channel mask
  std::atomic<DWORD> dwFullRangeMask{0};  // channels the bass redirection leaves whole
  CSettingsExchange<tRenderLfxSettings> settings;
  tRenderLocalChain chain;
};

// The capture endpoint's local effects: an optional hosted object or the fixed stereo filter, the
// power-of-two gain, a second hosted object and the graphic equaliser.
class CZarvoSysFxRecLFX : public CSysFxApo {
 public:
  CZarvoSysFxRecLFX();
  ~CZarvoSysFxRecLFX() override;

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  HRESULT LockClass() override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tCaptureSettings& LiveSettings() const { return settings.Live(); }

 private:
  // Settings lock held: designs the equaliser for the stream when it is enabled.
  void DesignEqualiser(const tEqParams& params);

  tHostedSlot capture1, capture2;
  CSettingsExchange<tCaptureSettings> settings;
  // Real-time thread: the fixed filter's states, kept across buffers and locks.
  float afFilterLeft[2] = {0.0f, 0.0f};
  float afFilterRight[2] = {0.0f, 0.0f};
  // The stream of the last lock (48000 Hz stereo before the first).
  float fRate = 48000.0f;
  UINT32 nChannels = 2;
  // Made under the settings lock; the real-time thread runs it only once bEqDesigned publishes it
  // whole, and it is made anew (for another channel count) only while nothing runs.
  sysfx::tGraphicEqState eq{};
  std::atomic<int32_t> bEqDesigned{0};
};

// The digital-microphone endpoint's local effects; Brantel stays loaded for its gain queries.
class CZarvoSysFxDMICLFX : public CSysFxApo {
 public:
  CZarvoSysFxDMICLFX();
  ~CZarvoSysFxDMICLFX() override;

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tMicSettings& LiveSettings() const { return settings.Live(); }

 private:
  typedef int (*PFN_GET_DIGITAL_MIC_GAIN)(int* piLeft, int* piRight, int* piBoost);
  // Real-time: the gain query when due, then the channel gains on the buffer.
  void ApplyDigitalMicGain(float* x, UINT32 nFrames);

  CSettingsExchange<tMicSettings> settings;
  tHostedSlot dmic, capture2;
  HMODULE hBrantel = nullptr;
  PFN_GET_DIGITAL_MIC_GAIN pfnGetGain = nullptr;
  // A changed gain-reduction setting asks the real-time thread to silence the gains and ask again
  // 100 buffers later; the thread takes the request, so it cannot be lost against its counter.
  std::atomic<int32_t> bRestartGainQuery{0};
  // Real-time thread only: the buffer counter (a query at 150, the first buffer included) and the
  // gains of the last answer.
  UINT32 nGainCounter = 150;
  tDigitalMicGains gains = {1.0f, 1.0f, 1.0f};
};

// The digital-output endpoint's global effects: float PCM in, the compressed-audio carrier out
// (AC-3 or the coherent-acoustics core in IEC 61937 bursts), or float PCM folded to stereo and
// through the module chain; the debug dumps of what it sends.
class CZarvoSysFxDOutGFX : public CSysFxApo {
 public:
  CZarvoSysFxDOutGFX();
  ~CZarvoSysFxDOutGFX() override;

  HRESULT Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  HRESULT IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                 IAudioMediaType** ppSupportedInputFormat) override;
  HRESULT IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                  IAudioMediaType** ppSupportedOutputFormat) override;
  HRESULT LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                         UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
  void APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                  UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) override;
  HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

 protected:
  HRESULT ValidateAndCacheConnectionInfo(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                         UINT32 u32NumOutputConnections,
                                         APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) override;
  size_t HostedSlots(tHostedSlot**, size_t) override { return 0; }
  size_t HostedToLock(bool, tHostedSlot**, size_t) override { return 0; }
  HRESULT LockClass() override;
  void AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tDigitalOutGfxSettings& LiveSettings() const { return settings.Live(); }
  // What the tests ask of a live object.
  const CDigitalOutCarrierPath& CarrierPath() const { return carrierPath; }
  const CPcmDump& PcmDump() const { return pcmDump; }

 private:
  // The matrix decoder, made when its key enables it and kept; the chain's rows from the settings.
  void ApplyDecoderAndRows(tDigitalOutGfxSettings* s);

  CSettingsExchange<tDigitalOutGfxSettings> settings;
  std::atomic<sysfx::tMatrixDecoder*> pDecoder{nullptr};
  eDigitalCarrier validatedCarrier = kCarrierNone;
  CDigitalOutCarrierPath carrierPath;
  CChainStage chain;
  CPcmDump pcmDump;
};

// The digital-output endpoint's local effects.
class CZarvoSysFxDOutLFX : public CSysFxApo {
 public:
  CZarvoSysFxDOutLFX();
  ~CZarvoSysFxDOutLFX() override { ReleaseAllHosted(); }

  HRESULT Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  HRESULT IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                 IAudioMediaType** ppSupportedInputFormat) override;
  HRESULT LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                         UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  bool QueriesBeforeTakingStore() const override { return true; }
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  HRESULT AskHostedInputFormat(IAudioMediaType* pOpposite, IAudioMediaType* pRequested, IAudioMediaType** ppSupported) override;
  void AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tDigitalOutLfxSettings& LiveSettings() const { return settings.Live(); }

 private:
  tHostedSlot dout;
  CSettingsExchange<tDigitalOutLfxSettings> settings;
};

// The channel layout rule of the local objects: the opposite's samples per frame, and its mask
// whenever the count differed or both masks are set and differ.
void TakeOppositeLayout(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite);
