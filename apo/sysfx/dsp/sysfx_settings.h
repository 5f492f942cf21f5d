// The system-effects objects' setting keys as pure decoders: each turns a key's 32-bit value or
// blob into the record the objects store, with its clamps; the Default* functions give what a
// missing key means. When each object reads which key stays with the object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apo/sysfx/dsp/biquad_cascade.h"
#include "apo/sysfx/dsp/dynamics.h"
#include "apo/sysfx/dsp/matrix_decoder_config.h"
#include "apo/sysfx/dsp/speaker_eq.h"
#include "effect_keys/effect_records.h"
#include "platform/base/guid.h"

namespace sysfx {

// The six processing objects, where a key's defaults or fields differ between them.
enum eSysFxObject : int32_t {
  kRenderGfx,
  kRenderLfx,
  kCaptureLfx,
  kMicLfx,
  kDigitalOutGfx,
  kDigitalOutLfx,
};

constexpr DWORD kSysFxEnableBit = 0x80000000u;
inline bool EnableBit(DWORD value) { return (value & kSysFxEnableBit) != 0; }
// A "flag" store: 1 for any non-zero value.
inline int32_t DecodeFlag(DWORD value) { return value != 0 ? 1 : 0; }
// PKEY_SysFx_HostGfxApo hosts its object only for exactly 1.
inline bool DecodeHostGfxApo(DWORD value) { return value == 1; }

// PKEY_SysFx_SpeakerOption on a change: the headphone flag of the render objects. An endpoint that
// is not a speaker (form factor 1) is always headphones for the local object, never for the global.
int32_t DecodeSpeakerOption(DWORD value, eSysFxObject object, uint32_t formFactor);

// --- PKEY_MatrixDecoder_Config ---
struct tMatrixDecoderSetting {
  int32_t bEnable;  // render global and digital-output global only
  tMatrixDecoderConfig config;
};
// The rate and layout indices of the render global object (from its stream rate and device
// channels); the other objects use 2 and 7.
int32_t MatrixDecoderRateIndex(uint32_t rate);
int32_t MatrixDecoderLayout(uint32_t channels);
tMatrixDecoderSetting DefaultMatrixDecoderSetting(eSysFxObject object, uint32_t rate, uint32_t channels);
tMatrixDecoderSetting DecodeMatrixDecoderConfig(DWORD value, eSysFxObject object, uint32_t rate, uint32_t channels);

// --- module chain rows: PKEY_PostChain_Stage6, PKEY_PostChain_Stage2, PKEY_SysFx_GfxMode ---
struct tChainRowSetting {
  int32_t bEnable;
  int32_t aiParam[3];  // columns 1.. of the row; unused ones 0
};
tChainRowSetting DefaultPostChainStage6();
tChainRowSetting DecodePostChainStage6(DWORD value);
tChainRowSetting DefaultPostChainStage2();
tChainRowSetting DecodePostChainStage2(DWORD value);
tChainRowSetting DefaultGfxMode();
tChainRowSetting DecodeGfxMode(DWORD value);

// --- PKEY_SysFx_GfxValue1: the high-pass cut-off in Hz (values past INT32_MAX come out negative,
// which the design refuses) ---
inline int32_t DecodeHighPassCutoff(DWORD value) { return static_cast<int32_t>(value); }

// --- PKEY_DriverEq_Left / PKEY_DriverEq_Right: the first 244 bytes of a blob of at least 244 ---
bool DecodeSpeakerEqTable(const void* pBlob, size_t cbBlob, tSpeakerEqTable* pTable);

// --- biquad coefficients under the rate key ---
// The key: the fmtid of the biquad coefficients, pid = the stream's rate in Hz.
PROPERTYKEY BiquadCoefficientKey(uint32_t rate);
// u32 N, 4 unused bytes, N left and N right records of six doubles b0 b1 b2 a0 a1 a2 (a0 not read).
// Refused: a blob shorter than 8 + 96 N bytes (counted in 64 bits), on a change one shorter than
// 56 bytes, or a non-finite coefficient among those taken (at most 12 per channel).
bool DecodeBiquadBlob(const void* pBlob, size_t cbBlob, bool bOnChange, tBiquadCoefficients* pCoefficients);

// --- PKEY_SysFx_VirtualSpeaker ---
struct tVirtualSpeakerSetting {
  int32_t bEnable;
  int32_t iTable;   // 0: the six speaker-mode presets, 1: the seven presets
  int32_t iPreset;
  uint32_t nRate;
};
tVirtualSpeakerSetting DefaultVirtualSpeaker();
tVirtualSpeakerSetting DecodeVirtualSpeaker(DWORD value);

// --- PKEY_SysFx_Filter: bass redirection to the LFE ---
struct tLfeFilterSetting {
  int32_t bEnable;
  int32_t bLfeGain;
  uint32_t nCutoffHz;   // bits 0-15
  uint32_t nLfeGainDB;  // bits 16-27
  float fLfeGain;       // 10^(dB/20), held at the largest float
};
tLfeFilterSetting DecodeLfeFilter(DWORD value);
// k = b + sqrt(b^2 + 2b), b = 1 - cos(2 pi fc / fs); 0 without a rate.
float LfeFilterCoefficient(uint32_t cutoffHz, uint32_t rate);

// --- PKEY_SysFx_BandSetA..D: per output channel time (0..3.4) and gain (-3..+3 dB) ---
struct tBandEntry {
  float fTime;
  int32_t iDelay;
  float fGainDB;
  float fGain;
};
constexpr int kBandEntries = 8;
constexpr float kBandMaxTime = 3.4f;
enum eBandSetKey : int32_t { kBandSetA, kBandSetB, kBandSetC, kBandSetD };
void DefaultBandEntries(tBandEntry aEntries[kBandEntries]);
void ApplyBandSetKey(eBandSetKey key, DWORD value, tBandEntry aEntries[kBandEntries]);
// A 0x33 channel mask: entries 2 and 3 take the time and gain of entries 4 and 5.
void ApplyBandSetChannelMask(DWORD channelMask, tBandEntry aEntries[kBandEntries]);
void ComputeBandGains(tBandEntry aEntries[kBandEntries]);
// iDelay = floor(time / 3.4 x maxFrames) samples.
void ComputeBandDelays(uint32_t maxFrames, tBandEntry aEntries[kBandEntries]);

// --- PKEY_SysFx_PitchShift ---
struct tPitchShiftSetting {
  int32_t bEnable;
  int32_t bWidener;    // bit 27, used only while enabled
  int32_t iSemitones;  // -6..+6
  int32_t iRatio;      // (int)(2^(semitones/12) x 32767 - 1)
};
tPitchShiftSetting DefaultPitchShift();
tPitchShiftSetting DecodePitchShift(DWORD value);

// --- PKEY_SysFx_LfxModeBits ---
struct tLfxModeSetting {
  int32_t bMonoMix;  // bit 31
  int32_t bBit27;    // kept, default 1
};
tLfxModeSetting DefaultLfxModeBits();
tLfxModeSetting DecodeLfxModeBits(DWORD value);

// --- PKEY_SysFx_LfxBlob: a dynamics settings record from a blob of more than 35 bytes ---
bool DecodeDynamicsBlob(const void* pBlob, size_t cbBlob, tDynamicsSettings* pSettings);

// --- PKEY_SysFx_RecFrameScale ---
struct tFrameScaleSetting {
  int32_t bEnable;
  int32_t iShift;  // 0..5
  float fFactor;   // 2^shift
};
tFrameScaleSetting DefaultRecFrameScale();
tFrameScaleSetting DecodeRecFrameScale(DWORD value);

// --- equaliser keys as the system-effects objects read them: band gain = byte - 20 dB ---
// iKey 0, 1, 2 for PKEY_Eq_Bands0to2, 3to6, 7to9; the first carries the enable.
void DefaultSysFxEq(tEqParams* pParams);
void DecodeSysFxEqKey(int iKey, DWORD value, tEqParams* pParams);

// --- environment keys: each 16-bit field / 32767 ---
struct tSysFxEnvironment {
  int32_t bEnable;
  float fWet, fDry, fDamp, fRoomSize, fGain;
};
enum eEnvKey : int32_t { kEnvEnableVolume, kEnvDryWet, kEnvRoomDamp, kEnvDelayGain };
tSysFxEnvironment DefaultSysFxEnvironment();
void DecodeSysFxEnvironmentKey(eEnvKey key, DWORD value, tSysFxEnvironment* pEnv);

// --- PKEY_Tyvorn_Config as the system-effects objects read it ---
struct tTyvornSetting {
  int32_t bEnable;
  int32_t iMode;  // 1 music, 0 cinema
  float fCentreGain, fLeftGain, fRightGain;
};
tTyvornSetting DefaultSysFxTyvorn();
tTyvornSetting DecodeSysFxTyvorn(DWORD value);

}  // namespace sysfx
