// dynamics: the level processor on every channel, settings from the blob PKEY_SysFx_LfxBlob;
// PKEY_SysFx_LfxValueD = 0 switches it off.
#include "apo/sysfx/dsp/dynamics.h"
#include "apo/sysfx/dsp/sysfx_settings.h"
#include "tools/render/blocks/sysfx_blocks.h"

// The processor is set up in three steps that must keep this order: defaults, then the stream's
// format, then the blob's values over the defaults. With no blob the defaults do the processing.
bool RunDynamicsBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  // Starts at 1, so the processor runs unless PKEY_SysFx_LfxValueD is given as 0.
  DWORD enable = 1;
  settings.Value("PKEY_SysFx_LfxValueD", &enable);
  if (enable == 0) return true;
  sysfx::tDynamics dynamics;
  sysfx::InitDynamicsDefaults(&dynamics);
  sysfx::SetDynamicsFormat(&dynamics, &s->format);
  if (const std::vector<uint8_t>* blob = settings.Blob("PKEY_SysFx_LfxBlob")) {
    sysfx::tDynamicsSettings values;
    // A blob that does not decode is reported by its size against the 36 bytes the settings need.
    if (!sysfx::DecodeDynamicsBlob(blob->data(), blob->size(), &values)) {
      *pError = "PKEY_SysFx_LfxBlob holds " + std::to_string(blob->size()) + " bytes; the settings need 36";
      return false;
    }
    // Decoded values can still be refused, when a field or the curve is not finite.
    if (!sysfx::SetDynamicsParameters(&dynamics, &values)) {
      *pError = "PKEY_SysFx_LfxBlob: settings refused (a field or the curve they give is not finite)";
      return false;
    }
  }
  // Runs in place, with the same pointer as source and destination; the byte count is frames times
  // the block align.
  ForEachBuffer(s, [&](uint8_t* p, uint32_t frames) { sysfx::ProcessDynamics(&dynamics, p, p, frames * s->format.nBlockAlign); });
  return true;
}
