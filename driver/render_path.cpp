/*
 * Runs a render request through CRenderPath's stages in place. The engine's block accumulator
 * leaves stereo, and its byte count then drives the equaliser and the reverb accumulator.
 * InitEngine must come before PreparePostStages, which reads the engine's sample form and sizes
 * the reverb work buffer from its channels and block frames. DownmixWriteData is the unprocessed
 * route, folding 16-bit frames to stereo one engine block at a time.
 */
#include "driver/render_path.h"

#include <cmath>
#include <cstring>

#include "driver/eq_reverb_params.h"
#include "driver/headphone_params.h"
#include "effect_keys/effect_encoding.h"
#include "engine/shared_field.h"

using namespace orvix;

CRenderPath::CRenderPath() {
  // bEnable stays zero from the value-initialised state, so IsReverbRunning is false until it is
  // set.
  reverbState.fWet = EnvLevelByProduct(15000);
  reverbState.fDry = EnvLevelByProduct(15000);
  reverbState.fDamp = EnvLevelByProduct(11468);
  reverbState.fRoomSize = EnvLevelByProduct(27851);
  reverbState.fGain = EnvLevelByProduct(22936);
  reverbState.iAllPassBase = kReverbAllPassBase;
  reverbState.bChanged = 1;
}

CRenderPath::~CRenderPath() {
  GraphicEqRelease(pEqState);
  FreeBlockBuffer(reverb.pWork);
}

bool CRenderPath::InitEngine(const WAVEFORMATEX* pClientFormat) { return engine.Init(pClientFormat); }

bool CRenderPath::ApplyParam(const PROPERTYKEY& key, DWORD value) {
  // Short-circuits: the first stage that claims the key takes it, and later stages are not asked.
  return ApplyHeadphoneParam(engine, key, value) || ApplyEqualizerParam(&eqParams, key, value) ||
         ApplyEnvironmentParam(&reverbState, key, value);
}

NTSTATUS CRenderPath::PreparePostStages(const WAVEFORMATEX* pDownFormat) {
  GraphicEqRelease(pEqState);
  pEqState = GraphicEqCreate();
  NTSTATUS eqStatus = STATUS_INSUFFICIENT_RESOURCES;
  if (pEqState != nullptr) {
    tEqParams params = SnapshotEqParams(eqParams);
    eqStatus = GraphicEqInit(pEqState, &params, pDownFormat->nChannels, pDownFormat->nSamplesPerSec);
  }
  // Both conditions matter because GraphicEqProcess is handed int16 samples. An engine in another
  // form keeps the equaliser out even when it was built.
  bEqUsable = NT_SUCCESS(eqStatus) && engine.Form() == kFormInt16;

  std::memcpy(&reverb.wfxFormat, pDownFormat, sizeof(WAVEFORMATEX));
  reverb.pParams = &reverbState;
  WriteShared(reverbState.fSampleRate, static_cast<float>(pDownFormat->nSamplesPerSec));
  RaiseFlag(reverbState.bChanged);  // lines sized for this rate
  FreeBlockBuffer(reverb.pWork);
  reverb.pWork = static_cast<float*>(
      AllocateBlockBuffer(sizeof(float) * static_cast<size_t>(reverb.GetChannels()) * reverb.GetFramesPerBlock()));
  // Without its work buffer the reverb would hand back silence: it stays out instead.
  const bool bReverbMade = reverb.pWork != nullptr && reverb.blockAccumulator.Attach(&reverb);
  // Detaching on any failure leaves IsAttached false, and ProcessWriteData checks that before
  // pushing to the reverb.
  if (!bReverbMade) reverb.blockAccumulator.Detach();
  return bReverbMade ? eqStatus : STATUS_INSUFFICIENT_RESOURCES;
}

bool CRenderPath::IsReverbRunning() const {
  const tReverbState& s = reverbState;
  return ReadShared(s.bEnable) != 0 && (ReadShared(s.fGain) != 0.0f || ReadShared(s.fDamp) != 0.0f ||
                                        ReadShared(s.fDry) != 0.0f || ReadShared(s.fRoomSize) != 0.0f ||
                                        ReadShared(s.fWet) != 0.0f);
}

uint32_t CRenderPath::ProcessWriteData(void* pData, uint32_t cbUsed) {
  const uint32_t channels = engine.GetChannels();
  // Zero channels would divide below; the request passes untouched instead.
  if (channels == 0) return cbUsed;
  engine.blockAccumulator.Push(pData, pData, cbUsed);
  // Widened to 64 bits before the division. For example, 6 channels, 2 outputs and 3072 bytes give
  // 2 × 3072 / 6 = 1024 stereo bytes.
  const uint32_t cbStereo =
      static_cast<uint32_t>(static_cast<uint64_t>(engine.GetOutputChannels()) * cbUsed / channels);
  if (bEqUsable) {
    tEqParams params = SnapshotEqParams(eqParams);
    if (params.bEnable != 0) {
      GraphicEqProcess(pEqState, static_cast<int16_t*>(pData), cbStereo, &params, 2,
                       static_cast<int>(engine.wfxFormat.nSamplesPerSec), 16);
    }
  }
  if (IsReverbRunning() && reverb.blockAccumulator.IsAttached()) reverb.blockAccumulator.Push(pData, pData, cbStereo);
  return cbStereo;
}

uint32_t CRenderPath::DownmixWriteData(void* pData, uint32_t cbUsed) {
  const uint32_t channels = engine.GetChannels();
  // Mono, stereo and non-16-bit streams come back unchanged at cbUsed.
  if (channels <= 2 || engine.Form() != kFormInt16) return cbUsed;
  // Where L, R, Ls, Rs, C and LFE lie in a client frame, as the engine reads them.
  int at[6] = {0, 1, -1, -1, -1, -1};
  if (channels == 4) {
    at[2] = 2;
    at[3] = 3;
  } else if (channels >= 6) {
    at[2] = 4;
    at[3] = 5;
    at[4] = 2;
    at[5] = 3;
  }
  auto* samples = static_cast<int16_t*>(pData);
  const uint32_t frames = cbUsed / (channels * sizeof(int16_t));
  float* const in[6] = {afDownmix[0], afDownmix[1], afDownmix[2], afDownmix[3], afDownmix[4], afDownmix[5]};
  float* const out[2] = {afDownmix[6], afDownmix[7]};
  // A stretch is read whole before its stereo frames go back over its start, in place.
  for (uint32_t done = 0; done < frames;) {
    // At most one engine block per pass, matching the rows of afDownmix.
    const uint32_t n = frames - done < kEngineBlockFrames ? frames - done : kEngineBlockFrames;
    for (int c = 0; c < 6; ++c) {
      for (uint32_t i = 0; i < n; ++i) {
        in[c][i] = at[c] < 0 ? 0.0f : samples[(done + i) * channels + at[c]] * (1.0f / 32768.0f);
      }
    }
    Downmix(in, out, 0);
    for (uint32_t i = 0; i < n; ++i) {
      for (int c = 0; c < 2; ++c) {
        const float x = std::nearbyint(out[c][i] * 32768.0f);
        // Rounded, then clamped: a full-scale 1.0 gives 32768, which saturates to 32767.
        samples[(done + i) * 2 + c] = static_cast<int16_t>(x > 32767.0f ? 32767.0f : x < -32768.0f ? -32768.0f : x);
      }
    }
    done += n;
  }
  // Stereo bytes of the whole frames read; a trailing partial frame is dropped. For example, 6144
  // bytes of 6 channels are 512 frames and return 2048.
  return frames * 2 * sizeof(int16_t);
}
