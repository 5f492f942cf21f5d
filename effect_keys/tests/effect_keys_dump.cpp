// Prints the key table's raw bytes and the encodings of a spread of records, for the
// reference check in effect_keys_reference.py.
#include <cstdio>
#include <cstring>

#include "effect_keys/effect_encoding.h"
#include "effect_keys/effect_keys.h"

// Writes one line per table row, then four record encodings for each of 64 seeds, as plain text
// for the reference script to compare.
int main() {
  for (size_t i = 0; i < EFFECT_KEY_COUNT; ++i) {
    const tEffectKeyInfo& row = EFFECT_KEY_TABLE[i];
    unsigned char raw[sizeof(PROPERTYKEY)];
    // Copies the key's bytes in memory order, so the hex shows its layout as stored.
    std::memcpy(raw, row.pKey, sizeof raw);
    std::printf("key %s ", row.pszName);
    for (unsigned char b : raw) std::printf("%02x", b);
    std::printf(" %u %u\n", row.vt, row.dwDriverDefault);
  }
  for (int seed = 0; seed < 64; ++seed) {
    tEQFeatures eq{};
    // Modulo 41 keeps each code on the 0..40 scale, for example 7 for seed 1, band 0.
    for (int b = 0; b < 10; ++b) eq.band[b] = (seed * 7 + b * 13) % 41;
    // Every third seed is disabled; the others use the seed itself, so enable values other than 1
    // are included.
    eq.enable = seed % 3 == 0 ? 0 : seed;
    DWORD v[3];
    EncodeEqFeatures(eq, v);
    std::printf("eq");
    for (int b : eq.band) std::printf(" %d", b);
    std::printf(" %d -> %u %u %u\n", eq.enable, v[0], v[1], v[2]);

    tEMFeatures env{};
    env.bEnable = seed % 2;
    // Modulo 32768 keeps each level field in 0..32767.
    env.sAGain = (seed * 1021) % 32768;
    env.sRoomSize = (seed * 2039) % 32768;
    env.sDamp = (seed * 4093) % 32768;
    env.iVolumeShift = seed % 17;
    env.sDry = (seed * 8191) % 32768;
    env.sWet = (seed * 16381) % 32768;
    env.sDelay = (seed * 509) % 32768;
    DWORD e[4];
    EncodeEnvironment(env, e);
    std::printf("env %d %d %d %d %d %d %d %d -> %u %u %u %u\n", env.bEnable, env.sAGain, env.sRoomSize, env.sDamp,
                env.iVolumeShift, env.sDry, env.sWet, env.sDelay, e[0], e[1], e[2], e[3]);

    // seed % 3 produces mode 2 as well, and modulo 101 keeps the gains in 0..100.
    _KexaBrivoTyvorn t{seed % 2, seed % 3, (seed * 3) % 101, (seed * 5) % 101, (seed * 11) % 101};
    std::printf("tyvorn %d %d %d %d %d -> %u\n", t.enable, t.mode, t.CGain, t.LeftVGain, t.RightVGain,
                EncodeTyvorn(t));

    // enable runs 0..3 and level 0..255, so each fits its byte.
    int enable = seed % 4, level = (seed * 37) % 256;
    DWORD hp = EncodeHeadphoneLevel(enable, level);
    // %.9g prints enough digits to tell any two floats apart.
    std::printf("level %d %d -> %u %.9g\n", enable, level, hp, DecodeHeadphoneLevel(hp).fLevel);
  }
  return 0;
}
