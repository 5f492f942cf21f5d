// The matrix up-mix decoder: centre, surround and back channels steered out of one stereo pair of
// an interleaved float buffer, in cinema and music modes. The wrapper here moves the pair into
// double planes, runs the core (matrix_decoder_core.h) on whole groups of 8 frames and mixes the
// planes back into the buffer.
#pragma once

#include <cstdint>

#include "apo/sysfx/dsp/matrix_decoder/matrix_decoder_core.h"
#include "apo/sysfx/dsp/matrix_decoder_config.h"

namespace sysfx {

constexpr uint32_t kMatrixDecoderMaxFrames = 1920;

struct tMatrixDecoder {
  tMatrixDecoderConfig config;  // the last configuration run
  int32_t bInitialised;         // the core has had its reset command
  tMatrixDecoderCore core;
};

// A cleared decoder; NULL when the allocation fails.
tMatrixDecoder* CreateMatrixDecoder();
void FreeMatrixDecoder(tMatrixDecoder* pDecoder);  // NULL is allowed

// Decodes the stereo pair of an interleaved buffer of `channels` channels in place: channels 0 and
// 1 (0 and 2 with bAlternate), 4 more with bSidePair. Only whole groups of 8 frames are decoded
// and written back; the owner queues the rest. False, with the buffer untouched, for a null
// pointer, more than 1920 frames, or a combination of channels and flags whose channels do not
// all lie inside the frame.
bool RunMatrixDecoder(tMatrixDecoder* pDecoder, const tMatrixDecoderConfig* pConfig, float* pBuffer,
                      uint32_t frames, uint32_t channels, int iUnused, int32_t bSidePair, uint32_t bAlternate);

// The control words the wrapper hands the core, packed from the configuration.
uint16_t PackMatrixControlWord1(const tMatrixDecoderConfig& config);
uint16_t PackMatrixControlWord2(const tMatrixDecoderConfig& config, bool bSidePair);

}  // namespace sysfx
