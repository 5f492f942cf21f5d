// The blocks sysfx_render runs: one line each.
#include "tools/render/blocks/sysfx_blocks.h"

// These are the run functions defined in the block files, all with the signature the table's
// entries hold.
bool RunSpeakerEqBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunHighPassBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunBiquadBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunEqBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunReverbBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunDynamicsBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunCaptureFilterBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunFoldDownBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunVirtualSpeakerBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunPitchBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunMatrixBlock(const CSysFxSettings&, tSysFxStream*, std::string*);
bool RunChainBlock(const CSysFxSettings&, tSysFxStream*, std::string*);

// Each entry holds the name FindSysFxBlock matches, the text naming the keys the block reads, a
// flag, and the run function. If two entries share a name, the lookup can reach only the first.
const tSysFxBlock SYSFX_BLOCKS[] = {
    {"speaker-eq", "PKEY_DriverEq_Left, PKEY_DriverEq_Right (blobs)", false, RunSpeakerEqBlock},
    {"highpass", "PKEY_SysFx_GfxValue0, PKEY_SysFx_GfxValue1", false, RunHighPassBlock},
    {"biquad", "PKEY_SysFx_Biquad (blob of the rate key)", true, RunBiquadBlock},
    {"eq", "PKEY_Eq_Bands0to2, PKEY_Eq_Bands3to6, PKEY_Eq_Bands7to9", true, RunEqBlock},
    {"reverb", "PKEY_Env_EnableVolume, PKEY_Env_DryWet, PKEY_Env_RoomDamp, PKEY_Env_DelayGain", true, RunReverbBlock},
    {"dynamics", "PKEY_SysFx_LfxBlob", false, RunDynamicsBlock},
    {"capture-filter", "none", true, RunCaptureFilterBlock},
    {"fold-down", "none", true, RunFoldDownBlock},
    {"virtual-speaker", "PKEY_SysFx_VirtualSpeaker", true, RunVirtualSpeakerBlock},
    {"pitch", "PKEY_SysFx_PitchShift", true, RunPitchBlock},
    {"matrix", "PKEY_MatrixDecoder_Config; --channels 4|5|6|8", true, RunMatrixBlock},
    {"chain", "PKEY_PostChain_Stage6, PKEY_PostChain_Stage2, PKEY_SysFx_GfxMode (16-bit input)", false, RunChainBlock},
};
// The count comes from the array's size, so an added entry is counted with no other change.
const size_t SYSFX_BLOCK_COUNT = sizeof SYSFX_BLOCKS / sizeof SYSFX_BLOCKS[0];

// A linear search with an exact, case-sensitive comparison of the whole name. It returns nullptr
// when no entry matches, and so also for an empty name.
const tSysFxBlock* FindSysFxBlock(const std::string& name) {
  for (size_t i = 0; i < SYSFX_BLOCK_COUNT; ++i) {
    if (name == SYSFX_BLOCKS[i].pszName) return &SYSFX_BLOCKS[i];
  }
  return nullptr;
}

// Puts the stream's format before what the block takes: a 3-channel stream at 48000 Hz sent to the
// fold-down gives "3 channels at 48000 Hz; the fold-down takes 4, 6 or 8 channels".
std::string StreamRefusal(const tSysFxStream& s, const std::string& takes) {
  return std::to_string(s.format.nChannels) + " channels at " + std::to_string(s.format.nSamplesPerSec) + " Hz; " + takes;
}
