// Runs the module chain's modules on float planes from stdin, so a Python test can hold each one
// against scipy and numpy models.
//   module_chain_probe tables
//       the chain's built-in data, as JSON
//   module_chain_probe module RATE ROW COLUMN...
//       switches the one module of ROW on with its columns 1.. (every other module off) at rate
//       index RATE, reads (mid, side) pairs of float32 and writes them after the modules, 32 frames
//       a step (a last partial step padded with zeros and cut again)
#include <cstdint>
#include <cstdio>
#include <vector>

#include "apo/sysfx/dsp/module_chain/module_chain.h"
#include "apo/sysfx/dsp/module_chain/module_chain_internal.h"
#include "apo/sysfx/dsp/tests/signal_probe.h"

using namespace sysfx;

namespace {

// Prints a resonant section's five coefficients as one JSON list, in the order k0 to k4.
void Section(const tResonantSection& s) {
  const float k[5] = {s.k0, s.k1, s.k2, s.k3, s.k4};
  probe::PrintList(k, 5);
}

// Writes one JSON object to stdout: a list with one entry per rate, then the tables shared by all
// rates. Each printf closes the brackets the one before opened, so the pieces must stay in this
// order.
void PrintTables() {
  std::printf("{\"rates\": [");
  for (int r = 0; r < kChainRates; ++r) {
    std::printf("%s{\"latency\": [", r ? ", " : "");
    for (int row = 0; row < 7; ++row) std::printf("%s%d", row ? ", " : "", CHAIN_LATENCY[r][row]);
    const tPseudoStereoRate& ps = PSEUDO_STEREO_RATES[r];
    std::printf("], \"pseudo\": {\"delays\": [%d, %d, %d, %d], \"sections\": [", ps.aiDelay[0], ps.aiDelay[1],
                ps.aiDelay[2], ps.aiDelay[3]);
    for (int i = 0; i < 3; ++i) {
      if (i) std::printf(", ");
      Section(ps.aSection[i]);
    }
    std::printf("], \"mid\": [%.9g, %.9g, %.9g]}, \"side_filter\": {\"taps\": ", ps.fMidX, ps.fMidX1, ps.fMidY1);
    const tSideFilterRate& sf = SIDE_FILTER_RATES[r];
    probe::PrintList(sf.pTaps, sf.nTaps);
    std::printf(", \"gains\": [%.9g, %.9g]}, \"room\": {\"section\": ", sf.afSideGain[0], sf.afSideGain[1]);
    const tRoomRate& room = ROOM_RATES[r];
    Section(room.section);
    std::printf(", \"lines\": [");
    for (int i = 0; i < 4; ++i) {
      std::printf("%s[%d, %.9g, %.9g]", i ? ", " : "", room.aLine[i].iDelay, room.aLine[i].fA, room.aLine[i].fB);
    }
    std::printf("], \"feed\": %.9g, \"input\": ", room.fFeed);
    probe::PrintList(room.pInputTaps, room.nInputTaps);
    std::printf(", \"lowpass\": [%.9g, %.9g, %.9g], \"side\": [", room.fLowB0, room.fLowB1, room.fLowA);
    for (int i = 0; i < 3; ++i) {
      if (i) std::printf(", ");
      // pSideTaps holds three filters back to back, nSideTaps taps each, the same indexing RunRoom
      // uses with room.iSideFilter.
      probe::PrintList(room.pSideTaps + i * room.nSideTaps, room.nSideTaps);
    }
    std::printf("]}, \"linked_gain\": [%.9g, %.9g], \"resonator\": {\"rise_fall\": [%.9g, %.9g], \"d1\": [",
                LINKED_GAIN_RISE_FALL[r][0], LINKED_GAIN_RISE_FALL[r][1], RESONATOR_RISE_FALL[r][0],
                RESONATOR_RISE_FALL[r][1]);
    for (int s = 0; s < kResonatorSets; ++s) std::printf("%s%d", s ? ", " : "", RESONATOR_D1[r][s]);
    std::printf("], \"sets\": [");
    for (int s = 0; s < kResonatorSets; ++s) {
      std::printf("%s[", s ? ", " : "");
      for (int i = 0; i < 3; ++i) {
        if (i) std::printf(", ");
        Section(RESONATOR_SETS[r][s][i]);
      }
      std::printf("]");
    }
    std::printf("]}, \"limiter\": [%.9g, %.9g]}", LIMITER_COEFFICIENTS[r][0], LIMITER_COEFFICIENTS[r][1]);
  }
  std::printf("], \"room_table\": [");
  for (int i = 0; i < 7; ++i) {
    const tRoomEntry& e = ROOM_TABLE[i];
    std::printf("%s[%.9g, %.9g, %.9g, %d]", i ? ", " : "", e.fTapGain, e.fInputGain, e.fOutputGain, e.iSideFilter);
  }
  std::printf("], \"gain_sets\": [");
  for (int s = 0; s < 7; ++s) {
    // The 7 x 3 sets are flattened into one list; only the very first entry, s 0 and v 0, goes
    // without a separating comma.
    for (int v = 0; v < 3; ++v) {
      const tLinkedGainSet& g = LINKED_GAIN_SETS[s][v];
      std::printf("%s[%.9g, %.9g, %d, %d]", s || v ? ", " : "", g.fGain, g.fOffset, g.iShift1, g.iShift2);
    }
  }
  std::printf("], \"resonator_gains\": [");
  for (int i = 0; i < 7; ++i) std::printf("%s[%.9g, %d]", i ? ", " : "", RESONATOR_GAINS[i].fGain, RESONATOR_GAINS[i].iShift);
  std::printf("], \"resonator_offsets\": [");
  for (int i = 0; i < 7; ++i) {
    if (i) std::printf(", ");
    // Rows are gain pairs and columns are indices, the order RunResonator reads them in.
    probe::PrintList(RESONATOR_OFFSETS.af[i], 7);
  }
  std::printf("], \"side_mid_gain\": [%.9g, %.9g]}\n", SIDE_FILTER_MID_GAIN[0], SIDE_FILTER_MID_GAIN[1]);
}

// RATE ROW COLUMN...
int RunModule(int argc, char** argv) {
  int rate, row;
  // argv starts at RATE. argc - 1 counts ROW and the COLUMN values, which equals the number of
  // columns set including column 0, so it may not exceed the row's column count.
  if (!probe::ParseInt(argv[0], 0, kChainRates - 1, &rate) || !probe::ParseInt(argv[1], 1, kChainRows - 1, &row) ||
      argc - 1 > kChainColumns[row]) {
    return 2;
  }
  // Columns 1 to argc - 2 take argv[2] to argv[argc - 1]; e.g. RATE ROW 3 0 gives argc 4 and sets
  // columns 0, 1 and 2 to 1, 3 and 0.
  int columns[4] = {1};  // column 0: on
  for (int col = 1; col < argc - 1; ++col) {
    if (!probe::ParseInt(argv[col + 1], INT32_MIN, INT32_MAX, &columns[col])) return 2;
  }
  tModuleChain* chain = CreateModuleChain();
  if (chain == nullptr) return 1;
  // Enables every row, so the chosen row's change is applied rather than left pending; the other
  // modules stay off as created.
  SetModuleChainParameter(chain, 0, 0, 0x7F);
  SetModuleChainParameter(chain, 0, 1, rate);
  for (int col = 0; col < argc - 1; ++col) SetModuleChainParameter(chain, row, col, columns[col]);
  int16_t silence[2 * kChainStep] = {};
  // In and out share the silent buffer, and its output is not used.
  ProcessModuleChain(chain, silence, silence, kChainStep);  // the silent first block applies the rows

  std::vector<float> planes = probe::ReadFloats();
  // Interleaved mid and side pairs; an odd trailing float is dropped by the division.
  const size_t frames = planes.size() / 2;
  // E.g. 70 frames run as steps at 0, 32 and 64; the last step holds 6 real frames and 26 zeros,
  // and only those 6 are copied back.
  for (size_t start = 0; start < frames; start += kChainStep) {
    for (size_t j = 0; j < kChainStep; ++j) {
      const bool in = start + j < frames;
      chain->afMid[j] = in ? planes[2 * (start + j)] : 0.0f;
      chain->afSide[j] = in ? planes[2 * (start + j) + 1] : 0.0f;
    }
    // Works on the chain's own afMid and afSide, which is why they are loaded before the call and
    // read after it.
    RunModuleChainStep(chain);
    for (size_t j = 0; j < kChainStep && start + j < frames; ++j) {
      planes[2 * (start + j)] = chain->afMid[j];
      planes[2 * (start + j) + 1] = chain->afSide[j];
    }
  }
  FreeModuleChain(chain);
  return probe::WriteFloats(planes);
}

}  // namespace

int main(int argc, char** argv) {
  // probe::Main gets the usage text, the tables command, and the module command with RunModule as
  // its handler.
  return probe::Main(argc, argv, "module_chain_probe tables | module RATE ROW COLUMN...", PrintTables,
                     {"module", 2, RunModule});
}
