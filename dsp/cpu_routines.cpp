// Routines around single processor instructions; identification goes through DspCpuid, so the
// stand-in processor of the tests answers it too.
#include "dsp/cpu_routines.h"

#include <immintrin.h>

#include <cstring>

#include "dsp/dsp.h"

namespace {

// Returns one register of a query made through DspCpuid, so a swapped probe answers it too;
// nRegister indexes EAX, EBX, ECX, EDX as 0 to 3, matching the enum below.
uint32_t Register(uint32_t uLeaf, int nRegister, uint32_t uSubLeaf = 0) {
  uint32_t regs[4];
  DspCpuid(regs, uLeaf, uSubLeaf);
  return regs[nRegister];
}
enum { kEax, kEbx, kEcx, kEdx };
// Only subleaf 0 is queried.
int32_t Bit(uint32_t uLeaf, int nRegister, int nBit) { return (Register(uLeaf, nRegister) >> nBit) & 1; }

// The x87 exception bits 0-5 (invalid, denormal, zero-divide, overflow, underflow, inexact) and
// their places in the portable layout.
constexpr uint32_t kPortableExceptions[6] = {DSP_FP_INVALID,  DSP_FP_DENORMAL,  DSP_FP_ZERODIVIDE,
                                             DSP_FP_OVERFLOW, DSP_FP_UNDERFLOW, DSP_FP_INEXACT};

// Bits 6 and up of uX87 are ignored, so a status word with stack or busy bits maps only its
// exception flags; 0x21 gives DSP_FP_INVALID | DSP_FP_INEXACT.
uint32_t PortableExceptions(uint32_t uX87) {
  uint32_t u = 0;
  for (int b = 0; b < 6; ++b) {
    if (uX87 & (1u << b)) u |= kPortableExceptions[b];
  }
  return u;
}

// Exception masks come from bits 0 to 5, rounding from bits 10 to 11, precision from bits 8 to 9
// and infinity from bit 12. Precision 11 (64 bits) sets neither precision flag.
uint32_t ToPortableControl(uint32_t uControl) {
  uint32_t u = PortableExceptions(uControl);
  u |= ((uControl >> 10) & 3) << 8;  // rounding: the same field two bits lower
  switch ((uControl >> 8) & 3) {     // precision; the reserved 01 reads as 64 bits
    case 0: u |= DSP_FP_PRECISION_24; break;
    case 2: u |= DSP_FP_PRECISION_53; break;
    default: break;
  }
  if (uControl & 0x1000) u |= DSP_FP_INFINITY;
  return u;
}

// The portable fields into the x87 word uOld; bits without a portable place stay.
uint32_t FromPortableControl(uint32_t uPortable, uint32_t uOld) {
  // 0x1F3F clears the six exception masks and bits 8 to 12 (precision, rounding, infinity); bits 6
  // to 7 and 13 up survive from uOld.
  uint32_t u = uOld & ~0x1F3Fu;
  for (int b = 0; b < 6; ++b) {
    if (uPortable & kPortableExceptions[b]) u |= 1u << b;
  }
  u |= ((uPortable >> 8) & 3) << 10;
  // Neither precision flag writes 11 (64 bits). PRECISION_24 leaves the field at 00 from the clear
  // above, and if both flags are set, 24 wins.
  if (!(uPortable & DSP_FP_PRECISION_24)) u |= (uPortable & DSP_FP_PRECISION_53 ? 2u : 3u) << 8;
  if (uPortable & DSP_FP_INFINITY) u |= 0x1000;
  return u;
}

}  // namespace

// Reports SSE as present without any query.
int32_t DspIsSseAvailable() { return 1; }
int32_t DspGetMaxCpuidLeaf() { return static_cast<int32_t>(Register(0, kEax)); }
int32_t DspHasTsc() { return Bit(1, kEdx, 4); }
int32_t DspHasMmx() { return Bit(1, kEdx, 23); }
int32_t DspHasSse() { return Bit(1, kEdx, 25); }
int32_t DspHasSse2() { return Bit(1, kEdx, 26); }
int32_t DspHasSse3() { return Bit(1, kEcx, 0); }
int32_t DspHasSsse3() { return Bit(1, kEcx, 9); }
int32_t DspHasSse41() { return Bit(1, kEcx, 19); }
int32_t DspHasSse42() { return Bit(1, kEcx, 20); }
int32_t DspHasMovbe() { return Bit(1, kEcx, 22); }

int32_t DspHasSeveralLogicalProcessors() {
  uint32_t regs[4];
  DspCpuid(regs, 1, 0);
  // Needs both the HTT flag (EDX bit 28) and a logical count above 1 in EBX bits 16 to 23; HTT set
  // with a count of 1 gives 0.
  return (regs[kEdx] & (1u << 28)) && ((regs[kEbx] >> 16) & 0xFF) > 1 ? 1 : 0;
}

int32_t DspHas64BitMode() {
  // Leaf 0x80000001 is queried only if the extended maximum leaf reaches it; bit 29 of its EDX is
  // long mode.
  if (Register(0x80000000, kEax) < 0x80000001) return 0;
  return Bit(0x80000001, kEdx, 29);
}

int32_t DspGetCoresPerPackage() {
  // Leaf 4 exists only if the maximum standard leaf is at least 4, otherwise one core is assumed.
  // EAX bits 26 to 31 of subleaf 0 hold the count minus one, so field 3 gives 4.
  if (Register(0, kEax) < 4) return 1;
  return 1 + static_cast<int32_t>(Register(4, kEax, 0) >> 26);
}

void DspGetCpuDescription(tDspCpuDescription* pDesc) {
  if (pDesc == nullptr) return;
  uint32_t leaf1[4], leaf2[4];
  DspCpuid(leaf1, 1, 0);
  DspCpuid(leaf2, 2, 0);
  const uint32_t eax = leaf1[kEax], ecx = leaf1[kEcx], edx = leaf1[kEdx];
  auto bit = [](uint32_t u, int b) { return static_cast<int32_t>((u >> b) & 1); };
  *pDesc = tDspCpuDescription{};
  // Base family, model and stepping only; the extended family and model are stored separately
  // below and are not combined with these.
  pDesc->iFamily = static_cast<int32_t>((eax >> 8) & 0xF);
  pDesc->iStepping = static_cast<int32_t>(eax & 0xF);
  pDesc->iModel = static_cast<int32_t>((eax >> 4) & 0xF);
  pDesc->iProcessorType = static_cast<int32_t>((eax >> 12) & 3);
  pDesc->uFeatureEdx = edx;
  pDesc->uLeaf2Eax = leaf2[kEax];
  pDesc->uLeaf2Edx = leaf2[kEdx];
  pDesc->bMmx = bit(edx, 23);
  pDesc->bSse = bit(edx, 25);
  pDesc->bSse2 = bit(edx, 26);
  pDesc->bSeveralLogical = DspHasSeveralLogicalProcessors();
  pDesc->bSse3 = bit(ecx, 0);
  pDesc->b64BitMode = DspHas64BitMode();
  pDesc->bSsse3 = bit(ecx, 9);
  pDesc->iCoresPerPackage = DspGetCoresPerPackage();
  pDesc->bSse41 = bit(ecx, 19);
  pDesc->bSse42 = bit(ecx, 20);
  pDesc->iExtendedFamily = static_cast<int32_t>((eax >> 20) & 0xFF);
  pDesc->iExtendedModel = static_cast<int32_t>((eax >> 16) & 0xF);
  pDesc->bMovbe = bit(ecx, 22);
  pDesc->bAvx = bit(ecx, 28);
  pDesc->bOsxsave = bit(ecx, 27);
}

uint64_t DspReadTimeStampCounter() { return __rdtsc(); }

// 0x1F80 masks all six SSE exceptions, rounds to nearest, clears the flags and leaves
// flush-to-zero and denormals-are-zero off; the old value is returned so DspLoadMxcsr can restore
// it.
uint32_t DspSetDefaultMxcsr() {
  const uint32_t uOld = _mm_getcsr();
  _mm_setcsr(0x1F80);
  return uOld;
}
uint32_t DspGetMxcsr() { return _mm_getcsr(); }
void DspLoadMxcsr(uint32_t uMxcsr) { _mm_setcsr(uMxcsr); }
uint32_t DspSetMxcsrMasked(uint32_t uValue, uint32_t uMask) {
  const uint32_t uOld = _mm_getcsr();
  // Only bits set in uMask are taken from uValue; the word before the change is returned.
  _mm_setcsr((uOld & ~uMask) | (uValue & uMask));
  return uOld;
}
void DspSetMxcsrRounding(uint32_t uRounding) {
  const uint32_t uOld = _mm_getcsr();
  // 0x6000 is the rounding field (bits 13 to 14). uRounding must already sit in that field, and
  // MXCSR is written only when the field differs.
  if ((uOld & 0x6000) != uRounding) _mm_setcsr((uOld & ~0x6000u) | uRounding);
}

uint32_t DspGetX87Control() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
uint32_t DspGetX87Status() {
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=m"(sw));
  return sw;
}
uint32_t DspGetX87StatusAndClear() {
  const uint32_t sw = DspGetX87Status();
  // fnclex clears the exception flags without waiting; the status returned is the one read before
  // the clear.
  __asm__ volatile("fnclex");
  return sw;
}
void DspLoadX87Control(uint32_t uControl) {
  // Only the low 16 bits of uControl are loaded.
  const uint16_t cw = static_cast<uint16_t>(uControl);
  __asm__ volatile("fldcw %0" : : "m"(cw));
}
uint32_t DspSetX87ControlMasked(uint32_t uValue, uint32_t uMask) {
  const uint32_t uOld = DspGetX87Control();
  DspLoadX87Control((uOld & ~uMask) | (uValue & uMask));
  return uOld;
}
uint32_t DspSetX87ControlIfChanged(uint32_t uValue, uint32_t uMask) {
  const uint32_t uOld = DspGetX87Control();
  // uValue is compared against the masked bits as given, so bits of uValue outside uMask make the
  // load happen every time; when they match, the load is skipped.
  if ((uOld & uMask) != uValue) DspLoadX87Control((uOld & ~uMask) | uValue);
  return uOld;
}

uint32_t DspSetPortableControl(uint32_t uValue, uint32_t uMask) {
  const uint32_t uOld = DspGetX87Control();
  // Bits in uMask come from uValue, the rest from the current control word in portable form; the
  // merged portable word is returned, not the old one.
  const uint32_t uMerged = (uValue & uMask) | (ToPortableControl(uOld) & ~uMask);
  DspLoadX87Control(FromPortableControl(uMerged, uOld));
  return uMerged;
}
uint32_t DspGetPortableStatus() {
  uint16_t sw;
  __asm__ volatile("fstsw %0" : "=m"(sw));  // waits for pending x87 work
  return PortableExceptions(sw);
}
uint32_t DspGetPortableStatusAndClear() {
  const uint32_t u = DspGetPortableStatus();
  __asm__ volatile("fnclex");
  return u;
}

int32_t DspIsNan(double f) {
  const uint64_t u = __builtin_bit_cast(uint64_t, f);
  // A NaN has all exponent bits set and a nonzero fraction; an infinity has a zero fraction and
  // gives 0.
  return (u & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (u & 0x000FFFFFFFFFFFFFull) != 0 ? 1 : 0;
}
int32_t DspIsFinite(double f) {
  // Finite unless the exponent is all ones, so both infinities and NaNs give 0.
  return (__builtin_bit_cast(uint64_t, f) & 0x7FF0000000000000ull) != 0x7FF0000000000000ull ? 1 : 0;
}

int32_t DspIsDenormalsAreZeroSupported() {
  // FXSAVE needs a 16-byte-aligned 512-byte area; zeroing it first means an MXCSR_MASK stored as 0
  // reads as 0.
  alignas(16) uint8_t area[512];
  std::memset(area, 0, sizeof area);
  _fxsave(area);
  uint32_t uMask;
  std::memcpy(&uMask, area + 28, sizeof uMask);  // MXCSR_MASK
  // A zero mask means the processor reports none; otherwise bit 6 is the denormals-are-zero bit.
  return uMask != 0 && (uMask & 0x40) ? 1 : 0;
}

int32_t DspGetCacheSizeFromDescriptors(const int32_t* pTable) {
  if (pTable == nullptr || !DspCheckCpuVendor()) return -1;
  uint32_t regs[4];
  DspCpuid(regs, 2, 0);
  // The low byte of EAX says how many times leaf 2 must be queried; only the single-query case is
  // handled, and any other count gives -1.
  if ((regs[kEax] & 0xFF) != 1) return -1;
  uint8_t aBytes[16];
  int nBytes = 0;
  for (int r = 0; r < 4; ++r) {
    if (regs[r] & 0x80000000u) continue;  // no descriptors in this register
    // The low byte of EAX is the count, not a descriptor, so its bytes start at 1; a register with
    // bit 31 set is skipped. At most 15 bytes are collected.
    for (int b = r == kEax ? 1 : 0; b < 4; ++b) aBytes[nBytes++] = static_cast<uint8_t>(regs[r] >> (8 * b));
  }
  // pTable holds descriptor and size pairs ending at a zero descriptor. The first table entry
  // found among the bytes wins, in table order, and no match gives -1.
  for (const int32_t* p = pTable; p[0] != 0; p += 2) {
    for (int i = 0; i < nBytes; ++i) {
      if (aBytes[i] == static_cast<uint8_t>(p[0])) return p[1];
    }
  }
  return -1;
}
