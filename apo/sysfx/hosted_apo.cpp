/*
 * Creates and drives one hosted processing object held as three interface pointers.
 * CreateHostedApo first releases any earlier object. It then creates the new one in process,
 * queries its real-time and configuration interfaces and initialises it. On any failure it
 * releases everything, so the record is empty. RunHosted and RunHostedInPlace call APOProcess only
 * when the slot's Usable test passes.
 */
#include "apo/sysfx/hosted_apo.h"

#include "platform/com/com.h"

void ReleaseHostedApo(tHostedApo* pHosted) {
  SafeRelease(&pHosted->pApoConfig);
  SafeRelease(&pHosted->pApoRT);
  SafeRelease(&pHosted->pApo);
}

void CreateHostedApo(tHostedApo* pHosted, REFCLSID clsid, UINT32 cbInit, BYTE* pInit) {
  ReleaseHostedApo(pHosted);
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                              reinterpret_cast<void**>(&pHosted->pApo)))) {
    // Cleared so the record stays empty whatever the failed call left there.
    pHosted->pApo = nullptr;
    return;
  }
  if (FAILED(pHosted->pApo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&pHosted->pApoRT))) ||
      FAILED(pHosted->pApo->QueryInterface(IID_IAudioProcessingObjectConfiguration,
                                           reinterpret_cast<void**>(&pHosted->pApoConfig))) ||
      FAILED(pHosted->pApo->Initialize(cbInit, pInit))) {
    // An object without both interfaces cannot be driven; one that refused the record is never called.
    ReleaseHostedApo(pHosted);
  }
}

void RunHosted(const tHostedSlot& slot, UINT32 nIn, APO_CONNECTION_PROPERTY** ppIn, UINT32 nOut,
               APO_CONNECTION_PROPERTY** ppOut) {
  if (!slot.Usable()) return;
  slot.apo.pApoRT->APOProcess(nIn, ppIn, nOut, ppOut);
}

void RunHostedInPlace(const tHostedSlot& slot, APO_CONNECTION_PROPERTY* pOutput) {
  if (!slot.Usable() || pOutput == nullptr) return;
  // The one-entry array serves as both the input list and the output list.
  APO_CONNECTION_PROPERTY* connections[1] = {pOutput};
  slot.apo.pApoRT->APOProcess(1, connections, 1, connections);
}
