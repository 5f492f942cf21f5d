#include "render_path.h"

#include <cstring>

#include "effect_keys/effect_encoding.h"
#include "eq_reverb_params.h"
#include "engine/shared_field.h"
#include "headphone_params.h"

using namespace orvix;

CRenderPath::CRenderPath() {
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
  bEqUsable = NT_SUCCESS(eqStatus) && engine.Form() == kFormInt16;

  std::memcpy(&reverb.wfxFormat, pDownFormat, sizeof(WAVEFORMATEX));
  reverb.pParams = &reverbState;
  WriteShared(reverbState.fSampleRate, static_cast<float>(pDownFormat->nSamplesPerSec));
  RaiseFlag(reverbState.bChanged);  // lines sized for this rate
  FreeBlockBuffer(reverb.pWork);
  reverb.pWork = static_cast<float*>(
      AllocateBlockBuffer(sizeof(float) * static_cast<size_t>(reverb.GetChannels()) * reverb.GetFramesPerBlock()));
  reverb.blockAccumulator.Attach(&reverb);
  return eqStatus;
}

bool CRenderPath::IsReverbRunning() const {
  const tReverbState& s = reverbState;
  return ReadShared(s.bEnable) != 0 && (ReadShared(s.fGain) != 0.0f || ReadShared(s.fDamp) != 0.0f ||
                                        ReadShared(s.fDry) != 0.0f || ReadShared(s.fRoomSize) != 0.0f ||
                                        ReadShared(s.fWet) != 0.0f);
}

uint32_t CRenderPath::ProcessWriteData(void* pData, uint32_t cbUsed) {
  const uint32_t channels = engine.GetChannels();
  if (channels == 0) return cbUsed;
  engine.blockAccumulator.Push(pData, pData, cbUsed);
  const uint32_t cbStereo =
      static_cast<uint32_t>(static_cast<uint64_t>(engine.GetOutputChannels()) * cbUsed / channels);
  if (bEqUsable) {
    tEqParams params = SnapshotEqParams(eqParams);
    if (params.bEnable != 0) {
      GraphicEqProcess(pEqState, static_cast<int16_t*>(pData), cbStereo, &params, 2,
                       static_cast<int>(engine.wfxFormat.nSamplesPerSec), 16);
    }
  }
  if (IsReverbRunning()) reverb.blockAccumulator.Push(pData, pData, cbStereo);
  return cbStereo;
}
