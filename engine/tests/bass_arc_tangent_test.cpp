// The bass enhancer's arc tangent against the C library's atanf, bit for bit (NaNs' bits too),
// through the engine of either build (the file is built once per build) and on each processor
// path: a wrong interval end or threshold moves results by a unit in the last place, which no
// comparison with a tolerance sees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bass_enhancer.h"
#include "engine/engine_level.h"

#if defined(ENGINE_BUILD_ORVIX)
#define ARC_TANGENT_SUITE DriverBuildBassArcTangent
#else
#define ARC_TANGENT_SUITE ProcessingObjectBuildBassArcTangent
#endif

using namespace ENGINE_NS;

namespace {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kWindow = 1u << 18;  // patterns on each side of a point: 1/32 of its value

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t BitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

std::string Describe(float f) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (0x%08x)", static_cast<double>(f), BitsOf(f));
  return text;
}

struct tPath {
  const char* szName;
  void (*pArcTangent)(float*, int);
};

// The SSE2 path everywhere, the AVX one where the processor has it, each called by name rather
// than through the engine's choice.
std::vector<tPath> Paths() {
  std::vector<tPath> paths = {{"SSE2", sse2::BassArcTangent}};
  if (EngineUsesAvx()) paths.push_back({"AVX", avx::BassArcTangent});
  return paths;
}

// Runs every path on the bit patterns it is given and holds each result to atanf's, counting the
// inputs that differ in any bit and keeping the first of them for the report.
class CAtanfComparison {
 public:
  // Every stride-th pattern from `from` to `to`, both included when the stride meets `to`.
  void Sweep(uint32_t from, uint32_t to, uint32_t stride = 1) {
    for (uint64_t u = from; u <= to; u += stride) {
      m_x.push_back(FloatOf(static_cast<uint32_t>(u)));
      if (m_x.size() == kChunk) Compare();
    }
    Compare();
  }

  // The patterns within kWindow of x's, x included.
  void SweepAround(float x) { Sweep(BitsOf(x) - kWindow, BitsOf(x) + kWindow); }

  void ExpectNoDifference(const std::string& what) const {
    for (size_t p = 0; p < m_paths.size(); ++p) {
      const tDifference& d = m_differences[p];
      EXPECT_EQ(d.count, 0u) << m_paths[p].szName << ", " << what << ": " << d.count << " of " << m_compared
                             << " inputs differ from atanf; the first, x = " << Describe(d.x) << ", gives "
                             << Describe(d.got) << " where atanf gives " << Describe(d.want)
                             << "; their patterns differ by " << static_cast<int64_t>(BitsOf(d.got)) - BitsOf(d.want);
    }
  }

 private:
  static constexpr size_t kChunk = 4096;

  struct tDifference {
    uint64_t count = 0;
    float x = 0, got = 0, want = 0;
  };

  void Compare() {
    const int n = static_cast<int>(m_x.size());
    m_want.resize(n);
    for (int i = 0; i < n; ++i) m_want[i] = atanf(m_x[i]);
    for (size_t p = 0; p < m_paths.size(); ++p) {
      m_got = m_x;
      m_paths[p].pArcTangent(m_got.data(), n);
      tDifference& d = m_differences[p];
      for (int i = 0; i < n; ++i) {
        if (BitsOf(m_got[i]) == BitsOf(m_want[i])) continue;
        if (d.count++ == 0) d.x = m_x[i], d.got = m_got[i], d.want = m_want[i];
      }
    }
    m_compared += n;
    m_x.clear();
  }

  std::vector<tPath> m_paths = Paths();
  std::vector<tDifference> m_differences = std::vector<tDifference>(m_paths.size());
  std::vector<float> m_x, m_got, m_want;
  uint64_t m_compared = 0;
};

// Every float within 2^18 units in the last place of each end of the argument's intervals and
// of the two shortcuts' thresholds, on both sides of zero.
TEST(ARC_TANGENT_SUITE, IsAtanfAroundEveryIntervalEnd) {
  const struct {
    const char* name;
    float end;
  } ends[] = {
      {"2^-29, below which atan x is x", 0x1p-29f},
      {"7/16, where the reduction starts", 0.4375f},
      {"11/16", 0.6875f},
      {"19/16", 1.1875f},
      {"39/16", 2.4375f},
      {"2^25, from which atan x is pi/2", 0x1p25f},
  };
  for (const auto& e : ends) {
    for (float sign : {1.0f, -1.0f}) {
      CAtanfComparison comparison;
      comparison.SweepAround(sign * e.end);
      comparison.ExpectNoDifference(std::string(sign < 0 ? "minus " : "") + e.name);
    }
  }
}

// Zero, the denormals at both ends, the largest floats, infinity, NaNs of every kind (quiet and
// signalling, with small and large payloads), each with both signs, and every 509th pattern.
TEST(ARC_TANGENT_SUITE, IsAtanfOnSpecialsAndASparseSweep) {
  const struct {
    const char* name;
    uint32_t from, to, stride;
  } ranges[] = {
      {"zero and the smallest denormals", 0, kWindow, 1},
      {"the largest denormals and the smallest normals", 0x00800000 - kWindow, 0x00800000 + kWindow, 1},
      {"the largest floats, infinity and the first signalling NaNs", 0x7f7fffff - kWindow, 0x7f800000 + kWindow, 1},
      {"the last signalling NaNs and the first quiet ones", 0x7fc00000 - kWindow, 0x7fc00000 + kWindow, 1},
      {"the last quiet NaNs", 0x7fffffff - kWindow, 0x7fffffff, 1},
      {"every 509th pattern", 0, 0x7fffffff, 509},
  };
  for (const auto& r : ranges) {
    for (uint32_t sign : {0u, kSignBit}) {
      CAtanfComparison comparison;
      comparison.Sweep(r.from | sign, r.to | sign, r.stride);
      comparison.ExpectNoDifference(std::string(sign ? "negative: " : "") + r.name);
    }
  }
}

}  // namespace
