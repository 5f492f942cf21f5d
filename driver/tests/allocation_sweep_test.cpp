// Memory that runs out inside the driver or the kernel under it: for each of the driver's entries
// (DriverEntry with the first AddDevice, the start, the control device's open and its SET and GET
// requests, the render pin's creation, a write request, the closes and the removal) every heap
// allocation the call makes is failed in turn (testing/allocation_failure.h): the kernel's, the
// simulated driver below's and the driver's own pool, whose blocks come from the heap, so every
// pool allocation of these entries fails in turn too. Each call goes through the frame that lets
// no exception pass (testing/escape_frame.h); the simulated kernel stops the machine for one that
// leaves a driver routine.
//
// Each run is a process of its own, forked from the test, so a run that would have ended the
// machine (an escaped exception, a fault the simulated kernel stops for, a hang) is counted without
// touching the next. Every call must answer with a status its failure path gives, the stream must
// be what the pin was opened for, a later pin and request must work, and the removal must give
// back every block of pool and every handle and unload the driver.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "platform/base/sim.h"
#include "testing/escape_frame.h"
#include "testing/headset_fixture.h"

namespace {

enum eStep {
  kAdd,
  kStart,
  kOpenControl,
  kSet,
  kGet,
  kOpenPin,
  kWrite,
  kClosePin,
  kCloseControl,
  kRemove,
  kStepCount,
  kLater = kStepCount  // the requests after the armed step, never armed
};
const char* const kStepNames[kStepCount + 1] = {
    "DriverEntry and AddDevice", "the start",          "the control device's open", "IOCTL_PARAM_SET",
    "IOCTL_PARAM_GET",           "the pin's creation", "a write request",           "the pin's close",
    "the control device's close", "the removal",       "a later request"};

constexpr DWORD kSurroundOn = 0x3;
constexpr WORD kChannels = 6;
constexpr ULONG kFrames = 1024;
constexpr size_t kStereoBytes = kFrames * 2 * sizeof(int16_t);
constexpr size_t kClientBytes = kFrames * kChannels * sizeof(int16_t);

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// What a run reports to the test, written through a pipe by the forked process.
struct tRun {
  char szOutcome[32] = {};  // what the armed step answered
  tAllocationCount armed;
  bool bEscaped = false;
  char szProblem[512] = {};  // empty when every check held
};

// One run: a headset added and started, the control device opened for a SET and a GET, a render
// pin created, written to and closed, another pin played, the control device closed and the
// headset removed; the steps' allocations counted, and at eArmStep the one numbered nFailAt failed.
class CRun {
 public:
  CRun(eStep armStep, int64_t nFailAt) : eArmStep(armStep), nFailAt(nFailAt) {}
  tRun Go();

 private:
  // The steps up to the control device's close; false when an exception escaped, which leaves
  // nothing fit to go on with.
  bool Play();
  // The control device's close, the removal and what must be given back after it.
  void Finish();
  // Calls one step through the frame that lets nothing pass; false when something tried.
  template <typename F>
  bool Call(eStep step, F&& f);
  void Outcome(eStep step, const std::string& text);
  void Problem(const std::string& text);  // keeps the first
  bool FailedAt(eStep step) const { return eArmStep == step && run.armed.bFailed; }
  NTSTATUS Control(HANDLE h, DWORD code, DWORD value, DWORD* pAnswer);
  // One request of kFrames frames from a user-mode buffer, the request alone in step's frame; the
  // bytes the device below received.
  bool Write(eStep step, HANDLE pin, NTSTATUS* pStatus, size_t* pcbBelow);
  // Whether the device below was asked for a stereo pin; it must be unless the device is degraded.
  bool StereoBelow();
  // A pin's creation, a write and its close, with memory to spare.
  bool PlayAgain();

  const eStep eArmStep;
  const int64_t nFailAt;
  tRun run;
  tSimDevice* device = nullptr;
  HANDLE control = INVALID_HANDLE_VALUE;
  // Memory ran out while the device was added or started: it may go without the filter, its
  // processor or the control device.
  bool bDegraded = false;
};

template <typename F>
bool CRun::Call(eStep step, F&& f) {
  // No test failure here: the run is a process of its own, and its report says what escaped.
  const tArmedCall framed = CallArmed(step == eArmStep ? nFailAt : -1, std::forward<F>(f));
  if (step == eArmStep) run.armed = framed.armed;
  if (!framed.Escaped()) return true;
  run.bEscaped = true;
  Problem(std::string(kStepNames[step]) + " let " + framed.escaped + " escape");
  return false;
}

void CRun::Outcome(eStep step, const std::string& text) {
  if (step == eArmStep) std::snprintf(run.szOutcome, sizeof run.szOutcome, "%s", text.c_str());
}

void CRun::Problem(const std::string& text) {
  if (run.szProblem[0] == 0) std::snprintf(run.szProblem, sizeof run.szProblem, "%s", text.c_str());
}

// A parameter request on PKEY_Headphone_Surround, as the control library sends it.
NTSTATUS CRun::Control(HANDLE h, DWORD code, DWORD value, DWORD* pAnswer) {
  tEffectParam param{PKEY_Headphone_Surround.fmtid, PKEY_Headphone_Surround.pid, value};
  DWORD answer = 0xFFFFFFFF;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, code, &param, sizeof param, &answer, sizeof answer, &returned, nullptr);
  if (pAnswer != nullptr) *pAnswer = answer;
  if (ok) return STATUS_SUCCESS;
  const NTSTATUS status = RtlGetLastNtStatus();
  if (status == STATUS_INSUFFICIENT_RESOURCES && GetLastError() != ERROR_NOT_ENOUGH_MEMORY) {
    Problem("DeviceIoControl out of memory set the last error " + std::to_string(GetLastError()));
  }
  return status;
}

bool CRun::Write(eStep step, HANDLE pin, NTSTATUS* pStatus, size_t* pcbBelow) {
  std::vector<int16_t> samples(kChannels * kFrames, 1000);
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.Data = samples.data();
  header.FrameExtent = static_cast<ULONG>(samples.size() * sizeof(int16_t));
  header.DataUsed = header.FrameExtent;
  SimLowerClearWritten(device);
  SimMapUserMemory(samples.data(), header.FrameExtent, true);
  const bool alive = Call(step, [&] {
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header, &returned, nullptr);
    *pStatus = ok ? STATUS_SUCCESS : RtlGetLastNtStatus();
  });
  SimUnmapUserMemory(samples.data());
  *pcbBelow = SimLowerRecord(device).written.size();
  return alive;
}

bool CRun::StereoBelow() {
  const tSimLowerRecord below = SimLowerRecord(device);
  if (below.pinFormat.size() < sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)) {
    Problem("the device below saw no pin's creation");
    return false;
  }
  const bool bStereo = WaveOfFormatRecord(below.pinFormat.data()).Format.nChannels == 2;
  if (!bDegraded && !bStereo) Problem("the device below was asked for the client's channels");
  return bStereo;
}

bool CRun::PlayAgain() {
  HANDLE pin = INVALID_HANDLE_VALUE;
  const std::vector<uint8_t> name = PinName(0, PinFormat(kChannels));
  NTSTATUS status = STATUS_SUCCESS;
  if (!Call(kLater, [&] {
        status = SimOpenDeviceFile(device, name.data(), static_cast<ULONG>(name.size()), UserMode, &pin);
      })) {
    return false;
  }
  if (status != STATUS_SUCCESS) {
    Problem("a later pin's creation answered " + Hex(status));
    return true;
  }
  const bool bStereo = StereoBelow();
  size_t cbBelow = 0;
  if (!Write(kLater, pin, &status, &cbBelow)) return false;
  if (status != STATUS_SUCCESS) Problem("a later pin's write answered " + Hex(status));
  if (cbBelow != (bStereo ? kStereoBytes : kClientBytes)) {
    Problem("a later pin's write gave " + std::to_string(cbBelow) + " bytes below");
  }
  return Call(kLater, [&] { CloseHandle(pin); });
}

tRun CRun::Go() {
  if (Play()) Finish();
  return run;
}

bool CRun::Play() {
  const std::vector<WideString> hardwareIds = {kHeadsetId, u"USB\\Class_01"};
  if (!Call(kAdd, [&] { device = SimPnpAddDevice(hardwareIds); })) return false;
  bDegraded = FailedAt(kAdd);
  if (device == nullptr) {
    // The plug-and-play manager itself had no memory for the stack.
    Outcome(kAdd, "no stack");
    if (!bDegraded) Problem("no stack was built");
    return true;
  }
  Outcome(kAdd, !SimDeviceFiltered(device) ? "unfiltered" : "filtered");
  if (!SimDeviceFiltered(device) && !bDegraded) Problem("the filter did not attach");

  NTSTATUS status = STATUS_SUCCESS;
  if (!Call(kStart, [&] { status = SimPnpRequest(device, IRP_MN_START_DEVICE); })) return false;
  Outcome(kStart, Hex(status));
  if (status != STATUS_SUCCESS) {
    if (!(FailedAt(kStart) && status == STATUS_INSUFFICIENT_RESOURCES)) Problem("the start answered " + Hex(status));
    return true;
  }
  bDegraded = bDegraded || FailedAt(kStart);

  DWORD error = ERROR_SUCCESS;
  if (!Call(kOpenControl, [&] {
        control = CreateFileW(u"\\\\.\\DosZarvo_Kexa_QW", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        error = control == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
      })) {
    return false;
  }
  Outcome(kOpenControl, "error " + std::to_string(error));
  if (control == INVALID_HANDLE_VALUE && !(FailedAt(kOpenControl) && error == ERROR_NOT_ENOUGH_MEMORY) &&
      !(bDegraded && error == ERROR_FILE_NOT_FOUND)) {
    Problem("the control device's open failed with error " + std::to_string(error));
  }
  // A device left without a processor refuses control requests.
  const NTSTATUS noProcessor = bDegraded ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
  if (control != INVALID_HANDLE_VALUE) {
    NTSTATUS set = STATUS_SUCCESS;
    if (!Call(kSet, [&] { set = Control(control, IOCTL_PARAM_SET, kSurroundOn, nullptr); })) return false;
    Outcome(kSet, Hex(set));
    if (set != STATUS_SUCCESS && !(FailedAt(kSet) && set == STATUS_INSUFFICIENT_RESOURCES) && set != noProcessor) {
      Problem("IOCTL_PARAM_SET answered " + Hex(set));
    }
    NTSTATUS get = STATUS_SUCCESS;
    DWORD value = 0;
    if (!Call(kGet, [&] { get = Control(control, IOCTL_PARAM_GET, 0, &value); })) return false;
    Outcome(kGet, Hex(get));
    // A registry read that fails answers STATUS_UNSUCCESSFUL; a request that cannot be built, no memory.
    const bool bGetFailed = FailedAt(kGet) && (get == STATUS_INSUFFICIENT_RESOURCES || get == STATUS_UNSUCCESSFUL);
    if (get != STATUS_SUCCESS && !bGetFailed && get != noProcessor) Problem("IOCTL_PARAM_GET answered " + Hex(get));
    if (get == STATUS_SUCCESS && set == STATUS_SUCCESS && value != kSurroundOn) {
      Problem("IOCTL_PARAM_GET read " + Hex(value) + " after a SET of " + Hex(kSurroundOn));
    }
  }

  HANDLE pin = INVALID_HANDLE_VALUE;
  const std::vector<uint8_t> name = PinName(0, PinFormat(kChannels));
  if (!Call(kOpenPin, [&] {
        status = SimOpenDeviceFile(device, name.data(), static_cast<ULONG>(name.size()), UserMode, &pin);
      })) {
    return false;
  }
  Outcome(kOpenPin, Hex(status));
  if (status != STATUS_SUCCESS && !(FailedAt(kOpenPin) && status == STATUS_INSUFFICIENT_RESOURCES)) {
    Problem("the pin's creation answered " + Hex(status));
  }
  if (status == STATUS_SUCCESS) {
    const bool bStereo = StereoBelow();
    NTSTATUS write = STATUS_SUCCESS;
    size_t cbBelow = 0;
    if (!Write(kWrite, pin, &write, &cbBelow)) return false;
    Outcome(kWrite, Hex(write));
    if (write != STATUS_SUCCESS && !(FailedAt(kWrite) && write == STATUS_INSUFFICIENT_RESOURCES)) {
      Problem("the write answered " + Hex(write));
    }
    // A pin opened as stereo below gets stereo, and one opened as the client asked gets that.
    if (write == STATUS_SUCCESS && cbBelow != (bStereo ? kStereoBytes : kClientBytes)) {
      Problem("the write gave " + std::to_string(cbBelow) + " bytes below");
    }
    BOOL closed = FALSE;
    if (!Call(kClosePin, [&] { closed = CloseHandle(pin); })) return false;
    Outcome(kClosePin, closed ? "closed" : "not closed");
    if (!closed) Problem("the pin's close failed");
  }

  if (!PlayAgain()) return false;
  if (control != INVALID_HANDLE_VALUE) {
    DWORD value = 0;
    NTSTATUS get = STATUS_SUCCESS;
    if (!Call(kLater, [&] { get = Control(control, IOCTL_PARAM_GET, 0, &value); })) return false;
    if (get != STATUS_SUCCESS && get != noProcessor) Problem("a later IOCTL_PARAM_GET answered " + Hex(get));
  }
  return true;
}

void CRun::Finish() {
  if (control != INVALID_HANDLE_VALUE) {
    BOOL closed = FALSE;
    if (!Call(kCloseControl, [&] { closed = CloseHandle(control); })) return;
    Outcome(kCloseControl, closed ? "closed" : "not closed");
    if (!closed) Problem("the control device's close failed");
  }
  if (device != nullptr) {
    NTSTATUS status = STATUS_SUCCESS;
    if (!Call(kRemove, [&] { status = SimPnpRemoveDevice(device); })) return;
    Outcome(kRemove, Hex(status));
    if (status != STATUS_SUCCESS) Problem("the removal answered " + Hex(status));
  }
  if (SimFilterDriverLoaded()) Problem("the driver is still loaded");
  const tSimPoolCounts pool = SimPoolCounts(0);
  if (pool.nOutstanding != 0) {
    Problem(std::to_string(pool.nOutstanding) + " blocks of pool (" + std::to_string(pool.cbOutstanding) +
            " bytes) not given back");
  }
  if (SimPoolErrors() != 0) Problem("pool freed twice or under the wrong tag");
  if (SimOpenHandleCount() != 0) Problem(std::to_string(SimOpenHandleCount()) + " handles left open");
}

// How a run in a process of its own ended.
struct tOutcome {
  tRun run;
  std::string ended;  // empty when the process ended normally with its report
};

// The last line a run wrote to its standard error: what the simulated kernel stopped for.
std::string LastLine(FILE* file) {
  std::string last, line;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else if (!line.empty()) {
      last.swap(line);
      line.clear();
    }
  }
  return line.empty() ? last : line;
}

tOutcome RunAlone(eStep armStep, int64_t nFailAt) {
  tOutcome outcome;
  FILE* errors = std::tmpfile();
  int fds[2];
  if (errors == nullptr || pipe(fds) != 0) {
    if (errors != nullptr) std::fclose(errors);
    outcome.ended = "no pipe";
    return outcome;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fileno(errors), STDERR_FILENO);
    alarm(60);  // a run that hangs is ended
    const tRun run = CRun(armStep, nFailAt).Go();
    const ssize_t written = write(fds[1], &run, sizeof run);
    _exit(written == static_cast<ssize_t>(sizeof run) ? 0 : 3);
  }
  close(fds[1]);
  size_t cbRead = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(&outcome.run);
  while (pid > 0 && cbRead < sizeof outcome.run) {
    const ssize_t n = read(fds[0], bytes + cbRead, sizeof outcome.run - cbRead);
    if (n <= 0) break;
    cbRead += static_cast<size_t>(n);
  }
  close(fds[0]);
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) {
    outcome.ended = "the run could not be started";
  } else if (WIFSIGNALED(wstatus)) {
    outcome.ended = WTERMSIG(wstatus) == SIGALRM ? "hung" : std::string("ended by signal ") + strsignal(WTERMSIG(wstatus));
  } else if (WEXITSTATUS(wstatus) != 0 || cbRead != sizeof outcome.run) {
    outcome.ended = "exited with status " + std::to_string(WEXITSTATUS(wstatus));
  }
  if (!outcome.ended.empty()) outcome.ended += ": " + LastLine(errors);
  std::fclose(errors);
  return outcome;
}

class DriverAllocationSweep : public HeadsetTest {
 protected:
  // Fails allocations 0, 1, ... of each step, or, in a step that makes more than nMaxPerStep, its
  // first and last kEdge (the requests' own making and the handle's) and nMaxPerStep spread evenly
  // between; prints the runs and what the armed steps answered.
  void Sweep(uint64_t nMaxPerStep);
  static constexpr uint64_t kEdge = 8;
};

void DriverAllocationSweep::Sweep(uint64_t nMaxPerStep) {
  uint64_t counts[kStepCount] = {};
  for (int step = 0; step < kStepCount; ++step) {
    const tOutcome spare = RunAlone(static_cast<eStep>(step), -1);
    ASSERT_EQ(spare.ended, "") << kStepNames[step] << " with memory to spare";
    ASSERT_STREQ(spare.run.szProblem, "") << kStepNames[step] << " with memory to spare";
    counts[step] = spare.run.armed.nCounted;
  }
  size_t nRuns = 0, nEnded = 0;
  std::ostringstream summary;
  for (int step = 0; step < kStepCount; ++step) {
    const uint64_t count = counts[step];
    const uint64_t stride = count <= nMaxPerStep ? 1 : (count + nMaxPerStep - 1) / nMaxPerStep;
    std::map<std::string, size_t> outcomes;
    size_t nStepEnded = 0;
    for (uint64_t n = 0; n < count; ++n) {
      if (n % stride != 0 && n >= kEdge && n + kEdge < count) continue;
      const tOutcome o = RunAlone(static_cast<eStep>(step), static_cast<int64_t>(n));
      ++nRuns;
      const std::string where =
          std::string(kStepNames[step]) + ", allocation " + std::to_string(n) + " of " + std::to_string(count);
      if (!o.ended.empty() || o.run.bEscaped) {
        ++nStepEnded;
        ADD_FAILURE() << where << ": " << (o.ended.empty() ? o.run.szProblem : o.ended);
        continue;
      }
      EXPECT_TRUE(o.run.armed.bFailed) << where << ": the allocation was not reached";
      EXPECT_STREQ(o.run.szProblem, "") << where;
      outcomes[o.run.szOutcome]++;
    }
    nEnded += nStepEnded;
    summary << "  " << kStepNames[step] << ": " << count << " allocations;";
    if (nStepEnded != 0) summary << " " << nStepEnded << " would end the machine;";
    for (const auto& [outcome, n] : outcomes) summary << " " << outcome << " x" << n;
    summary << "\n";
  }
  std::printf("%zu runs, %zu would end the machine\n%s", nRuns, nEnded, summary.str().c_str());
}

// The full sweep (label "long").
TEST_F(DriverAllocationSweep, EveryAllocationOfEveryEntryMayFail) { Sweep(UINT64_MAX); }

// Its short form for the ordinary run: every allocation of the small steps, a spread of the pin's
// creation (mostly the same registry calls, setting after setting).
TEST_F(DriverAllocationSweep, AnAllocationOfEveryEntryMayFail) { Sweep(50); }

}  // namespace
