// The room keeps all its state in its region of the delay line, from the write position down: the
// four lines (each its read delay + 1 long, each starting where the one before ends), the input
// history (whose oldest slot takes the input filter's output once read), the low-pass's previous
// output and its remainder, and the side history. Every slot shared by two of them is read by the
// one above before the one below writes it.
#include "apo/sysfx/dsp/module_chain/chain_modules.h"

namespace sysfx {

namespace {

// Offsets below the current position.
struct tRoomLayout {
  int32_t aiLine[5];  // where lines 1..4 take their input; [4] where the input history begins
  int32_t iX;         // the input filter's output (the input history's oldest slot)
  int32_t iSide;      // where the side history begins
};

tRoomLayout Layout(const tRoomRate& r) {
  tRoomLayout l{};
  for (int i = 0; i < 4; ++i) l.aiLine[i + 1] = l.aiLine[i] - (r.aLine[i].iDelay + 1);
  l.iX = l.aiLine[4] - (r.nInputTaps - 1);
  l.iSide = l.iX - 3;  // below the previous X, Y and Y's remainder
  return l;
}

}  // namespace

void ApplyRoom(tRoom* m, const int32_t* c) {
  if ((c[0] == 0 || c[0] == 1) && c[0] != m->bOn) {
    m->bOn = c[0];
    m->section = {};
  }
  TakeInRange(c[1], 0, 6, &m->iRoom);
}

void RunRoom(tRoom* m, int rate, tDelayLine* line, float* pMid, float* pSide) {
  const tRoomRate& r = ROOM_RATES[rate];
  const tRoomEntry& room = ROOM_TABLE[m->iRoom];
  const float* sideTaps = r.pSideTaps + room.iSideFilter * r.nSideTaps;
  const tRoomLayout at = Layout(r);
  const int32_t base = line->iPosition;
  for (int j = 0; j < kChainStep; ++j) {
    const int32_t q = base + j;
    const float x = pMid[j], z = pSide[j];
    const float e = RunResonantSection(r.section, &m->section, x);
    float p[4], t[4];
    for (int i = 0; i < 4; ++i) {
      const int32_t read = q + at.aiLine[i] - r.aLine[i].iDelay;
      p[i] = LineRead(line, read);
      t[i] = ClipUnit(r.aLine[i].fA * p[i] + r.aLine[i].fB * LineRead(line, read - 1));
    }
    const float u = ClipUnit(t[0] + r.fFeed * e);
    const float h = ClipUnit(-0.5f * (u + t[1] + t[2] + t[3]));
    const float in[4] = {ClipUnit(u + h), ClipUnit(t[2] + h), ClipUnit(t[1] + h), ClipUnit(t[3] + h)};  // lines 2 and 3 exchange
    const float g4 = 4.0f * room.fTapGain;
    const float front = ClipUnit(g4 * (p[0] + p[1] + p[2] + p[3]));
    const float diff = ClipUnit(g4 * ((p[0] + p[2]) - (p[1] + p[3])));

    // Mid: the input filter, its low-pass at full precision, the lines' sum.
    LineWrite(line, q + at.aiLine[4], ClipUnit(2.0f * room.fInputGain * x));
    const float xf = ClipUnit(LineDot(line, q + at.aiLine[4], r.pInputTaps, r.nInputTaps));
    const float prevX = LineRead(line, q + at.iX - 1);
    const float prevY = LineRead(line, q + at.iX - 2), prevRemainder = LineRead(line, q + at.iX - 3);
    const double y = static_cast<double>(r.fLowB0) * xf + static_cast<double>(r.fLowB1) * prevX +
                     static_cast<double>(r.fLowA) * (static_cast<double>(prevY) + prevRemainder);
    const float yf = static_cast<float>(y);
    LineWrite(line, q + at.iX, xf);
    LineWrite(line, q + at.iX - 1, yf);
    LineWrite(line, q + at.iX - 2, FlushTiny(static_cast<float>(y - yf)));
    pMid[j] = ClipUnit(2.0f * room.fOutputGain * ClipUnit(yf) + xf + front);

    // Side: its filter and the lines' difference.
    LineWrite(line, q + at.iSide, ClipUnit(2.0f * room.fInputGain * z));
    pSide[j] = ClipUnit(ClipUnit(LineDot(line, q + at.iSide, sideTaps, r.nSideTaps)) + diff);

    for (int i = 0; i < 4; ++i) LineWrite(line, q + at.aiLine[i], in[i]);
  }
}

}  // namespace sysfx
