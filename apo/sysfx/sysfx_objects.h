// Sorvik's six processing objects on their shared frame: what each reads at Initialize, which
// objects it hosts and how its chain runs them. Their signal chains of their own come on top.
#pragma once

#include <atomic>

#include "sysfx_apo.h"
#include "sysfx_ids.h"

extern const APO_REG_PROPERTIES g_ZarvoSysFxGFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxLFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxRecLFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxDOutGFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxDOutLFXRegProperties;
extern const APO_REG_PROPERTIES g_ZarvoSysFxDMICLFXRegProperties;

// The render endpoint's global effects: on the device-format stream after the mix.
class CZarvoSysFxGFX : public CSysFxApo {
 public:
  CZarvoSysFxGFX();
  ~CZarvoSysFxGFX() override { ReleaseAllHosted(); }

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  HRESULT LockClass() override;
  void AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tRenderGfxSettings& LiveSettings() const { return settings.Live(); }

 private:
  tHostedSlot gfx1, gfx2;
  int bPlugged = 0;
  CSettingsExchange<tRenderGfxSettings> settings;
};

// The render endpoint's local effects: on each application stream, with one hosted main pass
// (the headphone object of Fyndel among the candidates).
class CZarvoSysFxLFX : public CSysFxApo {
 public:
  CZarvoSysFxLFX();
  ~CZarvoSysFxLFX() override { ReleaseAllHosted(); }

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  bool ToleratesLockError(const tHostedSlot& slot, HRESULT hr) const override;
  HRESULT AskHostedInputFormat(IAudioMediaType* pOpposite, IAudioMediaType* pRequested, IAudioMediaType** ppSupported) override;
  void AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) override;
  HRESULT LockClass() override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tRenderLfxSettings& LiveSettings() const { return settings.Live(); }

 private:
  // The main-pass candidates in their order, then the in-place ones.
  tHostedSlot dout, lfx3, kexa, lfx4, lfx2, lfx1;
  int bPlugged = 0;
  UINT nDeviceRate = 48000;
  CSettingsExchange<tRenderLfxSettings> settings;
};

// The capture endpoint's local effects.
class CZarvoSysFxRecLFX : public CSysFxApo {
 public:
  CZarvoSysFxRecLFX();
  ~CZarvoSysFxRecLFX() override { ReleaseAllHosted(); }

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tCaptureSettings& LiveSettings() const { return settings.Live(); }

 private:
  tHostedSlot capture1, capture2;
  CSettingsExchange<tCaptureSettings> settings;
};

// The digital-microphone endpoint's local effects; Brantel stays loaded for its gain queries.
class CZarvoSysFxDMICLFX : public CSysFxApo {
 public:
  CZarvoSysFxDMICLFX();
  ~CZarvoSysFxDMICLFX() override;

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) override;
  size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) override;
  size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tMicSettings& LiveSettings() const { return settings.Live(); }

 private:
  typedef int (*PFN_GET_DIGITAL_MIC_GAIN)(int* piLeft, int* piRight, int* piBoost);
  CSettingsExchange<tMicSettings> settings;
  tHostedSlot dmic, capture2;
  HMODULE hBrantel = nullptr;
  PFN_GET_DIGITAL_MIC_GAIN pfnGetGain = nullptr;
  // A changed gain-reduction setting asks the real-time thread to restart its gain query.
  std::atomic<int32_t> bRestartGainQuery{0};
  // Real-time thread only: the buffer counter (a query at 150, the first buffer included), the
  // indices of the last answer, and the silence after a setting change.
  int nGainCounter = 150;
  int aiGainIndex[3] = {0, 0, 0};
  bool bGainValid = false;
  bool bMuted = false;
};

// The digital-output endpoint's global effects: float PCM in, the compressed-audio carrier out.
class CZarvoSysFxDOutGFX : public CSysFxApo {
 public:
  CZarvoSysFxDOutGFX();

  HRESULT IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                  IAudioMediaType** ppSupportedOutputFormat) override;

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) override;
  size_t HostedSlots(tHostedSlot**, size_t) override { return 0; }
  size_t HostedToLock(bool, tHostedSlot**, size_t) override { return 0; }
  void AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT& format, const UNCOMPRESSEDAUDIOFORMAT& opposite) override;
  void ProcessValid(const tProcessCall& call) override;
  HRESULT ApplyChangedKey(const PROPERTYKEY& key) override;

 public:
  const tDigitalOutGfxSettings& LiveSettings() const { return settings.Live(); }

 private:
  CSettingsExchange<tDigitalOutGfxSettings> settings;
};

// The digital-output endpoint's local effects.
class CZarvoSysFxDOutLFX : public CSysFxApo {
 public:
  CZarvoSysFxDOutLFX();
  ~CZarvoSysFxDOutLFX() override { ReleaseAllHosted(); }

 protected:
  void QueryCapabilities(const APOInitSystemEffects& init) override;
  bool QueriesBeforeTakingStore() const override { return true; }
  void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bCreateHosted) override;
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
