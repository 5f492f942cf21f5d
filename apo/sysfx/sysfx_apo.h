// The frame every Sorvik processing object shares: the Initialize contract, format answers on the
// base class's check, locking with the hosted objects around the base lock, the buffer-flag rules
// of APOProcess, and the endpoint-notification hookup through which setting changes arrive.
//
// Threads: the audio engine's configuration thread (Initialize, format questions, lock, unlock),
// its real-time thread (APOProcess) and the notification thread (OnPropertyValueChanged). The
// settings lock serialises the first and the last; the real-time thread never takes it: what it
// reads of the settings is atomic words, and hosted objects change only while the object is not
// locked.
#pragma once

#include <atomic>

#include "apo/common/endpoint_fx_apo.h"
#include "apo/sysfx/dsp/float_eq.h"
#include "apo/sysfx/hosted_apo.h"
#include "apo/sysfx/object_settings.h"
#include "apo/sysfx/settings_exchange.h"

// Copies a fixed list of slots into the caller's array (at most nMax).
template <size_t N>
size_t FillSlots(tHostedSlot** ppSlots, size_t nMax, tHostedSlot* const (&list)[N]) {
  size_t n = N < nMax ? N : nMax;
  for (size_t i = 0; i < n; ++i) ppSlots[i] = list[i];
  return n;
}

class CSysFxApo : public CEndpointFxApo {
 public:
  CSysFxApo(const APO_REG_PROPERTIES* pRegProperties, const IID& customIid);
  ~CSysFxApo() override;
  void* FindInterface(REFIID riid);
  // Unregisters the notification client while the object is still whole (a callback in flight
  // ends before anything is freed, and none follows), then releases the hosted objects.
  void FinalRelease();

  // IAudioProcessingObject
  HRESULT Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  HRESULT IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                 IAudioMediaType** ppSupportedInputFormat) override;
  // IAudioProcessingObjectRT
  void APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                  UINT32 u32NumOutputConnections, APO_CONNECTION_PROPERTY** ppOutputConnections) override;
  // IAudioProcessingObjectConfiguration
  HRESULT LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                         UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
  HRESULT UnlockForProcess() override;
  // IMMNotificationClient
  HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

  // What the tests and the harness ask of a live object.
  DWORD EffectSupportFlags() const { return dwEffectSupport.load(); }

 protected:
  // The buffers of one APOProcess call, as the class's chain sees them.
  struct tProcessCall {
    UINT32 nIn;
    APO_CONNECTION_PROPERTY** ppIn;
    UINT32 nOut;
    APO_CONNECTION_PROPERTY** ppOut;
    UINT32 nFrames;  // the input's, held to what both connections were locked for
  };

  // --- what each class adds ---
  // The capability query; the digital-output local object makes it before it takes the store.
  virtual void QueryCapabilities(const APOInitSystemEffects& init) = 0;
  virtual bool QueriesBeforeTakingStore() const { return false; }
  // Endpoint properties and setting keys; at the first Initialize only (bFirst), what is made once:
  // hosted objects, the debug dump's settings, libraries kept loaded.
  virtual void InitializeClass(const APOInitSystemEffects& init, UINT32 cbDataSize, BYTE* pbyData, bool bFirst) = 0;
  // Every hosted slot of the class, in its unlock order.
  virtual size_t HostedSlots(tHostedSlot** ppSlots, size_t nMax) = 0;
  // The slots to lock before and after the base lock, in order.
  virtual size_t HostedToLock(bool bAfterBase, tHostedSlot** ppSlots, size_t nMax) = 0;
  // A lock error of a hosted object after which the host still keeps it; the object is not locked by
  // that call, so it is neither run nor unlocked until a later lock of it holds.
  virtual bool ToleratesLockError(const tHostedSlot&, HRESULT) const { return false; }
  // The class's own set-up after the base lock; a failure undoes the lock.
  virtual HRESULT LockClass() { return S_OK; }
  // After the hosted objects are unlocked: the class lets go of what its lock made.
  virtual void UnlockClass() {}
  // The input format's alignment with the opposite one (after the base check).
  virtual void AlignInputFormat(UNCOMPRESSEDAUDIOFORMAT&, const UNCOMPRESSEDAUDIOFORMAT&) {}
  // The hosted objects' answer first, where the class asks them: S_OK or S_FALSE ends the question.
  virtual HRESULT AskHostedInputFormat(IAudioMediaType*, IAudioMediaType*, IAudioMediaType**) { return E_NOTIMPL; }
  // Real-time: the chain on a valid buffer (the frame sets the output's count and flags after it).
  virtual void ProcessValid(const tProcessCall& call) = 0;
  // Real-time: a silent buffer (the frame sets the output's count and flags after it).
  virtual void ProcessSilent(const tProcessCall&) {}
  // Notification thread, settings lock held: reads the key again where the class follows it;
  // the result of the last read made, S_OK when none.
  virtual HRESULT ApplyChangedKey(const PROPERTYKEY&) { return S_OK; }

  // --- helpers for the classes ---
  // The effects store's value of a key as VT_UI4; the read's result (a wrong type: kStoreWrongType).
  HRESULT ReadFxDword(const PROPERTYKEY& key, DWORD* pValue);
  // Records the selecting condition; a selected object is created, in the order of these calls, once
  // Initialize has let go of the settings lock (its own Initialize registers with the notification
  // hub, which may be delivering to this object at that moment).
  void CreateHosted(tHostedSlot* pSlot, bool bSelected, UINT32 cbDataSize, BYTE* pbyData);
  // Gives a hosted object up from a configuration call: at once (unlocked first when locked), or at
  // the next unlock when the real-time thread may be inside it.
  void GiveUpHosted(tHostedSlot* pSlot);
  // Asks one hosted object about an input format; null when it is not there.
  static HRESULT AskHosted(const tHostedSlot& slot, IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                           IAudioMediaType** ppSupported);
  // Every hosted object released; each class's destructor calls it too, as its slots go with it.
  void ReleaseAllHosted();
  // The graphic equaliser's real-time buffers back to the allocator, their pointers cleared;
  // a state never made or already freed is left as it is.
  static void FreeRtBufferSet(sysfx::tGraphicEqState* pState);
  // The input copied to the output, channel by channel (missing ones silent), unless they are one buffer.
  void CopyInputToOutput(const tProcessCall& call) const;

  // What the settings decoders need of the endpoint and the stream now.
  tSettingsContext SettingsContext() const;

  // Words the real-time thread tests. A second Initialize may come while the stream runs: each is
  // worked out aside and stored whole, once, so the stream sees the old value or the new one.
  std::atomic<DWORD> dwEffectSupport{0};
  // The endpoint's properties, where the class reads them at Initialize.
  std::atomic<DWORD> dwFormFactor{0};
  std::atomic<DWORD> dwChannelMask{3};
  std::atomic<UINT> nDeviceChannels{2};
  CRITICAL_SECTION m_SettingsLock;
  // The connections of the last lock.
  UINT32 nInChannels = 0, nOutChannels = 0, nInBytes = 4, nOutBytes = 4, nMaxFrames = 0;
  float fStreamRate = 48000.0f;

 private:
  HRESULT LockHostedList(bool bAfterBase, UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut,
                         APO_CONNECTION_DESCRIPTOR** ppOut, tHostedSlot** ppLocked, size_t* pnLocked, size_t nMax);
  void UnlockHosted(tHostedSlot* pSlot);
  void ReleasePendingHosted();

  const IID& iidCustom;
  bool bInitializedOnce = false;
  tHostedSlot* apToCreate[8] = {};
  size_t nToCreate = 0;
};
