// The bass enhancer's soft saturation, compiled once for every processor and once with AVX
// (engine_level.h). The arc tangent is the classic single-precision one (argument reduction to
// five intervals, then an odd polynomial in two halves), every lane taking the steps the scalar
// form takes for its value, in the same order and in single precision throughout. It gives the
// same floats, bit for bit, as glibc's atanf on every input the tests sweep (in both builds that
// have it, on both processor paths): every float within 2^18 units in the last place of the
// interval ends 7/16, 11/16, 19/16 and 39/16 and of the thresholds 2^-29 and 2^25, zero, the
// denormals at both ends, the largest floats, infinities and NaNs, all with both signs, and every
// 509th bit pattern. That is the atanf of the system the tests run on; another C library's, or
// another version's, may round differently.
#include <cstring>

#include "engine/bass_enhancer.h"
#include "engine/float_lanes.h"

namespace ENGINE_NS::ENGINE_LEVEL_NS {
namespace {

// atan of the reduced argument's interval ends (0.5, 1, 1.5, infinity) in two parts, high and low.
constexpr float kAtanHi[4] = {4.6364760399e-01f, 7.8539812565e-01f, 9.8279368877e-01f, 1.5707962513e+00f};
constexpr float kAtanLo[4] = {5.0121582440e-09f, 3.7748947079e-08f, 3.4473217170e-08f, 7.5497894159e-08f};
constexpr float kAtanPoly[11] = {3.3333334327e-01f,  -2.0000000298e-01f, 1.4285714924e-01f, -1.1111110449e-01f,
                                 9.0908870101e-02f,  -7.6918758452e-02f, 6.6610731184e-02f, -5.8335702866e-02f,
                                 4.9768779427e-02f,  -3.6531571299e-02f, 1.6285819933e-02f};

V Atan(V x) {
  const V sign = And(x, Set(-0.0f));
  const V ax = Xor(x, sign);
  // The interval of |x|: below 7/16 no reduction; then 11/16, 19/16, 39/16 and beyond.
  const V none = Less(ax, Set(0.4375f));
  const V first = Less(ax, Set(0.6875f));
  const V second = Less(ax, Set(1.1875f));
  const V third = Less(ax, Set(2.4375f));
  const V one = Set(1.0f);
  const V oneHalf = Set(1.5f);
  const V two = Set(2.0f);
  V num = Select(third, Sub(ax, oneHalf), Set(-1.0f));
  num = Select(second, Sub(ax, one), num);
  num = Select(first, Sub(Mul(two, ax), one), num);
  V den = Select(third, Add(one, Mul(oneHalf, ax)), ax);
  den = Select(second, Add(ax, one), den);
  den = Select(first, Add(two, ax), den);
  V hi = Select(third, Set(kAtanHi[2]), Set(kAtanHi[3]));
  hi = Select(second, Set(kAtanHi[1]), hi);
  hi = Select(first, Set(kAtanHi[0]), hi);
  V lo = Select(third, Set(kAtanLo[2]), Set(kAtanLo[3]));
  lo = Select(second, Set(kAtanLo[1]), lo);
  lo = Select(first, Set(kAtanLo[0]), lo);
  const V t = Select(none, x, Div(num, den));

  const V z = Mul(t, t);
  const V w = Mul(z, z);
  auto term = [&](V acc, int i) { return Add(Set(kAtanPoly[i]), Mul(w, acc)); };
  const V odd = Mul(z, term(term(term(term(term(Set(kAtanPoly[10]), 8), 6), 4), 2), 0));
  const V even = Mul(w, term(term(term(term(Set(kAtanPoly[9]), 7), 5), 3), 1));
  const V poly = Add(odd, even);
  const V unreduced = Sub(t, Mul(t, poly));
  const V reduced = Xor(Sub(hi, Sub(Sub(Mul(t, poly), lo), t)), sign);
  V r = Select(none, unreduced, reduced);
  // Below 2^-29 atan(x) rounds to x; from 2^25 on to pi/2; NaN stays NaN.
  r = Select(Less(ax, Set(0x1p-29f)), x, r);
  constexpr float kHalfPi = kAtanHi[3] + kAtanLo[3];
  r = Select(Less(ax, Set(0x1p25f)), r, Xor(Set(kHalfPi), sign));
  return Select(NotNumber(x), Add(x, x), r);
}

V Saturate(V h) { return Mul(Set(0.008f), Atan(Mul(Set(20.0f), h))); }

// f on n floats in place, a register at a time; the tail in a register padded with zeros.
template <V (*f)(V)>
void ApplyInPlace(float* p, int n) {
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) Store(p + i, f(Load(p + i)));
  if (i < n) {
    float lanes[kLanes] = {};
    std::memcpy(lanes, p + i, (n - i) * sizeof(float));
    Store(lanes, f(Load(lanes)));
    std::memcpy(p + i, lanes, (n - i) * sizeof(float));
  }
}

}  // namespace

void BassSaturate(float* pSamples, int n) { ApplyInPlace<Saturate>(pSamples, n); }

void BassArcTangent(float* pValues, int n) { ApplyInPlace<Atan>(pValues, n); }

}  // namespace ENGINE_NS::ENGINE_LEVEL_NS
