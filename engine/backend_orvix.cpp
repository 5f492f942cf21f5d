// The driver's build: the processor-dispatched primitives on the memory the driver lends it, and
// every buffer from non-paged pool under the driver's own tags.
#include "engine/backend_orvix.h"

#include <atomic>
#include <mutex>

#include "dsp/dsp.h"
#include "engine/engine_backend.h"
#include "platform/kernel/pool.h"

namespace ENGINE_NS {

constexpr ULONG kEqStateTag = MakePoolTag("QeRZ");
constexpr ULONG kEqBufferTag = MakePoolTag("rzQE");

namespace {
std::atomic<const tDriverMemory*> g_pDriverMemory{nullptr};

const tDriverMemory* DriverMemory() { return g_pDriverMemory.load(std::memory_order_acquire); }
}  // namespace

void BindDriverMemory(const tDriverMemory* pMemory) { g_pDriverMemory.store(pMemory, std::memory_order_release); }

void* AllocateBlockBuffer(size_t cbSize) {
  const tDriverMemory* memory = DriverMemory();
  return memory != nullptr ? ExAllocatePoolWithTag(NonPagedPool, cbSize, memory->blockTag) : nullptr;
}
void FreeBlockBuffer(void* pBuffer) {
  if (pBuffer != nullptr) ExFreePoolWithTag(pBuffer, DriverMemory()->blockTag);
}

void* AllocateEqState(size_t cbSize) { return ExAllocatePoolWithTag(NonPagedPool, cbSize, kEqStateTag); }
void FreeEqState(void* pState) {
  if (pState != nullptr) ExFreePoolWithTag(pState, kEqStateTag);
}

void* AllocateEqBuffer(size_t cbSize) { return ExAllocatePoolWithTag(NonPagedPool, cbSize, kEqBufferTag); }
void FreeEqBuffer(void* pBuffer) {
  if (pBuffer != nullptr) ExFreePoolWithTag(pBuffer, kEqBufferTag);
}

void BackendInitCpuLevel() { DspInitCpuLevel(); }

void VecCopy(const float* pSrc, float* pDst, int n) { DspCopy(pSrc, pDst, n); }
void VecZero(float* pDst, int n) { DspZero(pDst, n); }
void VecMulC(const float* pSrc, float c, float* pDst, int n) { DspMulC(pSrc, c, pDst, n); }
void VecAdd(const float* pSrc1, const float* pSrc2, float* pDst, int n) { DspAdd(pSrc1, pSrc2, pDst, n); }
void VecAddInPlace(const float* pSrc, float* pSrcDst, int n) { DspAddInPlace(pSrc, pSrcDst, n); }
void VecAddProductC(const float* pSrc, float c, float* pSrcDst, int n) { DspAddProductC(pSrc, c, pSrcDst, n); }

bool IirRunInit(tIirRun* pRun) {
  IirRunRelease(pRun);
  // The runs start from silence; the primitives take the delay line in their own layout.
  tIirState* state = nullptr;
  if (DspIirInit(&state, pRun->pTaps, pRun->iOrder, nullptr) != DSP_STATUS_OK) return false;
  pRun->pState = state;
  return true;
}

void IirRunProcess(tIirRun* pRun) {
  DspIirFilter(pRun->pSrc, pRun->pDst, pRun->iLength, static_cast<tIirState*>(pRun->pState));
}

void IirRunClear(tIirRun* pRun) {
  // The primitives keep the run's memory in their state: N values and a trailing 0.
  auto* state = static_cast<tIirState*>(pRun->pState);
  if (state != nullptr) VecZero(state->pDelay, state->iOrder + 1);
}

void IirRunRelease(tIirRun* pRun) {
  if (pRun->pState != nullptr) DspIirFree(static_cast<tIirState*>(pRun->pState));
  pRun->pState = nullptr;
}

// One order-10 set-up for every engine of the build, made by the first engine that needs
// it and kept for the life of the driver.
namespace {
std::mutex g_fftLock;
std::atomic<tFftSpec*> g_pFftSpec{nullptr};
}  // namespace

bool FftSharedInit() {
  if (g_pFftSpec.load(std::memory_order_acquire) != nullptr) return true;
  std::lock_guard<std::mutex> hold(g_fftLock);
  if (g_pFftSpec.load(std::memory_order_relaxed) != nullptr) return true;
  tFftSpec* spec = nullptr;
  if (DspFftInitAlloc(&spec, 10, 8 /* no normalisation */, 2) != DSP_STATUS_OK) return false;
  g_pFftSpec.store(spec, std::memory_order_release);
  return true;
}

void FftSharedRelease() {
  std::lock_guard<std::mutex> hold(g_fftLock);
  tFftSpec* spec = g_pFftSpec.exchange(nullptr, std::memory_order_acq_rel);
  if (spec != nullptr) DspFftFree(spec);
}

void Fft1024Forward(float* pData, void* pWork) {
  DspFftForward(pData, g_pFftSpec.load(std::memory_order_acquire), pWork);
}

}  // namespace ENGINE_NS

// The primitives' memory hooks, on the driver's.
namespace {

void* DriverAlloc(uint64_t cbSize) {
  const orvix::tDriverMemory* memory = orvix::DriverMemory();
  return memory != nullptr ? memory->hooks.pfnAlloc(cbSize) : nullptr;
}
void* DriverCalloc(uint64_t nCount, uint64_t cbElement) {
  const orvix::tDriverMemory* memory = orvix::DriverMemory();
  return memory != nullptr ? memory->hooks.pfnCalloc(nCount, cbElement) : nullptr;
}
void* DriverRealloc(void* p, uint64_t cbSize) {
  const orvix::tDriverMemory* memory = orvix::DriverMemory();
  return memory != nullptr ? memory->hooks.pfnRealloc(p, cbSize) : nullptr;
}
void DriverFree(void* p) {
  if (p != nullptr) orvix::DriverMemory()->hooks.pfnFree(p);
}

}  // namespace

const tDspAllocator g_DspAllocator = {DriverAlloc, DriverCalloc, DriverRealloc, DriverFree};
