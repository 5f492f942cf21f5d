#include "apo/sysfx/dsp/ac3/ac3_frame.h"

#include <algorithm>
#include <array>

namespace sysfx {

namespace {

constexpr int kFrameEndBits = 18;       // auxdatae, crcrsv, crc2
constexpr int kBlock3Extra = 47;
constexpr uint16_t kCrc1Factor = 0x6E87;  // x^-12784 mod the generator: crc1 precedes 798 words

// The register after shifting in a byte and then nBits more zero bits from zero, bit by bit as the
// generator defines it.
constexpr std::array<uint16_t, 256> CrcTable(int nZeroBits) {
  std::array<uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned reg = byte << 8;
    for (int bit = 0; bit < 8 + nZeroBits; ++bit) reg = (reg & 0x8000) ? ((reg << 1) ^ 0x8005) : (reg << 1);
    table[byte] = static_cast<uint16_t>(reg);
  }
  return table;
}
// Four words at a time: the code is linear, so the register after four words is the sum of each
// byte's table for the zero bits behind it (the register itself entering with the first word). The
// four words' lookups are independent; only the first word's wait for the register.
constexpr int kCrcWords = 4;
constexpr auto kCrcTables = [] {
  std::array<std::array<uint16_t, 256>, 2 * kCrcWords> tables{};
  for (int j = 0; j < kCrcWords; ++j) {
    const int behind = 16 * (kCrcWords - 1 - j);  // zero bits after word j
    tables[2 * j] = CrcTable(8 + behind);          // its high byte
    tables[2 * j + 1] = CrcTable(behind);          // its low byte
  }
  return tables;
}();

uint16_t MultiplyMod(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    b >>= 1;
    a <<= 1;
    if (a & 0x10000) a ^= 0x18005;
  }
  return static_cast<uint16_t>(r);
}

}  // namespace

int Ac3FullChannels(int nAcmod) {
  static constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  return kChannels[nAcmod & 7];
}

void WriteAc3Header(CBitWriter* w, const tAc3FrameSetup& s) {
  w->Put(0x0B77, 16);
  w->Put(0, 16);   // crc1, solved after block 3
  w->Put(0, 2);    // fscod: 48 kHz
  w->Put(36, 6);   // frmsizecod: 640 kbit/s
  w->Put(4, 5);    // bsid
  w->Put(0, 3);    // bsmod: complete main service
  w->Put(static_cast<uint32_t>(s.nAcmod), 3);
  if ((s.nAcmod & 1) && s.nAcmod != 1) w->Put(0, 2);  // cmixlev
  if (s.nAcmod & 4) w->Put(0, 2);                     // surmixlev
  if (s.nAcmod == 2) w->Put(static_cast<uint32_t>(s.nDsurmod), 2);
  w->Put(s.bLfe ? 1 : 0, 1);
  w->Put(static_cast<uint32_t>(s.nDialnorm), 5);
  // compre, langcode, audprodie, copyrightb, origbs, timecod1e, timecod2e, addbsie
  w->Put(0x08, 8);
}

namespace {

// The side information's fields are written in one go: field by field, whether a field completes a
// word is a branch that the fields' varying alignment makes unpredictable. This lists them with the
// writer's calls.
struct tFieldList {
  tAc3SideInfoFields* p;
  void Put(uint32_t value, int nBits) {
    p->awValue[p->nFields] = static_cast<uint16_t>(value);
    p->aBits[p->nFields++] = static_cast<uint8_t>(nBits);
    p->nBits += nBits;
  }
  template <typename T>
  void PutFields(const T* pValues, int nBits, int count) {
    for (int i = 0; i < count; ++i) Put(static_cast<uint32_t>(pValues[i]), nBits);
  }
};

void ListSideInfo(tFieldList* w, const tAc3FrameSetup& s, const tAc3BlockSideInfo& info) {
  const int nFull = s.nFullChannels;
  const bool first = info.iBlock == 0;
  for (int ch = 0; ch < nFull; ++ch) w->Put(info.abBlockSwitch[ch], 1);
  for (int ch = 0; ch < nFull; ++ch) w->Put(info.abDither[ch], 1);
  w->Put(0, 1);  // dynrnge
  if (first) {
    w->Put(1, 1);  // cplstre
    w->Put(0, 1);  // cplinu
  } else {
    w->Put(0, 1);
  }
  if (s.nAcmod == 2) {
    if (first) {
      w->Put(1, 1);  // rematstr
      w->Put(0, 4);  // rematflg
    } else {
      w->Put(0, 1);
    }
  }
  for (int ch = 0; ch < nFull; ++ch) w->Put(static_cast<uint32_t>(info.apExponents[ch]->iStrategy), 2);
  if (s.bLfe) w->Put(1, 1);  // lfeexpstr: D15
  for (int ch = 0; ch < nFull; ++ch) w->Put(kAc3BandwidthCode, 6);
  for (int ch = 0; ch < nFull; ++ch) {
    const tAc3Exponents& e = *info.apExponents[ch];
    w->Put(e.nFirst, 4);
    w->PutFields(e.aGroup, 7, e.nGroups);
    w->Put(0, 2);  // gainrng
  }
  if (s.bLfe) {
    const tAc3Exponents& e = *info.apExponents[nFull];
    w->Put(e.nFirst, 4);
    w->PutFields(e.aGroup, 7, e.nGroups);
  }
  if (first) {
    const tAc3AllocationCodes& c = kAc3AllocationCodes;
    w->Put(1, 1);  // baie
    w->Put(static_cast<uint32_t>(c.iSlowDecay), 2);
    w->Put(static_cast<uint32_t>(c.iFastDecay), 2);
    w->Put(static_cast<uint32_t>(c.iSlowGain), 2);
    w->Put(static_cast<uint32_t>(c.iDbPerBit), 2);
    w->Put(static_cast<uint32_t>(c.iFloor), 3);
  } else {
    w->Put(0, 1);
  }
  w->Put(1, 1);  // snroffste
  w->p->iSnrField = w->p->nFields;
  w->Put(static_cast<uint32_t>(info.snr.iCoarse), 6);
  for (int ch = 0; ch < s.nChannels; ++ch) {
    w->Put(static_cast<uint32_t>(info.snr.iFine), 4);
    w->Put(static_cast<uint32_t>(kAc3AllocationCodes.iFastGain), 3);
  }
  w->Put(0, 1);  // deltbaie
}

}  // namespace

void ListAc3AudioBlockSideInfo(const tAc3FrameSetup& s, const tAc3BlockSideInfo& info, tAc3SideInfoFields* pFields) {
  pFields->nFields = pFields->nBits = 0;
  tFieldList list = {pFields};
  ListSideInfo(&list, s, info);
}

void SetAc3SideInfoSnr(tAc3SideInfoFields* f, tAc3SnrOffset snr) {
  f->awValue[f->iSnrField] = static_cast<uint16_t>(snr.iCoarse);
  for (int i = f->iSnrField + 1; i < f->nFields - 1; i += 2) f->awValue[i] = static_cast<uint16_t>(snr.iFine);
}

void WriteAc3SideInfoFields(CBitWriter* w, const tAc3SideInfoFields& f) { w->PutFields(f.awValue, f.aBits, f.nFields); }

void WriteAc3AudioBlockSideInfo(CBitWriter* w, const tAc3FrameSetup& s, const tAc3BlockSideInfo& info) {
  tAc3SideInfoFields fields;
  ListAc3AudioBlockSideInfo(s, info, &fields);
  WriteAc3SideInfoFields(w, fields);
}

void BudgetAc3Block(int nHeaderBits, int* pBudget) {
  const int total = kAc3FrameBits - nHeaderBits - kFrameEndBits;
  const int base = (total - kBlock3Extra) / kAc3BlocksPerFrame;
  const int larger = total - kAc3BlocksPerFrame * base - kBlock3Extra;
  for (int b = 0; b < kAc3BlocksPerFrame; ++b) pBudget[b] = base + (b < larger ? 1 : 0);
  pBudget[3] += kBlock3Extra;
}

int PlanAc3SkipField(CBitWriter* w, int nSpareBits) {
  w->Put(nSpareBits >= 9 ? 1 : 0, 1);  // skiple
  if (nSpareBits < 9) return 1;
  const int bytes = std::min((nSpareBits - 9) / 8, 511);
  w->Put(static_cast<uint32_t>(bytes), 9);
  w->PutRepeated(0, 8, bytes);
  return 1 + 9 + 8 * bytes;
}

void FinishAc3Frame(CBitWriter* w, uint16_t* pFrame) {
  int fill = kAc3FrameBits - kFrameEndBits - static_cast<int>(w->BitsWritten());
  for (; fill > 0; fill -= 16) w->Put(0, std::min(fill, 16));
  w->Put(0, 1);   // auxdatae
  w->Put(0, 1);   // crcrsv
  w->Put(0, 16);  // crc2, below
  pFrame[kAc3FrameWords - 1] = Ac3Crc16(pFrame + kAc3Crc1Words, kAc3FrameWords - kAc3Crc1Words - 1);
}

uint16_t Ac3Crc16(const uint16_t* pWords, int nWords, uint16_t crc) {
  const auto& t = kCrcTables;
  unsigned reg = crc;
  int i = 0;
  for (; i + kCrcWords <= nWords; i += kCrcWords) {
    const unsigned x = reg ^ pWords[i], w1 = pWords[i + 1], w2 = pWords[i + 2], w3 = pWords[i + 3];
    reg = t[0][x >> 8] ^ t[1][x & 0xFF] ^ t[2][w1 >> 8] ^ t[3][w1 & 0xFF] ^ t[4][w2 >> 8] ^ t[5][w2 & 0xFF] ^
          t[6][w3 >> 8] ^ t[7][w3 & 0xFF];
  }
  // The rest a word at a time: the last word's tables have no zero bits behind.
  for (; i < nWords; ++i) {
    const unsigned x = reg ^ pWords[i];
    reg = t[2 * kCrcWords - 2][x >> 8] ^ t[2 * kCrcWords - 1][x & 0xFF];
  }
  return static_cast<uint16_t>(reg);
}

uint16_t SolveAc3Crc1(const uint16_t* pFrame) {
  return MultiplyMod(Ac3Crc16(pFrame + 2, kAc3Crc1Words - 2), kCrc1Factor);
}

}  // namespace sysfx
