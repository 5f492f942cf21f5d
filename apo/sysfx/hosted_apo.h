// Hosted processing objects: further objects a Sorvik object creates by class id and drives from
// inside its own calls, with the host's initialisation record.
#pragma once

#include <atomic>

#include "platform/audio/apo.h"

struct tHostedApo {
  IAudioProcessingObject* pApo = nullptr;
  IAudioProcessingObjectRT* pApoRT = nullptr;
  IAudioProcessingObjectConfiguration* pApoConfig = nullptr;
};

void ReleaseHostedApo(tHostedApo* pHosted);
// Creates the object, takes its real-time and configuration interfaces and initialises it with
// the host's own record; anything failing leaves the record empty.
void CreateHostedApo(tHostedApo* pHosted, REFCLSID clsid, UINT32 cbInit, BYTE* pInit);

// One hosted object of a host, with what the host knows of it beyond its interfaces.
struct tHostedSlot {
  const CLSID* pclsid = nullptr;
  tHostedApo apo;
  int bSelected = 0;              // the selecting condition held at Initialize
  bool bLocked = false;           // locked by the host and not unlocked since
  // Given up while the host was locked: released at the next unlock. A format question sets it on the
  // configuration thread while the real-time thread tests it.
  std::atomic<bool> bReleasePending{false};
  int iExclusiveGroup = 0;        // of the slots sharing a non-zero group only the first that locks is locked

  // Run on the real-time thread only when created, locked and not given up.
  bool Usable() const { return bSelected && bLocked && apo.pApoRT != nullptr &&
                               !bReleasePending.load(std::memory_order_relaxed); }
};

// Real-time: the object's APOProcess with the host's connections, or in place on the output
// connection (passed as input and output). Nothing happens for an object that is not there.
void RunHosted(const tHostedSlot& slot, UINT32 nIn, APO_CONNECTION_PROPERTY** ppIn, UINT32 nOut,
               APO_CONNECTION_PROPERTY** ppOut);
void RunHostedInPlace(const tHostedSlot& slot, APO_CONNECTION_PROPERTY* pOutput);
