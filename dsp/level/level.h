// The entry points every processor level builds from one source. Each build is compiled with
// its level's instruction-set options into its own namespace (dsp_l0 .. dsp_l4), so no
// instruction of a higher level can reach a lower build through a shared symbol.
#pragma once

#include "dsp/dsp.h"

#define DSP_DECLARE_LEVEL(ns)                                                                   \
  namespace ns {                                                                                \
  DSP_STATUS Abs(const float* pSrc, float* pDst, int32_t nLen);                                 \
  DSP_STATUS Copy(const float* pSrc, float* pDst, int32_t nLen);                                \
  DSP_STATUS Zero(float* pDst, int32_t nLen);                                                   \
  DSP_STATUS MulC(const float* pSrc, float fConst, float* pDst, int32_t nLen);                  \
  DSP_STATUS AddInPlace(const float* pSrc, float* pSrcDst, int32_t nLen);                       \
  DSP_STATUS Add(const float* pSrc1, const float* pSrc2, float* pDst, int32_t nLen);            \
  DSP_STATUS AddProductC(const float* pSrc, float fConst, float* pSrcDst, int32_t nLen);        \
  DSP_STATUS IirInit(tIirState** ppState, const float* pTaps, int32_t nOrder, const float* pDelay); \
  DSP_STATUS IirFilter(const float* pSrc, float* pDst, int32_t nLen, tIirState* pState);        \
  DSP_STATUS IirFree(tIirState* pState);                                                        \
  DSP_STATUS IirInitBiquad(tIirState** ppState, int32_t iContextId, const float* pTaps, int32_t nSections, \
                           const float* pDelay);                                                \
  DSP_STATUS FftInitAlloc(tFftSpec** ppSpec, int32_t nOrder, int32_t iFlag, int32_t iHint);     \
  DSP_STATUS FftFree(tFftSpec* pSpec);                                                          \
  DSP_STATUS FftForward(float* pSrcDst, const tFftSpec* pSpec, void* pWork);                    \
  DSP_STATUS FftForwardComplex(const float* pSrc, float* pDst, const tFftSpec* pSpec, void* pWork); \
  }

DSP_DECLARE_LEVEL(dsp_l0)
DSP_DECLARE_LEVEL(dsp_l1)
DSP_DECLARE_LEVEL(dsp_l2)
DSP_DECLARE_LEVEL(dsp_l3)
DSP_DECLARE_LEVEL(dsp_l4)

// The namespace of the build being compiled.
#if defined(DSP_LEVEL)
#if DSP_LEVEL == 0
#define DSP_LEVEL_NS dsp_l0
#elif DSP_LEVEL == 1
#define DSP_LEVEL_NS dsp_l1
#elif DSP_LEVEL == 2
#define DSP_LEVEL_NS dsp_l2
#elif DSP_LEVEL == 3
#define DSP_LEVEL_NS dsp_l3
#elif DSP_LEVEL == 4
#define DSP_LEVEL_NS dsp_l4
#else
#error "DSP_LEVEL must be 0 to 4"
#endif
#endif
