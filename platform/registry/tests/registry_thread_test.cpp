/*
 * Six threads each run 300 rounds: one shared DWORD is written through RtlWriteRegistryValue, then
 * a private key is created, written, read back and sometimes deleted through the Reg* calls while
 * Software is enumerated. Only the shared value is raced, so each private read-back must match
 * exactly. After the joins the shared value is read through HKEY_LOCAL_MACHINE by a relative path,
 * so the absolute \Registry\Machine name must reach the same key.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/registry/rtl_registry.h"
#include "platform/registry/sim.h"

// Kernel routines and Reg* functions from several threads at once on shared and private keys.
TEST(RegistryThreads, ConcurrentWritersAndReadersKeepTheTreeWhole) {
  SimRegistryReset();
  const WCHAR kShared[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Orvix";
  DWORD seed = 0;
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kShared, u"Shared", REG_DWORD, &seed, 4), STATUS_SUCCESS);
  constexpr int kThreads = 6, kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &kShared] {
      std::u16string own = u"Software\\Thread" + std::u16string(1, static_cast<char16_t>(u'A' + t));
      for (int i = 0; i < kRounds; ++i) {
        // Values are t*1000+i with i below 1000, so value%1000 recovers the round: thread 2's last
        // round writes 2299.
        DWORD value = static_cast<DWORD>(t * 1000 + i);
        RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kShared, u"Shared", REG_DWORD, &value, 4);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, own.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"Round", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
        DWORD read = 0, cb = 4;
        ASSERT_EQ(RegQueryValueExW(key, u"Round", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &cb), ERROR_SUCCESS);
        ASSERT_EQ(read, value);
        WCHAR name[32];
        DWORD cch = 32;
        HKEY software = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &software), ERROR_SUCCESS);
        for (DWORD k = 0; RegEnumKeyExW(software, k, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
             ++k) {
          // Each call overwrites cch with the name's length, so it is reset before the next index.
          cch = 32;
        }
        RegCloseKey(software);
        RegCloseKey(key);
        // Rounds 2, 5, ... 299 delete the private key, so the next round recreates it and none is
        // left at the end.
        if (i % 3 == 2) {
          ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, own.c_str()), ERROR_SUCCESS);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  DWORD shared = 0xFFFFFFFF, cb = 4;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Orvix", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExW(key, u"Shared", nullptr, nullptr, reinterpret_cast<BYTE*>(&shared), &cb), ERROR_SUCCESS);
  EXPECT_EQ(shared % 1000, DWORD{kRounds - 1});  // some thread's last write
  RegCloseKey(key);
}
