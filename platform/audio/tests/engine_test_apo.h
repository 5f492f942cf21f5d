// A small processing object for the simulated engine's tests: one of its methods can be made to
// throw (as an object with a fault would), and its Initialize can run a step of the test on the
// configuration thread.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>

#include "platform/audio/base_apo.h"
#include "testing/apo_query_interface.h"

// Its reference count starts at 1 for the creator. Each overridden method first calls ThrowIf, so
// eThrowing picks at most one method that throws.
class CEngineTestApo final : public CBaseAudioProcessingObject {
 public:
  // kNone, the default, matches no method's ThrowIf, so nothing throws.
  enum eMethod {
    kNone,
    kQueryInterface,
    kInitialize,
    kIsInputFormatSupported,
    kIsOutputFormatSupported,
    kLockForProcess,
    kAPOProcess,
    kUnlockForProcess,
    kRelease
  };

  explicit CEngineTestApo(eMethod throwing = kNone) : CBaseAudioProcessingObject(Record()), eThrowing(throwing) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ThrowIf(kQueryInterface);
    return QueryApoInterface(this, riid, ppv);
  }
  ULONG AddRef() override { return ++nRefs; }
  ULONG Release() override {
    const ULONG n = --nRefs;
    if (n == 0) {
      // Throws only on the Release that drops the count to zero, before delete.
      ThrowIf(kRelease);
      delete this;
    }
    return n;
  }
  HRESULT Initialize(UINT32 cbDataSize, BYTE* pbyData) override {
    ThrowIf(kInitialize);
    // Runs the test's step before the base Initialize does its work.
    if (onInitialize) onInitialize();
    m_bIsInitialized = true;
    return CBaseAudioProcessingObject::Initialize(cbDataSize, pbyData);
  }
  HRESULT IsInputFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                 IAudioMediaType** ppSupported) override {
    ThrowIf(kIsInputFormatSupported);
    // Counted only after ThrowIf, so a call that throws is not counted.
    ++nObjectCalls;
    return CBaseAudioProcessingObject::IsInputFormatSupported(pOpposite, pRequested, ppSupported);
  }
  HRESULT IsOutputFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                  IAudioMediaType** ppSupported) override {
    ThrowIf(kIsOutputFormatSupported);
    ++nObjectCalls;
    return CBaseAudioProcessingObject::IsOutputFormatSupported(pOpposite, pRequested, ppSupported);
  }
  HRESULT LockForProcess(UINT32 nIn, APO_CONNECTION_DESCRIPTOR** ppIn, UINT32 nOut, APO_CONNECTION_DESCRIPTOR** ppOut) override {
    ThrowIf(kLockForProcess);
    ++nObjectCalls;
    return CBaseAudioProcessingObject::LockForProcess(nIn, ppIn, nOut, ppOut);
  }
  HRESULT UnlockForProcess() override {
    ThrowIf(kUnlockForProcess);
    return CBaseAudioProcessingObject::UnlockForProcess();
  }
  void APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY** ppOut) override {
    ThrowIf(kAPOProcess);
    // Marks the single output silent and writes no samples.
    ppOut[0]->u32BufferFlags = BUFFER_SILENT;
  }

  std::function<void()> onInitialize;
  std::atomic<int> nObjectCalls{0};  // format questions and locks that reached the object

 private:
  static const APO_REG_PROPERTIES* Record() {
    // Built once on first use and shared by every instance: exactly one input connection, one
    // output connection and one interface.
    static const APO_REG_PROPERTIES record = [] {
      APO_REG_PROPERTIES r{};
      r.Flags = APO_FLAG_DEFAULT;
      r.u32MinInputConnections = r.u32MaxInputConnections = 1;
      r.u32MinOutputConnections = r.u32MaxOutputConnections = 1;
      r.u32NumAPOInterfaces = 1;
      return r;
    }();
    return &record;
  }
  void ThrowIf(eMethod method) const {
    if (method == eThrowing) throw std::runtime_error("planted");
  }
  const eMethod eThrowing;
  std::atomic<ULONG> nRefs{1};
};
