// chain: the 16-bit module chain on a 16-bit mono or stereo stream, its rows set as the
// digital-output global object sets them: rate index from the stream's rate (255 for a rate it
// has no tables for), row 6 from PKEY_PostChain_Stage6, row 2 from PKEY_PostChain_Stage2, row 3
// from PKEY_SysFx_GfxMode, rows 1, 4 and 5 off. When any of the three keys is given, the chain runs
// only if one of them has bit 31, as in that object. The chain's first block is silent; the output
// is at the chain's own level (its owners restore the level afterwards).
#include <algorithm>
#include <memory>
#include <vector>

#include "apo/sysfx/dsp/module_chain/module_chain.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "tools/render/blocks/sysfx_blocks.h"

namespace {

constexpr int kChainBlockFrames = 480;  // the owners' queue block, a multiple of the chain's step

int32_t ChainRateIndex(uint32_t rate) {
  switch (rate) {
    case 48000: return 0;
    case 44100: return 1;
    case 32000: return 2;
    default: return 255;
  }
}

void SetRow(sysfx::tModuleChain* chain, int row, const sysfx::tChainRowSetting& s) {
  sysfx::SetModuleChainParameter(chain, row, 0, s.bEnable);
  for (int column = 1; column < sysfx::kChainColumns[row]; ++column) {
    sysfx::SetModuleChainParameter(chain, row, column, s.aiParam[column - 1]);
  }
}

}  // namespace

bool RunChainBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  const uint32_t channels = s->format.nChannels;
  if (s->format.wFormatTag != WAVE_FORMAT_PCM || s->format.wBitsPerSample != 16 || channels < 1 || channels > 2) {
    *pError = std::to_string(s->format.wBitsPerSample) + "-bit samples, " +
               StreamRefusal(*s, "the module chain takes 16-bit PCM with 1 or 2 channels");
    return false;
  }
  const struct {
    const char* pszKey;
    int row;
    sysfx::tChainRowSetting (*pfnDefault)();
    sysfx::tChainRowSetting (*pfnDecode)(DWORD);
  } keys[] = {
      {"PKEY_PostChain_Stage6", 6, sysfx::DefaultPostChainStage6, sysfx::DecodePostChainStage6},
      {"PKEY_PostChain_Stage2", 2, sysfx::DefaultPostChainStage2, sysfx::DecodePostChainStage2},
      {"PKEY_SysFx_GfxMode", 3, sysfx::DefaultGfxMode, sysfx::DecodeGfxMode},
  };
  sysfx::tChainRowSetting rows[3];
  bool anyGiven = false, anyEnabled = false;
  for (int i = 0; i < 3; ++i) {
    DWORD value;
    const bool given = settings.Value(keys[i].pszKey, &value);
    rows[i] = given ? keys[i].pfnDecode(value) : keys[i].pfnDefault();
    anyGiven |= given;
    anyEnabled |= rows[i].bEnable != 0;
  }
  if (anyGiven && !anyEnabled) return true;

  std::unique_ptr<sysfx::tModuleChain, void (*)(sysfx::tModuleChain*)> chain(sysfx::CreateModuleChain(),
                                                                            sysfx::FreeModuleChain);
  if (chain == nullptr) {
    *pError = "the chain could not be had";
    return false;
  }
  sysfx::SetModuleChainParameter(chain.get(), 0, 1, ChainRateIndex(s->format.nSamplesPerSec));
  sysfx::SetModuleChainParameter(chain.get(), 0, 2, static_cast<int>(channels));
  sysfx::SetModuleChainParameter(chain.get(), 0, 3, 0);
  for (int i = 0; i < 3; ++i) SetRow(chain.get(), keys[i].row, rows[i]);
  for (int row : {1, 4, 5}) SetRow(chain.get(), row, {});

  int16_t* x = reinterpret_cast<int16_t*>(s->bytes.data());
  const int frames = static_cast<int>(s->Frames());
  std::vector<int16_t> out(static_cast<size_t>(kChainBlockFrames) * channels);
  for (int start = 0; start < frames; start += kChainBlockFrames) {
    const int n = std::min(kChainBlockFrames, frames - start);
    int16_t* p = x + static_cast<size_t>(start) * channels;
    sysfx::ProcessModuleChain(chain.get(), p, out.data(), n);
    std::copy_n(out.begin(), static_cast<size_t>(n) * channels, p);
  }
  return true;
}
