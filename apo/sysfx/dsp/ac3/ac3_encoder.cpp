#include "apo/sysfx/dsp/ac3/ac3_encoder.h"

#include <algorithm>

namespace sysfx {

namespace {

constexpr int kBandwidthIndex = 9;  // chbwcod 36

// Input slots in coding order per acmod; the LFE (slot 5) follows when lfeon.
constexpr int kSlotsByAcmod[8][5] = {
    {0, 2}, {1}, {0, 2}, {0, 1, 2}, {0, 2, 3}, {0, 1, 2, 3}, {0, 2, 3, 4}, {0, 1, 2, 3, 4},
};

void ClearAc3State(tAc3Encoder* e) {
  for (tAc3ChannelState& ch : e->aChannel) ch = tAc3ChannelState();
  for (auto& section : e->aafLfeFilter) std::fill(section, section + 4, 0.0);
  SetUpAc3Transform(&e->transform);
}

bool HasPointers(const tAc3EncoderParams* p) {
  return p != nullptr && p->ppInput != nullptr && p->pStrides != nullptr && p->pOutput != nullptr;
}

bool HasChannelInputs(const tAc3FrameSetup& s, const tAc3EncoderParams* p) {
  for (int ch = 0; ch < s.nChannels; ++ch) {
    if (p->ppInput[s.aiSlot[ch]] == nullptr) return false;
  }
  return true;
}

// First block of a frame: clears the state after a reset, reads and checks the record, writes the
// sync and bit-stream information and sets the block budgets.
int16_t InitAc3Encoder(tAc3Encoder* e, const tAc3EncoderParams* p) {
  if (!HasPointers(p)) return kAc3StatusNullPointer;
  if (e->bClearPending) {
    ClearAc3State(e);
    e->bClearPending = false;
  }
  const int fscod = (p->wConfig >> 12) & 3;
  const int acmod = p->wConfig & 7;
  const int dialnorm = p->wBitStream & 31;
  const int bandwidth = (p->wBitStream >> 7) & 15;
  if (fscod != 0) return kAc3StatusBadFscod;
  if (acmod != 2 && acmod != 7) return kAc3StatusBadAcmod;
  if (dialnorm == 0) return kAc3StatusBadDialnorm;
  if (bandwidth != kBandwidthIndex) return kAc3StatusBadBandwidth;

  tAc3FrameSetup& s = e->setup;
  s.nAcmod = acmod;
  s.bLfe = (p->wConfig >> 3) & 1;
  s.nDialnorm = dialnorm;
  s.nDsurmod = (p->wBitStream >> 5) & 3;
  s.nFullChannels = Ac3FullChannels(acmod);
  s.nChannels = s.nFullChannels + (s.bLfe ? 1 : 0);
  for (int ch = 0; ch < s.nFullChannels; ++ch) s.aiSlot[ch] = kSlotsByAcmod[acmod][ch];
  if (s.bLfe) s.aiSlot[s.nFullChannels] = kAc3SlotLfe;
  if (!HasChannelInputs(s, p)) return kAc3StatusNullPointer;

  e->pFrame = p->pOutput;
  e->writer.Start(p->pOutput, kAc3FrameBits);
  WriteAc3Header(&e->writer, s);
  BudgetAc3Block(static_cast<int>(e->writer.BitsWritten()), e->aiBudget);
  e->iCarryBits = 0;
  e->bFrameOpen = true;
  return kAc3StatusOk;
}

// The input stage of every channel and the transient flags of the full channels.
void PrepareAc3Inputs(tAc3Encoder* e, const tAc3EncoderParams* p, tAc3TransientFlags* pFlags) {
  const tAc3FrameSetup& s = e->setup;
  tAc3InputChannel inputs[kAc3MaxChannels] = {};
  for (int ch = 0; ch < s.nChannels; ++ch) {
    tAc3ChannelState& c = e->aChannel[ch];
    tAc3InputChannel& in = inputs[ch];
    in.pIn = p->ppInput[s.aiSlot[ch]];
    in.nStride = p->pStrides[s.aiSlot[ch]];
    in.bLfe = ch == s.nFullChannels;
    in.pDcState = &c.fDcState;
    in.pFilter = in.bLfe ? e->aafLfeFilter : c.transient.aafFilter;
    in.pOut = c.Current();
  }
  RunAc3InputStage(inputs, s.nChannels);
  for (int ch = 0; ch < s.nFullChannels; ++ch) {
    tAc3ChannelState& c = e->aChannel[ch];
    pFlags[ch] = DetectAc3Transient(&c.transient, inputs[ch]);
    c.bBlockSwitch = pFlags[ch].bBlockSwitch;
    if (e->iBlock <= 4) c.transient.fPrevEnergy = inputs[ch].fEnergy;  // saved now, the previous flag below
  }
}

// Transform, exponents and masking curve of one conditioned channel.
void AnalyseAc3Channel(tAc3Encoder* e, int ch, const tAc3TransientFlags& flags) {
  tAc3ChannelState& c = e->aChannel[ch];
  const bool lfe = e->setup.aiSlot[ch] == kAc3SlotLfe;
  const bool blockSwitch = !lfe && flags.bBlockSwitch;
  RunAc3Transform(&e->transform, c.Previous(), c.Current(), blockSwitch, c.afCoeff);
  c.iCurrent = 1 - c.iCurrent;

  const int end = lfe ? kAc3LfeEndMantissa : kAc3EndMantissa;
  ExtractAc3Exponents(c.afCoeff, end, c.aRawExp);
  int strategy = kAc3ExpD15;
  if (!lfe) {
    const bool previousSwitch = c.transient.bPrevBlockSwitch;
    strategy = (blockSwitch || (e->iBlock > 0 && previousSwitch) || flags.bStrong) ? kAc3ExpD45 : kAc3ExpD25;
  }
  ApplyAc3ExponentStrategy(c.aRawExp, end, strategy, &c.exponents);
  ComputeAc3Mask(c.exponents.aExp, end, kAc3AllocationCodes, &c.mask);
}

// One audio block into the frame; advances nothing.
void EncodeAc3BlockCore(tAc3Encoder* e, const tAc3EncoderParams* p) {
  const tAc3FrameSetup& s = e->setup;
  tAc3BlockSideInfo info = {};
  info.iBlock = e->iBlock;
  tAc3BlockAllocation allocation = {};
  allocation.nChannels = s.nChannels;
  tAc3TransientFlags flags[kAc3MaxChannels] = {};  // none for the LFE
  PrepareAc3Inputs(e, p, flags);
  for (int ch = 0; ch < s.nChannels; ++ch) {
    AnalyseAc3Channel(e, ch, flags[ch]);
    tAc3ChannelState& c = e->aChannel[ch];
    if (ch < s.nFullChannels) {
      const bool blockSwitch = flags[ch].bBlockSwitch;
      info.abBlockSwitch[ch] = blockSwitch;
      info.abDither[ch] = !blockSwitch && !c.transient.bPrevBlockSwitch;
      if (e->iBlock <= 4) c.transient.bPrevBlockSwitch = blockSwitch;
    }
    info.apExponents[ch] = &c.exponents;
    allocation.apMask[ch] = &c.mask;
    allocation.apBap[ch] = c.aBap;
  }

  const int available = e->aiBudget[e->iBlock] + e->iCarryBits;
  tAc3SideInfoFields& side = e->sideInfo;
  ListAc3AudioBlockSideInfo(s, info, &side);
  const int sideBits = side.nBits;
  const int fixedBits = sideBits + 1;  // with skiple
  int mantissaBits = 0;
  SetAc3SideInfoSnr(&side, SearchAc3SnrOffset(allocation, available - fixedBits, &mantissaBits));

  tAc3MantissaGroups groups;
  for (int ch = 0; ch < s.nChannels; ++ch) {
    tAc3ChannelState& c = e->aChannel[ch];
    QuantizeAc3ChannelMantissas(c.afCoeff, c.exponents.aExp, c.aBap, c.mask.nEnd, &groups, &c.mantissas);
  }
  CloseAc3MantissaGroups(&groups);

  CBitWriter& w = e->writer;
  WriteAc3SideInfoFields(&w, side);
  const int skipBits = PlanAc3SkipField(&w, available - fixedBits - mantissaBits);
  for (int ch = 0; ch < s.nChannels; ++ch) WriteAc3Mantissas(&w, e->aChannel[ch].mantissas);
  e->iCarryBits = available - sideBits - skipBits - mantissaBits;

  // The budgets put the end of block 3 past the 5/8 point, so words 2..799 are final here.
  if (e->iBlock == 3) e->pFrame[1] = SolveAc3Crc1(e->pFrame);
  if (e->iBlock == kAc3BlocksPerFrame - 1) {
    FinishAc3Frame(&w, e->pFrame);
    e->bFrameOpen = false;
  }
}

void Advance(tAc3Encoder* e) { e->iBlock = (e->iBlock + 1) % kAc3BlocksPerFrame; }

}  // namespace

void RunAc3EncoderCommand(tAc3Encoder* e, tAc3EncoderResult* pResult, const tAc3EncoderCommand* pCommand) {
  if (pResult == nullptr) return;
  if (e == nullptr || pCommand == nullptr) {
    *pResult = {-1, -1, nullptr};
    return;
  }
  if (pCommand->wCommand == kAc3CommandReset) {
    e->bClearPending = true;
    e->bFrameOpen = false;
    e->iBlock = 0;
    *pResult = {kAc3ResultTag, kAc3StatusOk, nullptr};
    return;
  }
  if (pCommand->wCommand != kAc3CommandEncodeBlock) {
    *pResult = {-1, -1, nullptr};
    return;
  }
  tAc3OutputDescriptor& d = e->descriptor;
  d.iWordsWritten = 0;
  *pResult = {kAc3ResultTag, kAc3StatusOk, &d};
  if (pCommand->wStatus != 0) {
    // A skipped block keeps its place in the frame, and the frame that misses it is not finished.
    e->bFrameOpen = false;
    pResult->iStatus = static_cast<int16_t>(pCommand->wStatus);
    Advance(e);
    return;
  }
  const tAc3EncoderParams* p = pCommand->pParams;
  if (e->iBlock == 0) {
    const int16_t status = InitAc3Encoder(e, p);
    if (status != kAc3StatusOk) {
      // The frame was not set up: stay at block 0.
      e->bFrameOpen = false;
      pResult->iStatus = status;
      return;
    }
  } else if (!HasPointers(p) || (e->bFrameOpen && !HasChannelInputs(e->setup, p))) {
    // The frame misses this block: continuing it would send five blocks under a six-block header
    // with valid CRCs, so the rest of it is left unwritten.
    e->bFrameOpen = false;
    pResult->iStatus = kAc3StatusNullPointer;
    Advance(e);
    return;
  }
  if (e->bFrameOpen) {
    // Blocks continue the frame at its running count, which the caller passes back as the word
    // offset; the frame buffer is the record's, and nothing goes past its 1280 words.
    const size_t stored = e->writer.WordsStored();
    const size_t before = e->iBlock == 0 ? 0 : stored;  // block 0 counts the header's words
    e->pFrame = p->pOutput;
    e->writer.Resume(p->pOutput + stored, kAc3FrameBits - stored * 16);
    EncodeAc3BlockCore(e, p);
    d.iWordsWritten = static_cast<int16_t>(e->writer.WordsStored() - before);
    d.iFrameWords = static_cast<int16_t>(e->writer.WordsStored());
    d.pWritePosition = e->writer.WritePosition();
  }
  Advance(e);
}

}  // namespace sysfx
