// Fuzzes the chain's outside inputs: the rows an owner sets from its setting keys (any row, column
// and value) and the 16-bit stream (any samples, any frame count). Each operation is a byte and
// its operands: 0 sets a parameter (row i8, column i8, value i32), 1 processes frames (u16 % 300)
// of the samples that follow, 2 applies row 0. Only the frames asked for are written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apo/sysfx/dsp/module_chain/module_chain.h"
#include "testing/fuzz_input.h"

using namespace sysfx;

constexpr int16_t kGuard = 0x7E57;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  tModuleChain* chain = CreateModuleChain();
  RequireFuzzProperty(chain != nullptr);
  std::vector<int16_t> in(2 * 300), out(2 * 300 + 64);
  for (int op = 0; op < 64 && p < end; ++op) {
    switch (TakeFuzzInput<uint8_t>(p, end) % 3) {
      case 0: {
        const int row = TakeFuzzInput<int8_t>(p, end), column = TakeFuzzInput<int8_t>(p, end);
        SetModuleChainParameter(chain, row, column, TakeFuzzInput<int32_t>(p, end));
        break;
      }
      case 1: {
        const int frames = TakeFuzzInput<uint16_t>(p, end) % 300;
        const size_t bytes = static_cast<size_t>(end - p);
        for (size_t i = 0; i < in.size(); ++i) in[i] = bytes ? static_cast<int16_t>(p[i % bytes] * 257 + i) : 0;
        std::fill(out.begin(), out.end(), kGuard);
        ProcessModuleChain(chain, in.data(), out.data(), frames);
        const int channels = chain->iChannels;
        for (size_t i = static_cast<size_t>(frames) * (channels > 0 ? channels : 0); i < out.size(); ++i) {
          RequireFuzzProperty(out[i] == kGuard);
        }
        break;
      }
      default:
        ApplyModuleChainSettings(chain);
        break;
    }
  }
  FreeModuleChain(chain);
  return 0;
}
