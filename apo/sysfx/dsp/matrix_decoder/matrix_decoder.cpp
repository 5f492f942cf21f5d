/*
 * Decodes a stereo pair inside an interleaved float buffer by handing it to the matrix core as
 * double planes and mixing the results back. PlanWriteBack turns the channel count and the
 * side-pair, alternate and swap flags into the input pair and a list of channel writes, and
 * PlanFits checks that list before the buffer is read. RunMatrixDecoder then copies whole groups
 * of the pair into zeroed planes, resets the core on first use, runs it in place on the planes,
 * and applies the plan frame by frame.
 */
#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder.h"

#include <cstdlib>
#include <cstring>

#include "apo/sysfx/dsp/sample_access.h"

namespace sysfx {

namespace {

// At most 7 entries are ever planned (2 + 5 for an 8-channel frame), so Set and Add stay inside
// the array.
constexpr uint32_t kMaxWriteBacks = 8;
constexpr double kSidePairScale = 1.414;

// One channel of the frame the write-back sets from a plane: replaced by scale x plane, or added.
struct tWriteBack {
  uint32_t iChannel;
  int iPlane;
  bool bReplace;
};

struct tWritePlan {
  uint32_t iLeft, iRight;  // the input pair
  tWriteBack aEntry[kMaxWriteBacks];
  uint32_t nEntries;
  void Set(uint32_t channel, int plane) { aEntry[nEntries++] = {channel, plane, true}; }
  void Add(uint32_t channel, int plane) { aEntry[nEntries++] = {channel, plane, false}; }
};

// Where the pair comes from and where the planes go, for the channel count and the flags.
tWritePlan PlanWriteBack(uint32_t channels, bool sidePair, bool alternate, bool swap) {
  tWritePlan plan{};
  // Example: side pair, not alternate, no swap reads channels 4 and 5, writes L and R to 4 and 5,
  // and writes Ls and Rs to 6 and 7. The same flags in a 6-channel frame fail PlanFits.
  plan.iLeft = sidePair ? 4 : 0;
  plan.iRight = plan.iLeft + (alternate ? 2 : 1);
  if (sidePair) {
    // The pair decoded into the side and back channels, each replaced.
    const uint32_t front[2] = {alternate ? 6u : 4u, alternate ? 7u : 5u};
    const uint32_t rear[2] = {alternate ? 3u : 6u, alternate ? 4u : 7u};
    const uint32_t* toLR = swap ? rear : front;
    const uint32_t* toSurround = swap ? front : rear;
    plan.Set(toLR[0], kPlaneL);
    plan.Set(toLR[1], kPlaneR);
    plan.Set(toSurround[0], kPlaneLs);
    plan.Set(toSurround[1], kPlaneRs);
    return plan;
  }
  plan.Set(0, kPlaneL);
  plan.Set(alternate ? 2 : 1, kPlaneR);
  const uint32_t centre = alternate ? 1 : 2;
  const uint32_t side = alternate ? 3 : 4;  // first of the side pair in 5- to 8-channel frames
  // Other channel counts (2, 3, 7, or 5 without alternate) get only the L and R replacements.
  if (channels == 4) {
    plan.Add(alternate ? 3 : 2, kPlaneLs);
    plan.Add(alternate ? 4 : 3, kPlaneRs);
  } else if (channels == 6 || (alternate && channels == 5)) {
    plan.Add(centre, kPlaneC);
    plan.Add(side, kPlaneLs);
    plan.Add(side + 1, kPlaneRs);
  } else if (channels == 8) {
    plan.Add(centre, kPlaneC);
    plan.Add(side, swap ? kPlaneLb : kPlaneLs);
    plan.Add(side + 1, swap ? kPlaneRb : kPlaneRs);
    plan.Add(6, swap ? kPlaneLs : kPlaneLb);
    plan.Add(7, swap ? kPlaneRs : kPlaneRb);
  }
  return plan;
}

// Every channel the plan reads or writes lies inside the frame.
bool PlanFits(const tWritePlan& plan, uint32_t channels) {
  if (plan.iLeft >= channels || plan.iRight >= channels) return false;
  for (uint32_t i = 0; i < plan.nEntries; ++i) {
    if (plan.aEntry[i].iChannel >= channels) return false;
  }
  return true;
}

}  // namespace

uint16_t PackMatrixControlWord1(const tMatrixDecoderConfig& config) {
  // Example: layout 6, mode 2, rate index 1 gives 6 | 64 | 4096 = 4166.
  return static_cast<uint16_t>((config.iLayout & 0x1F) | ((config.iMode & 0x7F) << 5) |
                               ((config.iRateIndex & 0x7) << 12));
}

uint16_t PackMatrixControlWord2(const tMatrixDecoderConfig& config, bool bSidePair) {
  // bFlagB keeps three bits, 0 to 2, while bFlagA becomes a single bit.
  return static_cast<uint16_t>((config.bFlagB & 0x7) | ((config.bFlagA != 0) << 3) | ((config.iParamB & 0xF) << 4) |
                               ((config.iParamA & 0xF) << 8) | (bSidePair << 12));
}

tMatrixDecoder* CreateMatrixDecoder() {
  // The zeroed block leaves bInitialised at 0, so the first run sends the core its reset.
  return static_cast<tMatrixDecoder*>(std::calloc(1, sizeof(tMatrixDecoder)));
}

void FreeMatrixDecoder(tMatrixDecoder* pDecoder) { std::free(pDecoder); }

bool RunMatrixDecoder(tMatrixDecoder* pDecoder, const tMatrixDecoderConfig* pConfig, float* pBuffer, uint32_t frames,
                      uint32_t channels, int /*iUnused*/, int32_t bSidePair, uint32_t bAlternate) {
  if (pDecoder == nullptr || pConfig == nullptr || pBuffer == nullptr) return false;
  if (frames > kMatrixDecoderMaxFrames) return false;
  const tWritePlan plan = PlanWriteBack(channels, bSidePair != 0, bAlternate != 0, pConfig->bFlagA != 0);
  if (!PlanFits(plan, channels)) return false;
  const uint32_t groups = frames / kMatrixGroupFrames;
  // Example: 100 frames give 12 groups, so 96 frames are decoded and 4 stay behind.
  const uint32_t done = groups * kMatrixGroupFrames;  // the rest stays for the owner's queue

  // The planes take 8 × 1920 doubles (122,880 bytes) on the stack.
  double planes[kMatrixPlanes][kMatrixDecoderMaxFrames];
  // The core writes only the planes its layout selects, so the others must read back as 0 for the
  // adds to leave channels unchanged.
  for (double(&plane)[kMatrixDecoderMaxFrames] : planes) std::memset(plane, 0, done * sizeof(double));
  pDecoder->config = *pConfig;
  for (uint32_t i = 0; i < done; ++i) {
    const float l = pBuffer[static_cast<size_t>(i) * channels + plan.iLeft];
    const float r = pBuffer[static_cast<size_t>(i) * channels + plan.iRight];
    planes[kPlaneL][i] = SanitizeSample(l);  // NaN would never leave the steering's logarithm
    planes[kPlaneR][i] = SanitizeSample(r);
  }

  tMatrixDecoderResult result;
  if (!pDecoder->bInitialised) {
    const tMatrixDecoderControl reset{kMatrixCommandReset, 0, nullptr};
    MatrixDecoderCommand(&pDecoder->core, &result, &reset);
    pDecoder->bInitialised = 1;
  }
  double* pointers[kMatrixPlanes];
  int16_t strides[kMatrixPlanes];
  for (int p = 0; p < kMatrixPlanes; ++p) pointers[p] = planes[p], strides[p] = 1;
  // The same pointer and stride arrays serve as input and output, so the core overwrites the
  // planes in place. At most 240 groups fit in 1920 frames, which fits in int16_t.
  tMatrixDecoderRun run{pointers, strides, pointers, strides, PackMatrixControlWord1(*pConfig),
                        PackMatrixControlWord2(*pConfig, bSidePair != 0), 1.0, static_cast<int16_t>(groups)};
  const tMatrixDecoderControl control{kMatrixCommandRun, 0, &run};
  MatrixDecoderCommand(&pDecoder->core, &result, &control);

  for (uint32_t i = 0; i < done; ++i) {
    float* frame = pBuffer + static_cast<size_t>(i) * channels;
    for (uint32_t e = 0; e < plan.nEntries; ++e) {
      const tWriteBack& w = plan.aEntry[e];
      const double v = planes[w.iPlane][i];
      // Replaced channels are scaled by 1.414 only when a side pair is decoded. Added entries mix
      // the plane into what the channel already holds.
      frame[w.iChannel] = w.bReplace ? static_cast<float>(bSidePair ? kSidePairScale * v : v)
                                     : static_cast<float>(frame[w.iChannel] + v);
    }
    // Every channel of a decoded frame is clipped, including the channels the plan does not touch.
    for (uint32_t ch = 0; ch < channels; ++ch) frame[ch] = ClipUnit(frame[ch]);
  }
  return true;
}

}  // namespace sysfx
