// Test doubles of what stands outside the system: a scriptable processing object that answers
// for any outside class id registered to it, and scriptable capability libraries in the place of
// Halvex and Brantel. Each lives in a module of its own; a test reaches its controls through the
// module's exports (LoadLibraryW of the same file gives the same module).
#pragma once

#include <thread>

#include "platform/audio/apo.h"

// How the object of one class id behaves; all HRESULTs S_OK by default.
struct tTestApoScript {
  HRESULT hrInitialize;
  HRESULT hrLock;
  HRESULT hrUnlock;
  HRESULT hrFormat;  // IsInputFormatSupported's answer (S_OK hands the request back)
  enum eOutput : int32_t { kAddMark, kWriteNothing, kWriteGarbage } output;
  float fMark;       // added to every output sample with kAddMark
};

// What the objects of one class id saw, since the last reset.
struct tTestApoCounts {
  int32_t nCreated;
  int32_t nDestroyed;
  int32_t nInitialize;
  int32_t nLock;
  int32_t nUnlock;
  int32_t nProcess;
  int32_t nFormat;
  int32_t nProcessedUnlocked;      // APOProcess while the object was not locked: must stay 0
  int32_t nCalledOnWrongThread;    // configuration calls on the processing thread or the reverse
};

typedef void (*PFN_TEST_APO_RESET)();
// Scripts a class id (and makes the module answer for it).
typedef void (*PFN_TEST_APO_SCRIPT)(const CLSID* pClsid, const tTestApoScript* pScript);
typedef void (*PFN_TEST_APO_COUNTS)(const CLSID* pClsid, tTestApoCounts* pCounts);
// The configuration calls of every object in order since the last take, "name:call" lines ("lfx1:Lock").
typedef size_t (*PFN_TEST_APO_LOG)(char* pText, size_t cbText);
// The lock protocol violations of every object since the last take ("lfx1: UnlockForProcess while
// unlocked x1" lines), kept across resets; the take clears them.
typedef size_t (*PFN_TEST_APO_VIOLATIONS)(char* pText, size_t cbText);
typedef void (*PFN_TEST_APO_NAME)(const CLSID* pClsid, const char* pszName);

// The capability libraries: what they answer and what they were asked.
struct tTestLibraryState {
  DWORD dwFlags;
  int32_t bPlugged;
  int32_t nSupportCalls;
  int32_t nPluggedCalls;
  int32_t nGainCalls;
  WORD wLastVendor;
  WORD wLastProduct;
  int32_t iGainResult;  // ZarvoGetDigitalMicGain's return
  int32_t aiGainIndex[3];  // and its answer: left, right and boost index
  std::thread::id gainThread;  // where it was last called
  // Called inside ZarvoGetSupport3rdPartyEffects before it answers, when set.
  void (*pfnDuringSupport)(void* pContext);
  void* pDuringSupportContext;
};
typedef tTestLibraryState* (*PFN_TEST_LIBRARY_STATE)();
