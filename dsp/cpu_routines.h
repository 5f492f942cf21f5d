// Small routines around single processor instructions: identification bits, the time-stamp
// counter, MXCSR, the x87 control and status words (also in a portable layout), number class
// tests, denormals-are-zero support and cache size from the CPUID descriptors. The level choice
// uses none of them but the SSE test; they are here for callers that tune around the
// processor. Results are 32-bit integers unless stated; identification goes through DspCpuid.
#pragma once

#include <cstdint>

// Always 1: x86-64 guarantees SSE.
int32_t DspIsSseAvailable();
// EAX of CPUID leaf 0.
int32_t DspGetMaxCpuidLeaf();
// CPUID leaf 1 bits as 0 or 1: EDX 4, 23, 25, 26; ECX 0, 9, 19, 20, 22.
int32_t DspHasTsc();
int32_t DspHasMmx();
int32_t DspHasSse();
int32_t DspHasSse2();
int32_t DspHasSse3();
int32_t DspHasSsse3();
int32_t DspHasSse41();
int32_t DspHasSse42();
int32_t DspHasMovbe();
// 1 when leaf 1 EDX bit 28 is set and EBX bits 16-23 exceed 1.
int32_t DspHasSeveralLogicalProcessors();
// Leaf 0x80000001 EDX bit 29; 0 when leaf 0x80000000 reports no such leaf.
int32_t DspHas64BitMode();
// 1 + leaf 4 (sub-leaf 0) EAX bits 26-31 when leaf 4 exists, else 1.
int32_t DspGetCoresPerPackage();

struct tDspCpuDescription {
  int32_t iFamily;         // leaf 1 EAX bits 8-11
  int32_t iStepping;       // bits 0-3
  int32_t iModel;          // bits 4-7
  int32_t iProcessorType;  // bits 12-13
  uint32_t uFeatureEdx;    // leaf 1 EDX
  uint32_t uLeaf2Eax;
  uint32_t uLeaf2Edx;
  int32_t bMmx, bSse, bSse2, bSeveralLogical, bSse3, b64BitMode, bSsse3;
  int32_t iCoresPerPackage;
  int32_t bSse41, bSse42;
  int32_t iExtendedFamily;  // leaf 1 EAX bits 20-27
  int32_t iExtendedModel;   // bits 16-19
  int32_t bMovbe, bAvx, bOsxsave;
};
void DspGetCpuDescription(tDspCpuDescription* pDesc);

// The 64-bit time-stamp counter.
uint64_t DspReadTimeStampCounter();

// MXCSR: default (0x1F80, returning the previous value), read, load, masked set (returns the
// old value) and rounding (bits 13-14, written only when they differ).
uint32_t DspSetDefaultMxcsr();
uint32_t DspGetMxcsr();
void DspLoadMxcsr(uint32_t uMxcsr);
uint32_t DspSetMxcsrMasked(uint32_t uValue, uint32_t uMask);
void DspSetMxcsrRounding(uint32_t uRounding);

// The x87 control and status words.
uint32_t DspGetX87Control();
uint32_t DspGetX87Status();
uint32_t DspGetX87StatusAndClear();
// control := (old and not mask) or (value and mask); returns the old control word.
uint32_t DspSetX87ControlMasked(uint32_t uValue, uint32_t uMask);
// Writes (old and not mask) or value only when (old and mask) differs from value; returns old.
uint32_t DspSetX87ControlIfChanged(uint32_t uValue, uint32_t uMask);
void DspLoadX87Control(uint32_t uControl);

// The portable layout of the x87 words: exceptions (masks in the control word, flags in the
// status word) invalid 0x10, denormal 0x80000, zero-divide 0x8, overflow 0x4, underflow 0x2,
// inexact 0x1; rounding 0x300 (the x87 rounding field); precision 0x20000 for 24 bits,
// 0x10000 for 53, 0 for 64; infinity control 0x40000.
enum : uint32_t {
  DSP_FP_INEXACT = 0x1,
  DSP_FP_UNDERFLOW = 0x2,
  DSP_FP_OVERFLOW = 0x4,
  DSP_FP_ZERODIVIDE = 0x8,
  DSP_FP_INVALID = 0x10,
  DSP_FP_DENORMAL = 0x80000,
  DSP_FP_ROUNDING = 0x300,
  DSP_FP_PRECISION_24 = 0x20000,
  DSP_FP_PRECISION_53 = 0x10000,
  DSP_FP_INFINITY = 0x40000,
};
// Merges (value and mask) with the current control word in the portable layout, loads the
// result and returns it.
uint32_t DspSetPortableControl(uint32_t uValue, uint32_t uMask);
// The x87 exception flags in the portable layout, after pending x87 work; the second also
// clears them.
uint32_t DspGetPortableStatus();
uint32_t DspGetPortableStatusAndClear();

// 1 when the double is a NaN; 1 when it is finite.
int32_t DspIsNan(double f);
int32_t DspIsFinite(double f);

// 1 when FXSAVE reports an MXCSR mask with bit 6 (denormals are zero) set.
int32_t DspIsDenormalsAreZeroSupported();

// The value of the first entry of a caller's table of {descriptor, value} pairs, ended by a zero
// descriptor, whose descriptor byte the processor reports in CPUID leaf 2; -1 when none does,
// on a processor other than "GenuineIntel" or when leaf 2 needs more than one query.
int32_t DspGetCacheSizeFromDescriptors(const int32_t* pTable);
