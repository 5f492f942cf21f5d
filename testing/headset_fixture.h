// Drives the filter driver through the simulated kernel the way the system around it does: the
// plug-and-play manager builds headset stacks, clients open pins and send requests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/stream_processor.h"
#include "effect_keys/effect_keys.h"
#include "platform/kernel/sim.h"
#include "platform/kernel/user_io.h"

inline constexpr WCHAR kHeadsetId[] = u"USB\\Vid_1b7e&Pid_2707&Rev_0100";
inline constexpr ULONG kDriverPoolTag = MakePoolTag("TFil");

// A pin's data format as a client asks for it: 16-bit PCM, extensible.
KSDATAFORMAT_WAVEFORMATEXTENSIBLE PinFormat(WORD channels, DWORD rate = 48000, WORD bits = 16);
std::vector<uint8_t> PinName(ULONG pinId, const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format);
// The wave format at the end of a pin name or a recorded format record.
WAVEFORMATEXTENSIBLE WaveOfFormatRecord(const uint8_t* pRecord);

class HeadsetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Removes what is left, closes open handles and checks that the driver gave back its pool.
  void TearDown() override;

  tSimDevice* AddStartedHeadset(const WideString& hardwareId = kHeadsetId);
  NTSTATUS Remove(tSimDevice* device);
  NTSTATUS OpenPin(tSimDevice* device, ULONG pinId, const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format,
                   KPROCESSOR_MODE mode, HANDLE* pPin);
  NTSTATUS OpenName(tSimDevice* device, const std::vector<uint8_t>& name, KPROCESSOR_MODE mode, HANDLE* pHandle);
  void Close(HANDLE handle);
  // One write request of one header over the buffer; the status, and the DataUsed it came back with.
  NTSTATUS Write(HANDLE pin, std::vector<int16_t>& samples, ULONG* pDataUsed = nullptr);
  NTSTATUS Control(HANDLE handle, DWORD code, void* in, DWORD cbIn, void* out, DWORD cbOut, DWORD* pReturned = nullptr);
  HANDLE OpenControlDevice(DWORD access = GENERIC_READ | GENERIC_WRITE);
  NTSTATUS SetParam(const PROPERTYKEY& key, DWORD value);
  NTSTATUS GetParam(const PROPERTYKEY& key, DWORD* pValue);
  // The key's value under the driver's service key, as the registry holds it; false when absent.
  bool StoredParam(const PROPERTYKEY& key, DWORD* pValue);

  std::vector<tSimDevice*> devices;
  std::vector<HANDLE> handles;
};
