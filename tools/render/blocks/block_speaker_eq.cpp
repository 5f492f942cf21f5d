// speaker-eq: the left and right speaker equaliser banks on channels 0 and 1, from the tables in
// PKEY_DriverEq_Left and PKEY_DriverEq_Right.
#include <memory>

#include "apo/sysfx/dsp/sysfx_settings.h"
#include "tools/render/blocks/sysfx_blocks.h"

bool RunSpeakerEqBlock(const CSysFxSettings& settings, tSysFxStream* s, std::string* pError) {
  // Two banks: index 0 for the left channel and 1 for the right.
  auto banks = std::make_unique<sysfx::tSpeakerEqBank[]>(2);
  const char* const names[2] = {"PKEY_DriverEq_Left", "PKEY_DriverEq_Right"};
  for (int i = 0; i < 2; ++i) {
    // Each bank is reset and given the format before its blob is read, so a bank with no blob
    // still runs from its reset state.
    sysfx::ResetSpeakerEqBank(&banks[i]);
    sysfx::SetSpeakerEqBankFormat(&banks[i], &s->format);
    if (const std::vector<uint8_t>* blob = settings.Blob(names[i])) {
      sysfx::tSpeakerEqTable table;
      // A table that does not decode is reported by the blob's size against the 244 bytes a table
      // needs.
      if (!sysfx::DecodeSpeakerEqTable(blob->data(), blob->size(), &table)) {
        *pError = std::string(names[i]) + " holds " + std::to_string(blob->size()) + " bytes; a table needs 244";
        return false;
      }
      sysfx::LoadSpeakerEqBank(&banks[i], &table);
    }
  }
  // Offset of channel 1 within a frame, taken from the sample width.
  const uint32_t sampleBytes = s->format.wBitsPerSample / 8u;
  ForEachBuffer(s, [&](uint8_t* p, uint32_t frames) {
    const uint32_t cb = frames * s->format.nBlockAlign;
    sysfx::ProcessSpeakerEqBank(&banks[0], p, cb);
    // A mono stream runs only the left bank.
    if (s->format.nChannels >= 2) sysfx::ProcessSpeakerEqBank(&banks[1], p + sampleBytes, cb);
  });
  return true;
}
