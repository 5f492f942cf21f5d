// Runs one of the IIR kernels of other sample types on raw files, for the numpy reference test:
//   iir_kernel_tool KIND IN_TYPE ARITH_TYPE ORDER SCALE TAPS IN OUT COPY PIECE...
// KIND: ar (arbitrary order, per sample), bq (biquad cascade, per sample; ORDER is the section
// count), num (numerator pass), rec (recursion). Types: 16s 32s 32f 64f 16sc 32sc 32fc 64fc.
// TAPS holds values of the arithmetic's type: tb[0..N] then ta[1..N] (ar, rec), five per
// section (bq), tb[0..N] (num). IN holds input samples; for rec the N head outputs, then the
// work values. OUT receives the outputs (for rec those from N on); COPY ('-' for none) the
// unscaled results (ar) or the outputs in the arithmetic's precision (rec). The per-sample
// kernels run in calls of the PIECE lengths (cycled), a negative piece in place; the delay
// starts at zero. Exit 0 on success, 10 + the negated status of a failed call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/iir_kernels.h"
#include "dsp/sim.h"
#include "dsp/tests/raw_file.h"

namespace {

template <class T>
constexpr const char* kName = nullptr;
template <> constexpr const char* kName<int16_t> = "16s";
template <> constexpr const char* kName<int32_t> = "32s";
template <> constexpr const char* kName<float> = "32f";
template <> constexpr const char* kName<double> = "64f";
template <> constexpr const char* kName<Dsp16sc> = "16sc";
template <> constexpr const char* kName<Dsp32sc> = "32sc";
template <> constexpr const char* kName<Dsp32fc> = "32fc";
template <> constexpr const char* kName<Dsp64fc> = "64fc";

struct Args {
  std::string kind;
  int nOrder, nScale;
  const char *szTaps, *szIn, *szOut, *szCopy;
  std::vector<int> pieces;
};

int Failed(DSP_STATUS status) { return 10 - status; }

template <class TIn, class TArith>
int RunPerSample(const Args& a) {
  const std::vector<TArith> taps = ReadRaw<TArith>(a.szTaps);
  std::vector<TIn> x = ReadRaw<TIn>(a.szIn);
  std::vector<TIn> y(x.size());
  std::vector<TArith> copy(x.size());
  const bool bBiquad = a.kind == "bq";
  std::vector<TArith> delay(bBiquad ? 2 * a.nOrder : a.nOrder + 1, TArith{});
  const bool bCopy = std::strcmp(a.szCopy, "-") != 0;
  size_t at = 0;
  for (size_t i = 0; at < x.size(); ++i) {
    const int nPiece = a.pieces[i % a.pieces.size()];
    const bool bInPlace = nPiece < 0;
    int n = bInPlace ? -nPiece : nPiece;
    if (n > static_cast<int>(x.size() - at)) n = static_cast<int>(x.size() - at);
    TIn* pDst = bInPlace ? x.data() + at : y.data() + at;
    const DSP_STATUS status =
        bBiquad ? dsp_l2::IirBiquadSamples(x.data() + at, pDst, n, taps.data(), delay.data(), a.nOrder, a.nScale)
                : dsp_l2::IirArbitrarySamples(x.data() + at, pDst, bCopy ? copy.data() + at : nullptr, n, taps.data(),
                                              delay.data(), a.nOrder, a.nScale);
    if (status != DSP_STATUS_OK) return Failed(status);
    if (bInPlace) std::copy(pDst, pDst + n, y.data() + at);
    at += n;
  }
  return WriteRaw(a.szOut, y.data(), y.size()) && (!bCopy || WriteRaw(a.szCopy, copy.data(), copy.size())) ? 0 : 5;
}

template <class TIn, class TArith>
int RunNumerator(const Args& a) {
  const std::vector<TArith> taps = ReadRaw<TArith>(a.szTaps);
  const std::vector<TIn> x = ReadRaw<TIn>(a.szIn);
  std::vector<TArith> w(x.size() - a.nOrder);
  const DSP_STATUS status = dsp_l2::IirNumeratorBlock(x.data(), w.data(), static_cast<int>(x.size()), taps.data(), a.nOrder);
  if (status != DSP_STATUS_OK) return Failed(status);
  return WriteRaw(a.szOut, w.data(), w.size()) ? 0 : 5;
}

template <class TOut, class TArith>
int RunRecursion(const Args& a) {
  const std::vector<TArith> taps = ReadRaw<TArith>(a.szTaps);
  const std::vector<TArith> in = ReadRaw<TArith>(a.szIn);  // y head, then work values
  const int n = static_cast<int>(in.size());
  std::vector<TArith> y(in.begin(), in.begin() + a.nOrder);
  y.resize(n);
  std::vector<TOut> out(n);
  const DSP_STATUS status =
      dsp_l2::IirRecursionBlock(in.data() + a.nOrder, y.data(), out.data(), n, taps.data(), a.nOrder, a.nScale);
  if (status != DSP_STATUS_OK) return Failed(status);
  return WriteRaw(a.szOut, out.data() + a.nOrder, n - a.nOrder) && WriteRaw(a.szCopy, y.data() + a.nOrder, n - a.nOrder) ? 0 : 5;
}

struct Entry {
  const char* szIn;
  const char* szArith;
  int (*pfnPerSample)(const Args&);
  int (*pfnNumerator)(const Args&);
  int (*pfnRecursion)(const Args&);
};
#define PER_SAMPLE(TIn, TArith) {kName<TIn>, kName<TArith>, RunPerSample<TIn, TArith>, nullptr, nullptr},
#define BLOCK(TIn, TArith) {kName<TIn>, kName<TArith>, nullptr, RunNumerator<TIn, TArith>, RunRecursion<TIn, TArith>},
const Entry kEntries[] = {DSP_IIR_KERNEL_TYPES(PER_SAMPLE) DSP_IIR_BLOCK_TYPES(BLOCK)};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 11) {
    std::fprintf(stderr, "usage: %s KIND IN_TYPE ARITH_TYPE ORDER SCALE TAPS IN OUT COPY PIECE...\n", argv[0]);
    return 2;
  }
  if (DspSetCpuLevel(kDspSimLevelCodes[2]) != DSP_STATUS_OK) return 77;  // the kernels are the reference build's
  Args a{argv[1], std::atoi(argv[4]), std::atoi(argv[5]), argv[6], argv[7], argv[8], argv[9], {}};
  for (int i = 10; i < argc; ++i) a.pieces.push_back(std::atoi(argv[i]));
  for (const Entry& e : kEntries) {
    if (std::strcmp(e.szIn, argv[2]) != 0 || std::strcmp(e.szArith, argv[3]) != 0) continue;
    auto pfn = a.kind == "num" ? e.pfnNumerator : a.kind == "rec" ? e.pfnRecursion : e.pfnPerSample;
    if (pfn != nullptr) return pfn(a);
  }
  std::fprintf(stderr, "no %s kernel for %s with %s arithmetic\n", argv[1], argv[2], argv[3]);
  return 2;
}
