// Signal-processing primitives: float vector operations, IIR filters and the forward complex
// FFT, each built once per processor level and dispatched to the build the processor allows.
#pragma once

#include <cstdint>

// Status of every primitive: 0 success, negative errors (nothing was written), positive notices.
typedef int32_t DSP_STATUS;
enum : int32_t {
  DSP_STATUS_OK = 0,
  DSP_STATUS_BAD_SIZE = -6,
  DSP_STATUS_NULL_POINTER = -8,
  DSP_STATUS_NO_MEMORY = -9,
  DSP_STATUS_DIVIDE_BY_ZERO = -10,
  DSP_STATUS_BAD_FFT_ORDER = -15,
  DSP_STATUS_BAD_FFT_FLAG = -16,
  DSP_STATUS_WRONG_CONTEXT = -17,
  DSP_STATUS_BAD_IIR_ORDER = -25,
  DSP_STATUS_OTHER_VENDOR = 20,
  DSP_STATUS_BAD_CPU_CODE = 21,
};

// ---- Processor level ---------------------------------------------------------------------

// Feature mask bits.
enum : uint64_t {
  DSP_CPU_MMX = 0x1,
  DSP_CPU_SSE = 0x2,
  DSP_CPU_SSE2 = 0x4,
  DSP_CPU_SSE3 = 0x8,
  DSP_CPU_SSSE3 = 0x10,
  DSP_CPU_MOVBE = 0x20,
  DSP_CPU_SSE41 = 0x40,
  DSP_CPU_SSE42 = 0x80,
  DSP_CPU_AVX = 0x100,
  DSP_CPU_AVX_OS = 0x200,
  DSP_CPU_AES = 0x400,
  DSP_CPU_CLMUL = 0x800,
};

// Chooses the level from the processor's features; 20 when the vendor is not "GenuineIntel".
DSP_STATUS DspInitCpuLevel();
// Sets the level from a processor code; 21 for an unknown code or a level this processor
// cannot execute.
DSP_STATUS DspSetCpuLevel(uint32_t uCpuCode);
// Writes the cached feature mask; returns 1, or DSP_STATUS_NULL_POINTER for a null word.
int32_t DspGetCpuFeatures(uint64_t* pMask);
DSP_STATUS DspGetCpuFeaturesEx(uint64_t* pMask, uint32_t* pRegs);
void DspCpuid(uint32_t* pRegs, uint32_t uLeaf, uint32_t uSubLeaf);
int32_t DspIsAvxUsable();
int32_t DspCheckCpuVendor();

// ---- Memory ------------------------------------------------------------------------------

// Memory hooks of the primitives. The deliverable that links the library defines
// g_DspAllocator (the driver on its non-paged pool routines; tests and benchmarks link
// dsp_malloc_allocator); it never changes at run time.
struct tDspAllocator {
  void* (*pfnAlloc)(uint64_t cbSize);
  void* (*pfnCalloc)(uint64_t nCount, uint64_t cbElement);
  void* (*pfnRealloc)(void* p, uint64_t cbSize);
  void (*pfnFree)(void* p);
};
extern const tDspAllocator g_DspAllocator;

// 32-byte aligned block of cbSize bytes, or null (also for a count of 0 or less).
void* DspMalloc(int32_t cbSize);
void DspFree(void* p);

// ---- Float vector operations -------------------------------------------------------------

DSP_STATUS DspAbs(const float* pSrc, float* pDst, int32_t nLen);
DSP_STATUS DspCopy(const float* pSrc, float* pDst, int32_t nLen);
DSP_STATUS DspZero(float* pDst, int32_t nLen);
DSP_STATUS DspMulC(const float* pSrc, float fConst, float* pDst, int32_t nLen);
DSP_STATUS DspAddInPlace(const float* pSrc, float* pSrcDst, int32_t nLen);
DSP_STATUS DspAdd(const float* pSrc1, const float* pSrc2, float* pDst, int32_t nLen);
DSP_STATUS DspAddProductC(const float* pSrc, float fConst, float* pSrcDst, int32_t nLen);

// ---- IIR filters -------------------------------------------------------------------------

constexpr int32_t IIR_CONTEXT_ARBITRARY = 0x49493031;  // 'II01'
constexpr int32_t IIR_CONTEXT_BIQUAD_TDF2 = 0x49493032;  // 'II02'
constexpr int32_t IIR_CONTEXT_BIQUAD_DF1 = 0x49493239;  // 'II29'
constexpr int32_t IIR_CHUNK = 1024;

// One filter and its memory; the arrays follow the record in the same block.
struct tIirState {
  int32_t iContextId;
  float* pTaps;          // tb[0..N], ta[1..N]
  float* pDelay;         // d[0..N-1], d[N] = 0
  int32_t iOrder;
  float* pBlockTaps;     // tb[k] four times each
  float* pLookAhead;     // G[k][0..3] for k = 1..N, then three rows of work-value weights
  int32_t iSections;     // biquad forms only
  float* pSectionTaps;   // biquad forms only
  float* pWork;          // IIR_CHUNK floats
  float* pWork2;         // biquad forms only
  int32_t bOwned;
};

// Taps b0..bN, a0..aN; pDelay holds N initial delay values or is null (silence).
DSP_STATUS DspIirInit(tIirState** ppState, const float* pTaps, int32_t nOrder, const float* pDelay);
DSP_STATUS DspIirFilter(const float* pSrc, float* pDst, int32_t nLen, tIirState* pState);
DSP_STATUS DspIirFree(tIirState* pState);

// ---- FFT ---------------------------------------------------------------------------------

enum : int32_t {
  FFT_NORM_FORWARD = 1,
  FFT_NORM_INVERSE = 2,
  FFT_NORM_SQRT = 4,
  FFT_NORM_NONE = 8,
};
constexpr int32_t FFT_SPEC_ID = 4;

struct tFftSpec {
  int32_t iId;
  int32_t iOrder;
  int32_t bScaleForward;
  int32_t bScaleInverse;
  float fScale;
  int32_t iHint;
  int32_t iWorkSize;
  int32_t bOwned;
  int32_t* pBitRevTable;
  float* pTwiddles;
  float* apLevelTwiddles[3];
};
static_assert(sizeof(tFftSpec) <= 136, "the size rule reserves 136 bytes for the record");

// Sizes in bytes of the transform set-up block, the init buffer and the work buffer.
DSP_STATUS DspFftGetSize(int32_t nOrder, int32_t iFlag, int32_t iHint, int32_t* pSpecSize, int32_t* pInitSize,
                         int32_t* pWorkSize);
// Builds a set-up in caller memory (pInitBuffer needed for orders above 10).
DSP_STATUS DspFftInit(tFftSpec** ppSpec, int32_t nOrder, int32_t iFlag, int32_t iHint, void* pSpecBuffer,
                      void* pInitBuffer);
DSP_STATUS DspFftInitAlloc(tFftSpec** ppSpec, int32_t nOrder, int32_t iFlag, int32_t iHint);
DSP_STATUS DspFftFree(tFftSpec* pSpec);
// In-place forward transform of 2^order interleaved complex floats. pWork: iWorkSize + 32
// bytes (the size DspFftGetSize reports), or null to allocate one for the call.
DSP_STATUS DspFftForward(float* pSrcDst, const tFftSpec* pSpec, void* pWork);
