/*
 * Runs one audio processing object the way the audio engine would, on two worker threads of its
 * own: a configuration thread for creation, format questions, locking and release, and a real-time
 * thread for APOProcess. CSimWorkerThread hands one piece of work at a time to its thread and
 * blocks the caller until it finishes, rethrowing whatever the work threw. CSimAudioEngine owns
 * the object's interfaces, its endpoint stores and the float buffers shared with the object, and
 * it counts what the object does on the real-time thread. CSimAudioGraph chains an optional local
 * engine into an optional global engine through a device-layout mix buffer. The expected order is
 * Create, then Lock, then Process, then Unlock, then Release.
 */
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <utility>

#include "platform/audio/device_system.h"
#include "platform/audio/sim.h"
#include "platform/base/sim.h"
#include "platform/com/com.h"

// Must be called while an exception is being handled, because the bare rethrow below needs one in
// flight (without one, std::terminate runs instead); it reports the method and the exception, then
// aborts.
void AbortOnEscape(const char* pszMethod) noexcept {
  // Said without allocating where it can be: memory may be what ran out.
  try {
    throw;
  } catch (const std::exception& e) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, or null on failure; the mangled name is printed
    // instead when it is null, and free accepts null.
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::fprintf(stderr, "simulated audio engine: %s threw %s: %s\n", pszMethod, name != nullptr ? name : typeid(e).name(),
                 e.what());
    std::free(name);
  } catch (...) {
    std::fprintf(stderr, "simulated audio engine: %s threw an exception of unknown type\n", pszMethod);
  }
  std::fprintf(stderr, "simulated audio engine: an exception left the object, which ends the audio engine's process\n");
  std::abort();
}

// The thread starts in the initializer list and runs Loop until the destructor asks it to stop.
CSimWorkerThread::CSimWorkerThread(eThreadRole role) : thread(&CSimWorkerThread::Loop, this, role) {}

CSimWorkerThread::~CSimWorkerThread() {
  {
    std::lock_guard<std::mutex> guard(lock);
    // The flag is set under the lock so Loop cannot test it and then miss the notification.
    bStop = true;
  }
  changed.notify_all();
  // Joining waits for any work already handed over, because Loop stops only once pWork is null.
  thread.join();
}

// Blocks until the work has finished on this object's thread; pWork points at the caller's
// function, which stays alive because this call returns only after bDone is set.
void CSimWorkerThread::Run(const std::function<void()>& work) {
  std::unique_lock<std::mutex> guard(lock);
  pWork = &work;
  bDone = false;
  changed.notify_all();
  changed.wait(guard, [this] { return bDone; });
  // What the work threw (memory that ran out, say) is the caller's, as if it had run the work itself.
  if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void CSimWorkerThread::Loop(eThreadRole role) {
  SetThreadRole(role);
  // Both of the audio engine's threads live in the multithreaded apartment.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    // Wakes for new work or for a stop; work that is pending is run before stopping.
    changed.wait(guard, [this] { return bStop || pWork != nullptr; });
    if (pWork == nullptr) break;
    const std::function<void()>* work = pWork;
    // The work runs without the lock held, so it may take as long as it needs and can throw
    // without leaving the mutex locked.
    guard.unlock();
    std::exception_ptr thrown;
    try {
      (*work)();
    } catch (...) {
      thrown = std::current_exception();
    }
    guard.lock();
    // Capturing the exception here lets Run rethrow it on the caller's thread instead of letting
    // it end this thread.
    failure = thrown;
    pWork = nullptr;
    bDone = true;
    changed.notify_all();
  }
  CoUninitialize();
}

// Builds an IEEE float, 32-bit format for the given channels and rate; e.g. (2, 48000) gives
// nBlockAlign 8 and nAvgBytesPerSec 384000.
WAVEFORMATEXTENSIBLE CSimAudioEngine::FloatFormat(UINT32 nChannels, UINT32 nFramesPerSecond) {
  UNCOMPRESSEDAUDIOFORMAT u{};
  u.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  u.dwSamplesPerFrame = nChannels;
  u.dwBytesPerSampleContainer = 4;
  u.dwValidBitsPerSample = 32;
  u.fFramesPerSecond = static_cast<FLOAT>(nFramesPerSecond);
  // Only channel counts of 2, 4, 6 and 8 get a mask; any other count gets 0.
  u.dwChannelMask = nChannels == 2 ? 0x3 : nChannels == 4 ? 0x33 : nChannels == 6 ? 0x3F : nChannels == 8 ? 0x63F : 0;
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<WORD>(nChannels);
  f.Format.nSamplesPerSec = nFramesPerSecond;
  f.Format.wBitsPerSample = 32;
  f.Format.nBlockAlign = static_cast<WORD>(nChannels * 4);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * nFramesPerSecond;
  // 22 is the number of bytes the extensible form adds after WAVEFORMATEX.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 32;
  f.dwChannelMask = u.dwChannelMask;
  f.SubFormat = u.guidFormatType;
  return f;
}

// Releasing throws nothing: the object's methods cannot let an exception out (CallObjectMethod).
CSimAudioEngine::~CSimAudioEngine() { Release(); }

// Makes the object on the configuration thread and hands it to Host; when creation fails, hr holds
// the failure and nothing is hosted.
HRESULT CSimAudioEngine::Create(REFCLSID clsid, LPCWSTR pszEndpointId) {
  IAudioProcessingObject* created = nullptr;
  HRESULT hr = E_FAIL;
  configurationThread.Run([&] {
    hr = CallObjectMethod("IClassFactory::CreateInstance (CoCreateInstance)", [&] {
      return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                              reinterpret_cast<void**>(&created));
    });
  });
  if (FAILED(hr)) return hr;
  hr = Host(created, pszEndpointId, clsid);
  // Host has taken its own reference, so dropping the creation reference leaves the engine holding
  // the only one this code takes.
  CallObjectMethod("IAudioProcessingObject::Release", [&] { return created->Release(); });
  return hr;
}

// Takes a reference to the object, looks up its real-time and configuration interfaces, opens the
// endpoint's stores, and initializes the object with them, all on the configuration thread.
HRESULT CSimAudioEngine::Host(IAudioProcessingObject* pObject, LPCWSTR pszEndpointId, REFCLSID clsid) {
  HRESULT hr = E_FAIL;
  configurationThread.Run([&] {
    pApo = pObject;
    CallObjectMethod("IAudioProcessingObject::AddRef", [&] { return pApo->AddRef(); });
    // The result is not checked; a failed QueryInterface leaves pRt null, which makes
    // ProcessFrames do nothing.
    CallObjectMethod("IAudioProcessingObject::QueryInterface", [&] {
      return pApo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&pRt));
    });
    CallObjectMethod("IAudioProcessingObject::QueryInterface", [&] {
      return pApo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&pConfig));
    });
    // The false and true arguments select the endpoint store and the effects store; both stay held
    // until Release.
    pStore = SimEndpointStore(pszEndpointId, false);
    pFxStore = SimEndpointStore(pszEndpointId, true);
    pCollection = SimEndpointCollection(&pszEndpointId, 1);
    APOInitSystemEffects init{};
    // cbSize covers the whole APOInitSystemEffects structure, which tells the object which form of
    // initialization data it is receiving.
    init.APOInit.cbSize = sizeof init;
    init.APOInit.clsid = clsid;
    init.pAPOEndpointProperties = pStore;
    init.pAPOSystemEffectsProperties = pFxStore;
    init.pDeviceCollection = pCollection;
    hr = CallObjectMethod("IAudioProcessingObject::Initialize",
                          [&] { return pApo->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init)); });
  });
  return hr;
}

// Asks the object whether it accepts a format, giving the opposite side's format if there is one,
// and copies the object's proposal into pAnswer; hr stays E_POINTER when there is no object or no
// request.
HRESULT CSimAudioEngine::AskFormat(bool bInput, const WAVEFORMATEX* pOpposite, const WAVEFORMATEX* pRequested,
                                   WAVEFORMATEXTENSIBLE* pAnswer) {
  HRESULT hr = E_POINTER;
  configurationThread.Run([&] {
    if (pApo == nullptr || pRequested == nullptr) return;
    IAudioMediaType* opposite = nullptr;
    IAudioMediaType* requested = nullptr;
    IAudioMediaType* answer = nullptr;
    // A type that cannot be made (memory run out) is the question's failure, never a null type
    // handed to the object.
    hr = pOpposite != nullptr ? CreateAudioMediaType(pOpposite, sizeof(WAVEFORMATEX) + pOpposite->cbSize, &opposite) : S_OK;
    // The size passed is the base structure plus its cbSize; for an extensible format that is 18 +
    // 22 = 40 bytes.
    if (SUCCEEDED(hr)) hr = CreateAudioMediaType(pRequested, sizeof(WAVEFORMATEX) + pRequested->cbSize, &requested);
    if (SUCCEEDED(hr)) {
      hr = bInput ? CallObjectMethod("IAudioProcessingObject::IsInputFormatSupported",
                                     [&] { return pApo->IsInputFormatSupported(opposite, requested, &answer); })
                  : CallObjectMethod("IAudioProcessingObject::IsOutputFormatSupported",
                                     [&] { return pApo->IsOutputFormatSupported(opposite, requested, &answer); });
    }
    if (pAnswer != nullptr) {
      // pAnswer is zeroed even when the object proposes nothing, so a caller never reads stale
      // contents.
      std::memset(pAnswer, 0, sizeof *pAnswer);
      if (answer != nullptr) {
        const WAVEFORMATEX* f = answer->GetAudioFormat();
        // The full extensible structure is copied only when the proposal carries the 22 extension
        // bytes; otherwise only the base part is copied and the rest stays zero.
        std::memcpy(pAnswer, f, f->cbSize >= 22 ? sizeof *pAnswer : sizeof(WAVEFORMATEX));
      }
    }
    // The types are released on every path, including the early failures, where SafeRelease skips
    // those still null.
    SafeRelease(&answer);
    SafeRelease(&requested);
    SafeRelease(&opposite);
  });
  return hr;
}

HRESULT CSimAudioEngine::AskInputFormat(const WAVEFORMATEX* pOpposite, const WAVEFORMATEX* pRequested,
                                        WAVEFORMATEXTENSIBLE* pAnswer) {
  return AskFormat(true, pOpposite, pRequested, pAnswer);
}

HRESULT CSimAudioEngine::AskOutputFormat(const WAVEFORMATEX* pOpposite, const WAVEFORMATEX* pRequested,
                                         WAVEFORMATEXTENSIBLE* pAnswer) {
  return AskFormat(false, pOpposite, pRequested, pAnswer);
}

HRESULT CSimAudioEngine::Lock(UINT32 nIn, UINT32 nOut, UINT32 nFramesPerSecond, UINT32 nMaxFrames) {
  return LockFormats(FloatFormat(nIn, nFramesPerSecond), FloatFormat(nOut, nFramesPerSecond), nMaxFrames);
}

// Records the frame sizes, sizes the shared buffers and locks the object with one input and one
// output connection over them.
HRESULT CSimAudioEngine::LockFormats(const WAVEFORMATEXTENSIBLE& inFormat, const WAVEFORMATEXTENSIBLE& outFormat,
                                     UINT32 nMaxFrames) {
  if (pConfig == nullptr) return E_POINTER;
  nInChannels = inFormat.Format.nChannels;
  nOutChannels = outFormat.Format.nChannels;
  cbInFrame = inFormat.Format.nBlockAlign;
  cbOutFrame = outFormat.Format.nBlockAlign;
  // With no maximum given, a buffer holds a hundredth of a second: 48000 Hz gives 480 frames.
  nFramesPerBuffer = nMaxFrames != 0 ? nMaxFrames : inFormat.Format.nSamplesPerSec / 100;
  // Float vectors keep the buffers aligned as the engine's are; sized in whole floats.
  inBuffer.assign((static_cast<size_t>(nFramesPerBuffer) * cbInFrame + 3) / 4, 0.0f);
  outBuffer.assign((static_cast<size_t>(nFramesPerBuffer) * cbOutFrame + 3) / 4, 0.0f);
  HRESULT hr = E_FAIL;
  configurationThread.Run([&] {
    IAudioMediaType* inType = nullptr;
    IAudioMediaType* outType = nullptr;
    // The connections' types first: one that cannot be made fails the lock with its code.
    hr = CreateAudioMediaType(&inFormat.Format, sizeof inFormat, &inType);
    if (SUCCEEDED(hr)) hr = CreateAudioMediaType(&outFormat.Format, sizeof outFormat, &outType);
    if (FAILED(hr)) {
      SafeRelease(&inType);
      return;
    }
    // The connection is external, so the object is given these vectors' addresses; ProcessFrames
    // passes the same addresses later, which is why the vectors are resized only here.
    APO_CONNECTION_DESCRIPTOR in = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inBuffer.data()),
                                    nFramesPerBuffer, inType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    APO_CONNECTION_DESCRIPTOR out = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outBuffer.data()),
                                     nFramesPerBuffer, outType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    APO_CONNECTION_DESCRIPTOR* ins[1] = {&in};
    APO_CONNECTION_DESCRIPTOR* outs[1] = {&out};
    hr = CallObjectMethod("IAudioProcessingObjectConfiguration::LockForProcess",
                          [&] { return pConfig->LockForProcess(1, ins, 1, outs); });
    // The local references are dropped once LockForProcess has returned, on success or on failure.
    inType->Release();
    outType->Release();
  });
  return hr;
}

// Tells the simulation the stream stopped only if it was running, so each start is paired with one
// stop.
void CSimAudioEngine::StopStream() {
  if (bStreaming) NoteStreamRunning(false);
  bStreaming = false;
}

// Stops the stream before unlocking even when no object is hosted.
HRESULT CSimAudioEngine::Unlock() {
  StopStream();
  if (pConfig == nullptr) return E_POINTER;
  HRESULT hr = E_FAIL;
  configurationThread.Run([&] {
    hr = CallObjectMethod("IAudioProcessingObjectConfiguration::UnlockForProcess", [&] { return pConfig->UnlockForProcess(); });
  });
  return hr;
}

// Processes nBuffers full buffers of nFramesPerBuffer frames each.
void CSimAudioEngine::Process(const float* pIn, float* pOut, size_t nBuffers, APO_BUFFER_FLAGS flags) {
  std::vector<UINT32> frames(nBuffers, nFramesPerBuffer);
  ProcessFrames(pIn, pOut, frames.data(), nBuffers, flags);
}

// Passes each buffer through APOProcess on the real-time thread, copying input into the shared
// input buffer and output out of the shared output buffer; nothing happens without the real-time
// interface.
void CSimAudioEngine::ProcessFrames(const float* pIn, void* pOut, const UINT32* pFrames, size_t nBuffers,
                                    APO_BUFFER_FLAGS flags) {
  if (pRt == nullptr) return;
  // The first call after a stop marks the stream as running.
  if (!bStreaming) NoteStreamRunning(true);
  bStreaming = true;
  const auto* in8 = reinterpret_cast<const uint8_t*>(pIn);
  auto* out8 = static_cast<uint8_t*>(pOut);
  realTimeThread.Run([&] {
    for (size_t b = 0; b < nBuffers; ++b) {
      // A count larger than the locked buffer is clamped: asking for 600 frames with 480-frame
      // buffers processes 480.
      const UINT32 frames = std::min(pFrames[b], nFramesPerBuffer);
      const size_t inBytes = static_cast<size_t>(frames) * cbInFrame;
      const size_t outBytes = static_cast<size_t>(frames) * cbOutFrame;
      if (in8 != nullptr) {
        std::memcpy(inBuffer.data(), in8, inBytes);
        in8 += inBytes;
      } else {
        // With no input, the object sees silence and the input pointer is not advanced.
        std::fill(inBuffer.begin(), inBuffer.end(), 0.0f);
      }
      APO_CONNECTION_PROPERTY in = {reinterpret_cast<UINT_PTR>(inBuffer.data()), frames, flags,
                                    APO_CONNECTION_PROPERTY_SIGNATURE};
      // Output starts with no frames and the invalid flag, so the flags read back afterwards are
      // whatever the object set.
      APO_CONNECTION_PROPERTY out = {reinterpret_cast<UINT_PTR>(outBuffer.data()), 0, BUFFER_INVALID,
                                     APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY* ins[1] = {&in};
      APO_CONNECTION_PROPERTY* outs[1] = {&out};
      // Counts are taken just before and just after APOProcess, and only their differences are
      // added to rtCounts.
      tThreadCounts before = SimThreadCounts();
      CallObjectMethod("IAudioProcessingObjectRT::APOProcess", [&] { pRt->APOProcess(1, ins, 1, outs); });
      tThreadCounts after = SimThreadCounts();
      rtCounts.nAllocations += after.nAllocations - before.nAllocations;
      rtCounts.nLocks += after.nLocks - before.nLocks;
      rtCounts.nFileOperations += after.nFileOperations - before.nFileOperations;
      lastOutputFlags = out.u32BufferFlags;
      // A silent output buffer is silence whatever it holds.
      if (out.u32BufferFlags == BUFFER_SILENT) std::fill(outBuffer.begin(), outBuffer.end(), 0.0f);
      if (out8 != nullptr) {
        std::memcpy(out8, outBuffer.data(), outBytes);
        out8 += outBytes;
      }
    }
  });
}

// Drops the real-time and configuration interfaces before the object itself, then the stores, and
// leaves every pointer null so a second Release does nothing.
void CSimAudioEngine::Release() {
  StopStream();
  configurationThread.Run([&] {
    auto release = [](auto** pp) {
      if (*pp != nullptr) CallObjectMethod("IAudioProcessingObject::Release", [&] { return (*pp)->Release(); });
      *pp = nullptr;
    };
    release(&pRt);
    release(&pConfig);
    release(&pApo);
    SafeRelease(&pCollection);
    SafeRelease(&pFxStore);
    SafeRelease(&pStore);
  });
}

// A null class ID means that stage is absent; the global object is created only if the local one
// succeeds or is absent.
HRESULT CSimAudioGraph::Create(REFCLSID clsidLocal, REFCLSID clsidGlobal, LPCWSTR pszEndpointId) {
  bLocal = clsidLocal != GUID_NULL;
  bGlobal = clsidGlobal != GUID_NULL;
  HRESULT hr = bLocal ? local.Create(clsidLocal, pszEndpointId) : S_OK;
  if (SUCCEEDED(hr) && bGlobal) hr = global.Create(clsidGlobal, pszEndpointId);
  return hr;
}

HRESULT CSimAudioGraph::Lock(UINT32 nStream, UINT32 nDevice, UINT32 nFramesPerSecond, UINT32 nMaxFrames,
                             const WAVEFORMATEXTENSIBLE* pGlobalOutput) {
  nStreamChannels = nStream;
  nDeviceChannels = nDevice;
  const WAVEFORMATEXTENSIBLE device = CSimAudioEngine::FloatFormat(nDevice, nFramesPerSecond);
  // The local object converts stream channels to device channels; the global one takes the device
  // layout and outputs either the given format or the device format again.
  HRESULT hr = bLocal ? local.Lock(nStream, nDevice, nFramesPerSecond, nMaxFrames) : S_OK;
  if (SUCCEEDED(hr) && bGlobal) {
    hr = global.LockFormats(device, pGlobalOutput != nullptr ? *pGlobalOutput : device, nMaxFrames);
    // If the global lock fails, the local lock is undone so the graph is not left half locked.
    if (FAILED(hr) && bLocal) local.Unlock();
  }
  return hr;
}

HRESULT CSimAudioGraph::Unlock() {
  // Both stages are unlocked even if the first fails; the local failure is the one reported.
  HRESULT hr = bLocal ? local.Unlock() : S_OK;
  HRESULT hrGlobal = bGlobal ? global.Unlock() : S_OK;
  return FAILED(hr) ? hr : hrGlobal;
}

// Runs the stream through the local stage into a device-layout mix, then through the global stage
// to pOut; pFrames gives each buffer's frame count.
void CSimAudioGraph::Process(const float* pIn, void* pOut, const UINT32* pFrames, size_t nBuffers, APO_BUFFER_FLAGS flags) {
  size_t frames = 0;
  for (size_t b = 0; b < nBuffers; ++b) frames += pFrames[b];
  // The mix holds every frame of every buffer: buffers of 480 and 480 frames on a 2-channel device
  // give 1920 floats.
  mix.assign(frames * nDeviceChannels, 0.0f);
  if (bLocal) {
    local.ProcessFrames(pIn, mix.data(), pFrames, nBuffers, flags);
  } else if (pIn != nullptr) {
    // Without a local object the stream reaches the mix in its own layout, missing channels silent.
    for (size_t f = 0; f < frames; ++f) {
      // Channels beyond the device's are dropped; device channels beyond the stream's stay zero,
      // e.g. a mono stream on a stereo device leaves the second channel silent.
      for (UINT32 c = 0; c < nDeviceChannels && c < nStreamChannels; ++c) mix[f * nDeviceChannels + c] = pIn[f * nStreamChannels + c];
    }
  }
  if (bGlobal) {
    global.ProcessFrames(mix.data(), pOut, pFrames, nBuffers, flags);
  } else if (pOut != nullptr) {
    // With no global object, pOut receives the whole mix and must have room for frames times
    // device channels floats.
    std::memcpy(pOut, mix.data(), mix.size() * sizeof(float));
  }
}

void CSimAudioGraph::Release() {
  local.Release();
  global.Release();
}

// Sums both engines' real-time counts; an absent stage adds whatever that engine recorded, which
// is nothing if it never processed.
tThreadCounts CSimAudioGraph::RealTimeCounts() const {
  tThreadCounts l = local.RealTimeCounts(), g = global.RealTimeCounts();
  return {l.nAllocations + g.nAllocations, l.nLocks + g.nLocks, l.nFileOperations + g.nFileOperations};
}
