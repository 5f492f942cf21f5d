// The decoder's fixed-point imitation: saturation to the 16-bit range and the machine's base-2
// logarithm and power, in a scale of 1/16 per octave.
#pragma once

namespace sysfx {

constexpr double kQ15Max = 0.999969;
constexpr double kQ15Min = -1.0;

// -1..0.999969; NaN counts as 0, so one bad sample cannot stick in a state.
inline double SaturateQ15(double x) {
  if (x > kQ15Min) return x < kQ15Max ? x : kQ15Max;
  return x <= kQ15Min ? kQ15Min : 0.0;
}

// The short name the decoder's arithmetic uses: every intermediate value is saturated.
inline double Sat(double x) { return SaturateQ15(x); }

// log2(x) / 16 for 2^-16 < x < 0.999969; 0 above, -1 below (NaN too).
inline double ApproxLog2(double x) {
  if (x >= kQ15Max) return 0.0;
  if (!(x > 1.0 / 65536.0)) return -1.0;
  // x > 2^-16 reaches 0.5 within 16 doublings.
  int a = 0;
  while (x < 0.5 && a < 16) {
    x *= 2.0;
    ++a;
  }
  return (0.99642469 * x - 0.6654749 - 0.3309498 * x * x) / 4.0 - a / 16.0;
}

// 2^(16 x) for -1 < x < 0; 2^-16 below, 0.999969 from 0 up (NaN gives the least value).
inline double ApproxExp2(double x) {
  if (x >= 0.0) return kQ15Max;
  if (!(x > -1.0)) return 1.0 / 65536.0;
  const double a = 16.0 * x;
  const int n = static_cast<int>(-a);  // 0..15
  const double r = n + a;              // -1 < r <= 0
  double y = kQ15Max + 0.6715729 * r + 0.1715729 * r * r;
  for (int i = 0; i < n; ++i) y *= 0.5;
  return y;
}

}  // namespace sysfx
