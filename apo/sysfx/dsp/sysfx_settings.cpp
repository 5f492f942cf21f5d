/*
 * Decodes the system-effects keys into records. Most decoders slice bit fields out of one 32-bit
 * value with Bits, take bit 31 as the enable flag, and hold out-of-range fields at defaults or
 * limits. The blob decoders check the length first and write their output only on success. The
 * band-set helpers share one eight-entry array that callers fill in order: defaults, the A to D
 * keys, the channel mask, then gains and delays.
 */
#include "apo/sysfx/dsp/sysfx_settings.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"

namespace sysfx {

namespace {

// Extracts count bits starting at bit first; count must stay below 32, and every call here uses at
// most 16.
DWORD Bits(DWORD value, int first, int count) { return (value >> first) & ((1u << count) - 1u); }

uint32_t ReadU32(const uint8_t* p) {
  // Little-endian; the top byte is widened to unsigned before its 24-bit shift so it cannot land
  // in an int's sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The environment values used when no environment key is present; wet and dry start equal.
constexpr float kEnvDefaultWet = 0.45777765f;
constexpr float kEnvDefaultDry = 0.45777765f;
constexpr float kEnvDefaultDamp = 0.34998626f;
constexpr float kEnvDefaultRoomSize = 0.849971f;
constexpr float kEnvDefaultGain = 0.6999725f;

}  // namespace

int32_t DecodeSpeakerOption(DWORD value, eSysFxObject object, uint32_t formFactor) {
  // For any form factor but 1 the value is ignored: the local render object gets 1, every other
  // object 0. For form factor 1 any non-zero value gives 1.
  if (formFactor != 1) return object == kRenderLfx ? 1 : 0;
  return DecodeFlag(value);
}

// --- matrix decoder ---

int32_t MatrixDecoderRateIndex(uint32_t rate) {
  switch (rate) {
    case 32000: return 0;
    case 44100: return 1;
    case 48000: return 2;
    case 64000: return 3;
    case 88200: return 4;
    case 96000: return 5;
    case 176400: return 6;
    case 192000: return 7;
    // An unlisted rate falls back to index 2, the 48000 Hz entry.
    default: return 2;
  }
}

int32_t MatrixDecoderLayout(uint32_t channels) {
  // Only 4 and 8 channels pick their own layout; 2, 6 or any other count gets the five-channel
  // layout.
  return channels == 4 ? kMatrixLayoutQuad : (channels == 8 ? kMatrixLayoutSeven : kMatrixLayoutFive);
}

tMatrixDecoderSetting DefaultMatrixDecoderSetting(eSysFxObject object, uint32_t rate, uint32_t channels) {
  tMatrixDecoderSetting s{};
  s.config.iMode = kMatrixModeCinemaRsInverted;
  s.config.iParamA = kMatrixDefaultParamA;
  const bool global = object == kRenderGfx || object == kDigitalOutGfx;
  s.config.iParamB = global ? 3 : 0;
  // Only the render global object derives rate and layout from its stream; the others keep index 2
  // and the five-channel layout.
  s.config.iRateIndex = object == kRenderGfx ? MatrixDecoderRateIndex(rate) : 2;
  s.config.iLayout = object == kRenderGfx ? MatrixDecoderLayout(channels) : kMatrixLayoutFive;
  return s;
}

tMatrixDecoderSetting DecodeMatrixDecoderConfig(DWORD value, eSysFxObject object, uint32_t rate, uint32_t channels) {
  // Rate index and layout come from the defaults, never from the value.
  tMatrixDecoderSetting s = DefaultMatrixDecoderSetting(object, rate, channels);
  const bool global = object == kRenderGfx || object == kDigitalOutGfx;
  s.bEnable = global && EnableBit(value) ? 1 : 0;
  const int32_t mode = static_cast<int32_t>(Bits(value, 21, 4));
  // Mode is bits 21-24; a value of kMatrixModes or more falls back to the inverted cinema mode.
  s.config.iMode = mode >= kMatrixModes ? kMatrixModeCinemaRsInverted : mode;
  const int32_t paramA = static_cast<int32_t>(Bits(value, 8, 4));
  // ParamA is bits 8-11, where 15 means the default.
  s.config.iParamA = paramA == 15 ? kMatrixDefaultParamA : paramA;
  s.config.iParamB = static_cast<int32_t>(Bits(value, 4, 3));
  s.config.bFlagA = static_cast<int32_t>(Bits(value, 3, 1));
  // FlagB is bit 0 and, like the enable, counts only for the two global objects.
  s.config.bFlagB = global ? static_cast<int32_t>(Bits(value, 0, 1)) : 0;
  return s;
}

// --- module chain rows ---

tChainRowSetting DefaultPostChainStage6() { return {0, {10, 4, 0}}; }
tChainRowSetting DecodePostChainStage6(DWORD value) {
  // Bits 0-7, 8-11 and 12-15 fill the three row parameters in that order.
  return {EnableBit(value) ? 1 : 0,
          {static_cast<int32_t>(Bits(value, 0, 8)), static_cast<int32_t>(Bits(value, 8, 4)),
           static_cast<int32_t>(Bits(value, 12, 4))}};
}

tChainRowSetting DefaultPostChainStage2() { return {0, {1, 0, 0}}; }
tChainRowSetting DecodePostChainStage2(DWORD value) {
  return {EnableBit(value) ? 1 : 0, {static_cast<int32_t>(Bits(value, 0, 1)), 0, 0}};
}

tChainRowSetting DefaultGfxMode() { return {0, {3, 0, 0}}; }
tChainRowSetting DecodeGfxMode(DWORD value) {
  return {EnableBit(value) ? 1 : 0, {static_cast<int32_t>(Bits(value, 0, 4)), 0, 0}};
}

// --- blobs ---

bool DecodeSpeakerEqTable(const void* pBlob, size_t cbBlob, tSpeakerEqTable* pTable) {
  // A null or short blob leaves *pTable untouched; bytes past the first 244 are ignored.
  if (pBlob == nullptr || cbBlob < sizeof(tSpeakerEqTable)) return false;
  std::memcpy(pTable, pBlob, sizeof(tSpeakerEqTable));
  return true;
}

PROPERTYKEY BiquadCoefficientKey(uint32_t rate) {
  PROPERTYKEY key = PKEY_SysFx_GfxOption;
  // The pid carries the rate itself, so 48000 Hz reads the key with pid 48000.
  key.pid = rate;
  return key;
}

bool DecodeBiquadBlob(const void* pBlob, size_t cbBlob, bool bOnChange, tBiquadCoefficients* pOut) {
  constexpr uint64_t kHeader = 8, kRecord = 48;
  // The on-change minimum of 56 is the header plus one record.
  if (pBlob == nullptr || cbBlob < kHeader || (bOnChange && cbBlob < 56)) return false;
  const auto* p = static_cast<const uint8_t*>(pBlob);
  const uint64_t n = ReadU32(p);
  // In 64 bits: 8 + 96 N wraps in 32 for large N and would let a short blob through.
  if (static_cast<uint64_t>(cbBlob) < kHeader + 2 * kRecord * n) return false;
  tBiquadCoefficients c{};
  // More sections than kBiquadMaxSections are counted for the length check but not read.
  c.nSections = static_cast<uint32_t>(n < kBiquadMaxSections ? n : kBiquadMaxSections);
  for (int ch = 0; ch < 2; ++ch) {
    // The right channel's block starts after all N left records. For N = 2, left is at byte 8 and
    // right at byte 104, and the blob needs 200 bytes.
    const uint8_t* block = p + kHeader + ch * kRecord * n;
    for (uint32_t i = 0; i < c.nSections; ++i) {
      double record[6];
      std::memcpy(record, block + i * kRecord, sizeof record);
      const double taken[5] = {record[0], record[1], record[2], record[4], record[5]};  // a0 is not read
      for (int k = 0; k < 5; ++k) {
        // A non-finite coefficient would leave the output NaN for good.
        if (!std::isfinite(taken[k])) return false;
        c.aadCoef[ch][i][k] = taken[k];
      }
    }
  }
  *pOut = c;
  return true;
}

bool DecodeDynamicsBlob(const void* pBlob, size_t cbBlob, tDynamicsSettings* pSettings) {
  if (pBlob == nullptr || cbBlob <= 35) return false;
  // Only the length is checked here; the record's values are copied as they stand.
  std::memcpy(pSettings, pBlob, sizeof *pSettings);
  return true;
}

// --- single values ---

tVirtualSpeakerSetting DefaultVirtualSpeaker() { return {0, 0, 1, 48000}; }
tVirtualSpeakerSetting DecodeVirtualSpeaker(DWORD value) {
  tVirtualSpeakerSetting s = DefaultVirtualSpeaker();
  s.bEnable = EnableBit(value) ? 1 : 0;
  // Bit 0 picks the table, and nRate keeps the 48000 default.
  s.iTable = static_cast<int32_t>(Bits(value, 0, 1));
  if (s.iTable == 1) {
    s.iPreset = static_cast<int32_t>(Bits(value, 4, 4));
  } else {
    const int32_t preset = static_cast<int32_t>(Bits(value, 8, 4));
    // For table 0 the preset is bits 8-11, where 0 means preset 2; table 1 takes bits 4-7 as they
    // are.
    s.iPreset = preset == 0 ? 2 : preset;
  }
  return s;
}

tLfeFilterSetting DecodeLfeFilter(DWORD value) {
  tLfeFilterSetting s{};
  s.bEnable = EnableBit(value) ? 1 : 0;
  s.bLfeGain = static_cast<int32_t>(Bits(value, 30, 1));
  s.nCutoffHz = Bits(value, 0, 16);
  s.nLfeGainDB = Bits(value, 16, 12);
  // Up to 4095 dB: beyond about 770 dB the factor is no longer a float.
  const double factor = std::pow(10.0, s.nLfeGainDB / 20.0);
  // For example, 20 dB gives a factor of 10.
  s.fLfeGain = factor > FLT_MAX ? FLT_MAX : static_cast<float>(factor);
  return s;
}

float LfeFilterCoefficient(uint32_t cutoffHz, uint32_t rate) {
  if (rate == 0) return 0.0f;
  // For a cut-off at a quarter of the rate, cos is 0, b is 1 and the result is 1 + sqrt(3), about
  // 2.732.
  const double b = 1.0 - std::cos(2.0 * M_PI * cutoffHz / rate);
  return static_cast<float>(b + std::sqrt(b * b + 2.0 * b));
}

void DefaultBandEntries(tBandEntry e[kBandEntries]) {
  for (int i = 0; i < kBandEntries; ++i) e[i] = {0.0f, 0, 0.0f, 1.0f};
}

void ApplyBandSetKey(eBandSetKey key, DWORD value, tBandEntry e[kBandEntries]) {
  auto time = [](DWORD byte) {
    // Byte 0 gives the full 3.4 and byte 34 gives 0; anything above 34 would go negative and is
    // held at 0.
    const float t = kBandMaxTime - static_cast<float>(byte) / 10.0f;
    return t < 0.0f ? 0.0f : (t > kBandMaxTime ? kBandMaxTime : t);
  };
  auto gain = [](DWORD byte) {
    // Byte 30 is 0 dB; bytes below 0 or above 60 are held at -3 and +3 dB.
    const float g = static_cast<float>(byte) / 10.0f - 3.0f;
    return g < -3.0f ? -3.0f : (g > 3.0f ? 3.0f : g);
  };
  switch (key) {
    case kBandSetA:
      // Bytes 0-2 give entries 0-2, and entry 3 is forced to 0.
      e[0].fTime = time(Bits(value, 0, 8)), e[1].fTime = time(Bits(value, 8, 8)), e[2].fTime = time(Bits(value, 16, 8));
      e[3].fTime = 0.0f;
      break;
    case kBandSetB:
      // Bytes 2 and 3 go to entries 4 and 5, and bytes 0 and 1 to entries 6 and 7.
      e[4].fTime = time(Bits(value, 16, 8)), e[5].fTime = time(Bits(value, 24, 8));
      e[6].fTime = time(Bits(value, 0, 8)), e[7].fTime = time(Bits(value, 8, 8));
      break;
    case kBandSetC:
      e[0].fGainDB = gain(Bits(value, 0, 8)), e[1].fGainDB = gain(Bits(value, 8, 8));
      e[2].fGainDB = gain(Bits(value, 16, 8));
      e[3].fGainDB = 0.0f;
      break;
    case kBandSetD:
      e[4].fGainDB = gain(Bits(value, 16, 8)), e[5].fGainDB = gain(Bits(value, 24, 8));
      e[6].fGainDB = gain(Bits(value, 0, 8)), e[7].fGainDB = gain(Bits(value, 8, 8));
      break;
  }
}

void ApplyBandSetChannelMask(DWORD channelMask, tBandEntry e[kBandEntries]) {
  // Any other mask leaves the entries alone. Call this after the band keys, or a later key would
  // overwrite the copies in entries 2 and 3.
  if (channelMask != 0x33) return;
  e[2].fTime = e[4].fTime, e[3].fTime = e[5].fTime;
  e[2].fGainDB = e[4].fGainDB, e[3].fGainDB = e[5].fGainDB;
}

void ComputeBandGains(tBandEntry e[kBandEntries]) {
  // For example, -3 dB gives a factor of about 0.708.
  for (int i = 0; i < kBandEntries; ++i) e[i].fGain = std::pow(10.0f, e[i].fGainDB / 20.0f);
}

void ComputeBandDelays(uint32_t maxFrames, tBandEntry e[kBandEntries]) {
  for (int i = 0; i < kBandEntries; ++i) {
    // A time of 1.7 with 480 frames gives floor(0.5 x 480), or 240 samples.
    const double delay = std::floor(e[i].fTime / kBandMaxTime * static_cast<float>(maxFrames));
    e[i].iDelay = delay >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(delay);
  }
}

tPitchShiftSetting DefaultPitchShift() { return {0, 0, 0, 32766}; }
tPitchShiftSetting DecodePitchShift(DWORD value) {
  tPitchShiftSetting s{};
  s.bEnable = EnableBit(value) ? 1 : 0;
  s.bWidener = static_cast<int32_t>(Bits(value, 27, 1));
  const int32_t byte = static_cast<int32_t>(Bits(value, 0, 8));
  // Bytes 0-12 map to -6..+6 semitones, and any larger byte is held at +6.
  s.iSemitones = byte > 12 ? 6 : byte - 6;
  // At 0 semitones this gives 32766, the same as DefaultPitchShift.
  s.iRatio = static_cast<int32_t>(std::pow(2.0f, static_cast<float>(s.iSemitones) / 12.0f) * 32767.0f - 1.0f);
  return s;
}

tLfxModeSetting DefaultLfxModeBits() { return {0, 1}; }
tLfxModeSetting DecodeLfxModeBits(DWORD value) {
  return {EnableBit(value) ? 1 : 0, static_cast<int32_t>(Bits(value, 27, 1))};
}

tFrameScaleSetting DefaultRecFrameScale() { return {0, 0, 1.0f}; }
tFrameScaleSetting DecodeRecFrameScale(DWORD value) {
  const int32_t n = static_cast<int32_t>(Bits(value, 0, 4));
  // Bits 0-3 above 5 are held at 5: n = 3 gives a factor of 8, and n = 9 gives 32.
  const int32_t shift = n > 5 ? 5 : n;
  return {EnableBit(value) ? 1 : 0, shift, static_cast<float>(1 << shift)};
}

void DefaultSysFxEq(tEqParams* p) { std::memset(p, 0, sizeof *p); }
void DecodeSysFxEqKey(int iKey, DWORD value, tEqParams* p) { ApplyEqKeyValue(iKey, value, p); }

tSysFxEnvironment DefaultSysFxEnvironment() {
  return {0, kEnvDefaultWet, kEnvDefaultDry, kEnvDefaultDamp, kEnvDefaultRoomSize, kEnvDefaultGain};
}

void DecodeSysFxEnvironmentKey(eEnvKey key, DWORD value, tSysFxEnvironment* e) {
  switch (key) {
    case kEnvEnableVolume: e->bEnable = EnableBit(value) ? 1 : 0; break;
    case kEnvDryWet:
      // The high 16-bit field sets dry and the low one sets wet; in the next key, high is the room
      // size and low is the damping.
      e->fDry = EnvLevelByQuotient(EnvHighField(value));
      e->fWet = EnvLevelByQuotient(EnvLowField(value));
      break;
    case kEnvRoomDamp:
      e->fRoomSize = EnvLevelByQuotient(EnvHighField(value));
      e->fDamp = EnvLevelByQuotient(EnvLowField(value));
      break;
    case kEnvDelayGain: e->fGain = EnvLevelByQuotient(EnvLowField(value)); break;  // the delay field is not used
  }
}

tTyvornSetting DefaultSysFxTyvorn() { return {0, 0, 0.5f, 0.0f, 0.0f}; }
tTyvornSetting DecodeSysFxTyvorn(DWORD value) {
  _KexaBrivoTyvorn t;
  // The enable and mode pass through, and each of the three gain fields becomes a factor through
  // TyvornGainFactor.
  DecodeTyvorn(value, &t);
  return {t.enable, t.mode, TyvornGainFactor(static_cast<DWORD>(t.CGain)), TyvornGainFactor(static_cast<DWORD>(t.LeftVGain)),
          TyvornGainFactor(static_cast<DWORD>(t.RightVGain))};
}

}  // namespace sysfx
