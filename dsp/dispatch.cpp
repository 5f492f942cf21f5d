// Every dispatched operation reads the level on each call and jumps to that level's build.
#include "dsp/cpu_level.h"
#include "dsp/fft_internal.h"
#include "dsp/level/level.h"
#include "dsp/sim.h"

namespace {

// Reads the level afresh on every call with relaxed ordering, so a level change takes effect on
// the next dispatched call. The value indexes the five-entry tables below directly and must
// therefore lie in 0..4.
int32_t Level() { return g_nDspCpuLevel.load(std::memory_order_relaxed); }

// Operations built once per level.
#define DSP_PER_LEVEL(fn) {dsp_l0::fn, dsp_l1::fn, dsp_l2::fn, dsp_l3::fn, dsp_l4::fn}
// Levels 2 and 3 share one build.
#define DSP_SHARED_2_3(fn) {dsp_l0::fn, dsp_l1::fn, dsp_l2::fn, dsp_l2::fn, dsp_l4::fn}
// Levels 0 to 3 share one build.
#define DSP_SHARED_0_3(fn) {dsp_l0::fn, dsp_l0::fn, dsp_l0::fn, dsp_l0::fn, dsp_l4::fn}

// Each table holds one function pointer per level, 0 to 4. Typing them all as the level-0 pointer
// type requires every level's build to keep the same signature.
constexpr decltype(&dsp_l0::Abs) kAbs[] = DSP_PER_LEVEL(Abs);
constexpr decltype(&dsp_l0::Copy) kCopy[] = DSP_PER_LEVEL(Copy);
constexpr decltype(&dsp_l0::Zero) kZero[] = DSP_PER_LEVEL(Zero);
constexpr decltype(&dsp_l0::MulC) kMulC[] = DSP_PER_LEVEL(MulC);
// A shared build fills two slots. Here level 3 reads slot 3, which is dsp_l2::AddInPlace.
constexpr decltype(&dsp_l0::AddInPlace) kAddInPlace[] = DSP_SHARED_2_3(AddInPlace);
constexpr decltype(&dsp_l0::Add) kAdd[] = DSP_SHARED_2_3(Add);
constexpr decltype(&dsp_l0::AddProductC) kAddProductC[] = DSP_SHARED_2_3(AddProductC);
constexpr decltype(&dsp_l0::IirInit) kIirInit[] = DSP_PER_LEVEL(IirInit);
constexpr decltype(&dsp_l0::IirFilter) kIirFilter[] = DSP_PER_LEVEL(IirFilter);
// Levels 0 to 3 free through dsp_l0::IirFree, and level 4 uses its own. Because the level is read
// per call, Init, Filter and Free of one state each go to the build of whatever level holds at
// that moment.
constexpr decltype(&dsp_l0::IirFree) kIirFree[] = DSP_SHARED_0_3(IirFree);
constexpr decltype(&dsp_l0::IirInitBiquad) kIirInitBiquad[] = DSP_PER_LEVEL(IirInitBiquad);
constexpr decltype(&dsp_l0::FftInitAlloc) kFftInitAlloc[] = DSP_PER_LEVEL(FftInitAlloc);
constexpr decltype(&dsp_l0::FftFree) kFftFree[] = DSP_SHARED_0_3(FftFree);
constexpr decltype(&dsp_l0::FftForward) kFftForward[] = DSP_PER_LEVEL(FftForward);
constexpr decltype(&dsp_l0::FftForwardComplex) kFftForwardComplex[] = DSP_PER_LEVEL(FftForwardComplex);

}  // namespace

// Each wrapper forwards its arguments unchanged and returns the build's status as it is.
DSP_STATUS DspAbs(const float* pSrc, float* pDst, int32_t nLen) { return kAbs[Level()](pSrc, pDst, nLen); }
DSP_STATUS DspCopy(const float* pSrc, float* pDst, int32_t nLen) { return kCopy[Level()](pSrc, pDst, nLen); }
DSP_STATUS DspZero(float* pDst, int32_t nLen) { return kZero[Level()](pDst, nLen); }
DSP_STATUS DspMulC(const float* pSrc, float fConst, float* pDst, int32_t nLen) {
  return kMulC[Level()](pSrc, fConst, pDst, nLen);
}
DSP_STATUS DspAddInPlace(const float* pSrc, float* pSrcDst, int32_t nLen) {
  return kAddInPlace[Level()](pSrc, pSrcDst, nLen);
}
DSP_STATUS DspAdd(const float* pSrc1, const float* pSrc2, float* pDst, int32_t nLen) {
  return kAdd[Level()](pSrc1, pSrc2, pDst, nLen);
}
DSP_STATUS DspAddProductC(const float* pSrc, float fConst, float* pSrcDst, int32_t nLen) {
  return kAddProductC[Level()](pSrc, fConst, pSrcDst, nLen);
}
DSP_STATUS DspIirInit(tIirState** ppState, const float* pTaps, int32_t nOrder, const float* pDelay) {
  return kIirInit[Level()](ppState, pTaps, nOrder, pDelay);
}
DSP_STATUS DspIirFilter(const float* pSrc, float* pDst, int32_t nLen, tIirState* pState) {
  return kIirFilter[Level()](pSrc, pDst, nLen, pState);
}
DSP_STATUS DspIirFree(tIirState* pState) { return kIirFree[Level()](pState); }
DSP_STATUS DspFftInitAlloc(tFftSpec** ppSpec, int32_t nOrder, int32_t iFlag, int32_t iHint) {
  return kFftInitAlloc[Level()](ppSpec, nOrder, iFlag, iHint);
}
DSP_STATUS DspFftFree(tFftSpec* pSpec) { return kFftFree[Level()](pSpec); }
// The in-place transform; it reaches the same per-level FftForward builds that the
// source/destination form below uses through its own table.
DSP_STATUS DspFftForward(float* pSrcDst, const tFftSpec* pSpec, void* pWork) {
  return kFftForward[Level()](pSrcDst, pSpec, pWork);
}
// Declared in fft_internal.h without the Dsp prefix, it takes source and destination apart.
DSP_STATUS FftForwardComplex(const float* pSrc, float* pDst, const tFftSpec* pSpec, void* pWork) {
  return kFftForwardComplex[Level()](pSrc, pDst, pSpec, pWork);
}
// The biquad set-up takes a context id and a section count rather than a filter order, and is
// dispatched like the other set-ups.
DSP_STATUS DspSimIirInitBiquad(tIirState** ppState, int32_t iContextId, const float* pTaps, int32_t nSections,
                               const float* pDelay) {
  return kIirInitBiquad[Level()](ppState, iContextId, pTaps, nSections, pDelay);
}
