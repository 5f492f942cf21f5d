// The system-effects block harness: one signal block on a stream, its settings given as the
// system-effects keys by name and decoded as the processing objects decode them. Each block is one
// entry of SYSFX_BLOCKS and one file block_<name>.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mmreg.h>
#include "effect_keys/effect_keys.h"
#include "tools/render/blocks/sysfx_settings_args.h"

// A stream as a block is given it: the file's own sample form, or 32-bit float for float blocks.
struct tSysFxStream {
  WAVEFORMATEX format{};
  std::vector<uint8_t> bytes;
  uint32_t Frames() const { return format.nBlockAlign ? static_cast<uint32_t>(bytes.size() / format.nBlockAlign) : 0; }
  // 10 ms, the audio engine's buffer.
  uint32_t BufferFrames() const { return format.nSamplesPerSec >= 100 ? format.nSamplesPerSec / 100 : 1; }
};

struct tSysFxBlock {
  const char* pszName;
  const char* pszKeys;  // for the usage text
  bool bFloatOnly;      // the stream is converted to float first
  // Processes the stream in place (a block may change its format, as the fold-down does); false
  // with a reason.
  bool (*pfnRun)(const CSysFxSettings& settings, tSysFxStream* pStream, std::string* pError);
};

extern const tSysFxBlock SYSFX_BLOCKS[];
extern const size_t SYSFX_BLOCK_COUNT;
const tSysFxBlock* FindSysFxBlock(const std::string& name);

// A block's refusal of the stream's shape, naming what it got: "N channels at R Hz; " + takes.
std::string StreamRefusal(const tSysFxStream& s, const std::string& takes);

// Calls fn(pBuffer, frames) over the stream in 10 ms buffers.
template <class Fn>
void ForEachBuffer(tSysFxStream* s, Fn&& fn) {
  const uint32_t total = s->Frames(), step = s->BufferFrames();
  for (uint32_t start = 0; start < total; start += step) {
    const uint32_t n = total - start < step ? total - start : step;
    fn(s->bytes.data() + static_cast<size_t>(start) * s->format.nBlockAlign, n);
  }
}
