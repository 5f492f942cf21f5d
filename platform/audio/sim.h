// Test-facing control of the audio area: endpoints, the notification thread, the real-time
// allocator and a simulated audio engine that hosts one processing object.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/apo.h"
#include "platform/base/thread_counts.h"

// --- endpoints ---
// Adds an active endpoint with an empty store and effects store; the first of a flow is its default.
// E_OUTOFMEMORY when memory runs out: no endpoint is added.
HRESULT SimAddEndpoint(LPCWSTR pszId, EDataFlow flow, LPCWSTR pszFriendlyName);
void SimRemoveAllEndpoints();
// The endpoint's ordinary or effects store, referenced; null for an unknown id.
IPropertyStore* SimEndpointStore(LPCWSTR pszId, bool bFxStore);
// The endpoint's volume: one scalar (0..1) per channel, two channels of full volume at first. The
// master level is the loudest channel; setting it scales every channel alike.
HRESULT SimSetEndpointVolume(LPCWSTR pszId, float fMaster);
// Sets the channel count and each channel's level (the balance) at once.
HRESULT SimSetEndpointChannelVolumes(LPCWSTR pszId, const std::vector<float>& channels);
// The store's VT_UI4 under the key; false when it holds none there (or the endpoint is unknown).
bool SimGetEndpointDword(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, DWORD* pValue);
// Writes one value into the endpoint's ordinary or effects store as any other process writes it
// (the store copies it, its change is notified; E_NOTFOUND for an unknown endpoint, E_OUTOFMEMORY
// with the store unchanged and nothing notified when memory runs out); the
// typed forms for a DWORD, a blob (a device format, a table) and a string (an instance path).
HRESULT SimSetEndpointValue(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, const PROPVARIANT& value);
HRESULT SimSetEndpointDword(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, DWORD dwValue);
HRESULT SimSetEndpointBlob(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, const void* pData, size_t cbData);
HRESULT SimSetEndpointString(LPCWSTR pszId, bool bFxStore, const PROPERTYKEY& key, LPCWSTR pszValue);
// A collection of the named endpoints, referenced.
IMMDeviceCollection* SimEndpointCollection(const LPCWSTR* ppszIds, size_t nIds);
// Returns once every change posted so far has been delivered.
void SimWaitForNotifications();
// Holds the notification thread back this long before each delivery, as a busy machine may (0: none).
void SimDelayNotifications(unsigned milliseconds);
// Changes delivered since the last call while a hosted object's stream ran (from its first buffer
// after a lock to its unlock): each is one the object heard in the middle of its stream.
uint64_t SimTakeChangesDeliveredWhileStreaming();
// Calls into the undocumented system objects (the policy-configuration objects and the endpoints'
// effects-store interfaces) since the last call, as "object:slot" with slots counted from
// QueryInterface as 0: "PolicyConfigWin7:12", "EndpointFxStoreVista:5".
std::vector<std::string> SimTakeSystemInterfaceCalls();
// After afterCount more endpoint property writes through the policy-configuration objects, the
// next count fail (E_FAIL).
void SimFailEndpointPropertyWrites(int afterCount, int count);
// The next nRegistrations registrations and nUnregistrations unregistrations of notification
// clients fail (E_FAIL) and change nothing.
void SimFailNotificationRegistrations(int nRegistrations, int nUnregistrations);
// The notification clients registered with the device enumerator now.
size_t SimNotificationClientCount();

// --- mixer devices, as the mixer functions (mixer.h) see them ---
struct tSimMixerControl {
  DWORD dwControlType;  // MIXERCONTROL_CONTROLTYPE_...
  LONG lMinimum;
  LONG lMaximum;
  std::vector<DWORD> values;  // one per channel of the line, or one for all channels
};
struct tSimMixerLine {
  DWORD dwComponentType;  // MIXERLINE_COMPONENTTYPE_...
  DWORD nChannels;
  std::u16string name;
  std::vector<tSimMixerControl> controls;
};
struct tSimMixerDestination {
  tSimMixerLine line;
  std::vector<tSimMixerLine> sources;
};
// Adds a mixer device after the others; its index.
UINT SimAddMixerDevice(LPCWSTR pszName, std::vector<tSimMixerDestination> destinations);
// Handles still open on a removed device fail with MMSYSERR_NODRIVER.
void SimRemoveAllMixerDevices();
// Sets the values of the control of that type on the device's first line of the component type.
bool SimSetMixerControlValues(UINT uMxId, DWORD dwComponentType, DWORD dwControlType, std::vector<DWORD> values);
// Mixer handles open in this process.
size_t SimOpenMixerCount();

// --- real-time allocator ---
struct tSimRtAllocatorCounts {
  uint64_t nAllocations = 0;
  uint64_t nFrees = 0;
};
tSimRtAllocatorCounts SimRtAllocatorCounts();
// After afterCount more allocations, the next failCount fail.
void SimRtAllocatorFail(int64_t afterCount, int64_t failCount);
// Blocks larger than cbMax bytes fail as out of memory, as a real-time heap runs out (0: no limit).
void SimRtAllocatorLimit(size_t cbMax);

// --- the simulated audio engine ---
// A thread in one role that runs the work handed to it, one piece at a time, while the caller waits;
// what the work throws is thrown to the caller (the harness's own work: memory for its buffers or
// media types that runs out, say).
class CSimWorkerThread {
 public:
  explicit CSimWorkerThread(eThreadRole role);
  ~CSimWorkerThread();
  void Run(const std::function<void()>& work);
  std::thread::id Id() const { return thread.get_id(); }

 private:
  void Loop(eThreadRole role);
  std::mutex lock;
  std::condition_variable changed;
  const std::function<void()>* pWork = nullptr;
  std::exception_ptr failure;
  bool bDone = false;
  bool bStop = false;
  std::thread thread;
};

// The calling thread acts in one of the audio engine's roles while this lives, as a test needs
// that calls a processing object from its own thread: APOProcess only in kThreadRealTime. The
// role before comes back at the end.
class CSimThreadRole {
 public:
  explicit CSimThreadRole(eThreadRole role) : previous(ThreadRole()) { SetThreadRole(role); }
  ~CSimThreadRole() { SetThreadRole(previous); }
  CSimThreadRole(const CSimThreadRole&) = delete;
  CSimThreadRole& operator=(const CSimThreadRole&) = delete;

 private:
  eThreadRole previous;
};

// Hosts one processing object as the audio engine does: created by class id and initialised on
// the configuration thread, locked with float connections of 10 ms buffers, and run buffer by
// buffer on the real-time thread. What the real-time thread does inside APOProcess is counted;
// each thread carries its role, which the object's entry points check. An exception that leaves
// one of the object's methods (Release included) ends the run as it ends the audio engine's
// process: an abort that names the method and what was thrown. A media type the engine cannot
// make fails the format question or the lock with E_OUTOFMEMORY.
class CSimAudioEngine {
 public:
  CSimAudioEngine() = default;
  ~CSimAudioEngine();
  CSimAudioEngine(const CSimAudioEngine&) = delete;
  CSimAudioEngine& operator=(const CSimAudioEngine&) = delete;

  // Creates the object and initialises it with the endpoint's two stores and a collection of it.
  HRESULT Create(REFCLSID clsid, LPCWSTR pszEndpointId);
  // The same for an object made elsewhere (referenced here; released with Release).
  HRESULT Host(IAudioProcessingObject* pObject, LPCWSTR pszEndpointId, REFCLSID clsid = GUID_NULL);
  // The format questions, as the audio engine asks them; pAnswer receives the format handed out.
  HRESULT AskInputFormat(const WAVEFORMATEX* pOpposite, const WAVEFORMATEX* pRequested, WAVEFORMATEXTENSIBLE* pAnswer);
  HRESULT AskOutputFormat(const WAVEFORMATEX* pOpposite, const WAVEFORMATEX* pRequested, WAVEFORMATEXTENSIBLE* pAnswer);
  // Locks with float connections of nMaxFrames frames (0: a hundredth of the rate).
  HRESULT Lock(UINT32 nInChannels, UINT32 nOutChannels, UINT32 nFramesPerSecond, UINT32 nMaxFrames = 0);
  // The same with the connections' formats given (an IEC 61937 carrier out, say); the buffers'
  // frames are the formats' block alignments.
  HRESULT LockFormats(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out, UINT32 nMaxFrames = 0);
  HRESULT Unlock();
  // Runs nBuffers buffers through the object on the real-time thread: interleaved float input,
  // one buffer after another (null input: silence), output likewise (may be null).
  void Process(const float* pIn, float* pOut, size_t nBuffers, APO_BUFFER_FLAGS flags = BUFFER_VALID);
  // Buffers of the given frame counts (each at most the locked maximum), packed one after another;
  // pOut receives the output connection's frames as they are (floats unless locked otherwise).
  void ProcessFrames(const float* pIn, void* pOut, const UINT32* pFrames, size_t nBuffers,
                     APO_BUFFER_FLAGS flags = BUFFER_VALID);
  // Releases the object on the configuration thread.
  void Release();

  UINT32 FramesPerBuffer() const { return nFramesPerBuffer; }
  APO_BUFFER_FLAGS LastOutputFlags() const { return lastOutputFlags; }
  // Counts of the real-time thread inside APOProcess, since Create.
  tThreadCounts RealTimeCounts() const { return rtCounts; }
  IAudioProcessingObject* Object() const { return pApo; }
  // The thread that calls APOProcess.
  std::thread::id RealTimeThreadId() const { return realTimeThread.Id(); }
  UINT32 InChannels() const { return nInChannels; }
  UINT32 OutChannels() const { return nOutChannels; }
  static WAVEFORMATEXTENSIBLE FloatFormat(UINT32 nChannels, UINT32 nFramesPerSecond);

 private:
  HRESULT AskFormat(bool bInput, const WAVEFORMATEX* pOpposite, const WAVEFORMATEX* pRequested, WAVEFORMATEXTENSIBLE* pAnswer);

  CSimWorkerThread configurationThread{kThreadConfiguration};
  CSimWorkerThread realTimeThread{kThreadRealTime};
  IAudioProcessingObject* pApo = nullptr;
  IAudioProcessingObjectRT* pRt = nullptr;
  IAudioProcessingObjectConfiguration* pConfig = nullptr;
  IPropertyStore* pStore = nullptr;
  IPropertyStore* pFxStore = nullptr;
  IMMDeviceCollection* pCollection = nullptr;
  UINT32 nInChannels = 0;
  UINT32 nOutChannels = 0;
  UINT32 cbInFrame = 0;
  UINT32 cbOutFrame = 0;
  UINT32 nFramesPerBuffer = 0;
  std::vector<float> inBuffer;
  std::vector<float> outBuffer;
  APO_BUFFER_FLAGS lastOutputFlags = BUFFER_INVALID;
  tThreadCounts rtCounts;
  bool bStreaming = false;  // buffers have run since the lock
  void StopStream();
};

// The audio engine's graph for one endpoint: an application stream through the endpoint's
// local-effects object, the mix (one stream: the stream itself), then the global-effects object on
// the device format. Either object may be absent (GUID_NULL): the stream passes that place as it is.
class CSimAudioGraph {
 public:
  HRESULT Create(REFCLSID clsidLocal, REFCLSID clsidGlobal, LPCWSTR pszEndpointId);
  // Locks the local object from the stream's channels to the device's, the global one on the
  // device format; nMaxFrames frames per buffer at most. The global object's output is the device
  // format in float, or the given format (the carrier of a digital output).
  HRESULT Lock(UINT32 nStreamChannels, UINT32 nDeviceChannels, UINT32 nFramesPerSecond, UINT32 nMaxFrames,
               const WAVEFORMATEXTENSIBLE* pGlobalOutput = nullptr);
  HRESULT Unlock();
  // Buffers of the given frame counts; the output has the global object's output format.
  void Process(const float* pIn, void* pOut, const UINT32* pFrames, size_t nBuffers, APO_BUFFER_FLAGS flags = BUFFER_VALID);
  void Release();
  tThreadCounts RealTimeCounts() const;
  CSimAudioEngine& Local() { return local; }
  CSimAudioEngine& Global() { return global; }

 private:
  bool bLocal = false;
  bool bGlobal = false;
  UINT32 nStreamChannels = 0;
  UINT32 nDeviceChannels = 0;
  std::vector<float> mix;
  CSimAudioEngine local;
  CSimAudioEngine global;
};
