// The render harness: a stream through one of the system's headphone paths.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <mmreg.h>
#include "effect_keys/effect_keys.h"
#include "tools/render/wav_file.h"

// The stream as the path is given it: 16-bit PCM when the source is 16-bit, else 32-bit float. Its
// samples are held in bytes (a path's output, the demo), or are a file's frames, read and decoded
// as a path asks for them, so that a long file is never copied whole; silence may follow them.
struct tRenderStream {
  WAVEFORMATEX format{};
  std::vector<uint8_t> bytes;
  tWavView file;             // when it holds a frame, the samples are these and not bytes
  size_t nTailFrames = 0;    // silence after the samples
  size_t Frames() const {
    const size_t held = file.nFrames != 0 ? file.nFrames : format.nBlockAlign ? bytes.size() / format.nBlockAlign : 0;
    return held + nTailFrames;
  }
  // n frames from first on, in the stream's form; silence past the samples.
  void CopyFrames(size_t first, size_t n, uint8_t* pDst) const;
  // The same as float, 16-bit samples scaled by 1/32767 as the driver's engine reads them.
  void CopyFloatFrames(size_t first, size_t n, float* pDst) const;

 private:
  // Where the samples from first on are held, *pnHave frames of the n asked for (null for none).
  const uint8_t* HeldFrames(size_t first, size_t n, size_t* pnHave) const;
};

typedef std::vector<std::pair<const tEffectKeyInfo*, DWORD>> tSettings;
// Blob values by setting name (a blob key of the table, or PKEY_SysFx_Biquad for the biquad
// coefficients under the stream's rate); only the sysfx path reads them.
struct tBlobSetting {
  std::string name;
  std::vector<uint8_t> bytes;
};
typedef std::vector<tBlobSetting> tBlobSettings;

// Builds the stream from decoded audio, or from a file's frames, with tailFrames of silence after it
// so tails ring out.
tRenderStream MakeRenderStream(const tWavAudio& audio, size_t tailFrames);
tRenderStream MakeRenderStream(const tWavView& file, size_t tailFrames);

// Frames in the i-th request: the uneven sizes an audio stack sends.
uint32_t RequestFrames(size_t i);

// Through the driver's render path (headphone engine, graphic equaliser, environment reverb) with
// the driver's settings: every effect key at its driver default or the given value, applied in the
// order of a render pin creation. Returns the stereo output stream (same sample form as the
// input), or false with a reason. *pNote tells of a setting the stream could not take: the
// equaliser runs on 16-bit streams only.
bool RenderThroughEngine(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput,
                         std::string* pError, std::string* pNote = nullptr, void (*pfnProgress)(double) = nullptr);

// Through the whole simulated stack: the filter driver loaded by the plug-and-play manager above
// the simulated USB audio driver, the settings sent from user mode through the control device (the
// driver stores them and applies them at pin creation), a render pin created with the stream's
// format, and write requests of 10 ms. The output is what the
// device below received. Takes 16-bit PCM only, as the driver does.
bool RenderThroughDriver(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput,
                         std::string* pError, void (*pfnProgress)(double) = nullptr);

// An empty stereo stream in the sample form of the input.
tRenderStream StereoStreamOf(const WAVEFORMATEX& input);

// Through the headphone processing object hosted by the simulated audio engine, with the settings
// in the endpoint's effects store (keys not given read as 0). 48000 Hz only; returns float stereo.
bool RenderThroughApo(const tRenderStream& input, const tSettings& settings, tRenderStream* pOutput, std::string* pError,
                      void (*pfnProgress)(double) = nullptr);

// Through the system-effects objects in the simulated audio graph of a headset endpoint (vendor
// 0x1B7E, product 0x2707): Sorvik's render local-effects object (hosting the headphone object where
// the device allows it), then its global-effects object on the device format of nDeviceChannels
// float channels at nRate, which the input must have. Returns float at the device's channels.
// With pdwEffectSupport the device is one outside the fixed flags table whose capability library
// (the scriptable one, in Halvex's place) answers those flags.
bool RenderThroughSysFx(const tRenderStream& input, const tSettings& settings, uint32_t nDeviceChannels, uint32_t nRate,
                        tRenderStream* pOutput, std::string* pError, void (*pfnProgress)(double) = nullptr,
                        const tBlobSettings& blobs = {}, const DWORD* pdwEffectSupport = nullptr);

// Through one of Sorvik's capture objects (the capture endpoint's local effects, or with
// bMicrophone the digital microphone's) in the simulated audio graph of the headset's capture
// endpoint, the settings in its effects store; mono or stereo at the stream's rate in 10 ms
// buffers, no outside processing object or Brantel installed. Returns float at the input's channels.
bool RenderThroughCapture(const tRenderStream& input, const tSettings& settings, bool bMicrophone, tRenderStream* pOutput,
                          std::string* pError, void (*pfnProgress)(double) = nullptr);

// Through the digital-output objects in the simulated audio graph of a digital output: the
// local-effects object on 7.1 or 5.1 as the file has it, the global-effects object onto the
// IEC 61937 carrier of the codec. 48000 Hz; returns the carrier as 16-bit stereo.
enum class eDigitalCodec { kAc3, kCa };
bool RenderThroughDigitalOutput(const tRenderStream& input, const tSettings& settings, eDigitalCodec codec,
                                tRenderStream* pOutput, std::string* pError, void (*pfnProgress)(double) = nullptr);
// Where the period of the codec's nth burst (from 1) ends in the carrier's nWords words, or 0 while
// that period has not left whole.
size_t EndOfBurstPeriod(const uint16_t* pWords, size_t nWords, size_t nth, eDigitalCodec codec);

std::string HresultText(int32_t hr);
// The settings into the endpoint's effects store, as the control panel writes them; false with the
// reason when the store does not take one.
bool WriteEndpointSettings(const char16_t* pszEndpoint, const tSettings& settings, std::string* pError);
// Loads a deliverable ("Sorvik.dll") and has it register its objects; false with "WHAT cannot be
// loaded or did not register: CODE", WHAT naming it.
bool RegisterDeliverable(const char16_t* pszModule, const std::string& what, std::string* pError);
// A format question's answer that refuses the format (S_FALSE with a proposal, or
// APOERR_FORMAT_NOT_SUPPORTED); any other failure is the object's, or the engine's, not a refusal.
bool IsFormatRefusal(int32_t hr);
// What an object refused of a requested format, by what it proposes instead: "OBJECT does not take
// 3 channels (it proposes 4)", "... 7 Hz (it proposes 10 Hz)", or the whole format when it proposes
// nothing that differs in either.
std::string FormatRefusal(const std::string& object, const WAVEFORMATEX& requested, const WAVEFORMATEXTENSIBLE& answer);

// A few seconds of 16-bit 5.1 content in which every channel has its turn.
tWavAudio MakeDemoSignal();
