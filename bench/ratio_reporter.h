// A console reporter that keeps each run's time per iteration, so a benchmark can print its
// ratios to the peers of the same run after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration of a benchmark (in its unit): the median of its repetitions when it had
  // several, 0 when it did not run.
  double Time(const std::string& name) const {
    for (const std::string& key : {name + "_median", name}) {
      auto it = times.find(key);
      if (it != times.end()) return it->second;
    }
    return 0.0;
  }
  std::map<std::string, double> times;
};

// Runs the registered benchmarks nRepetitions times each and reports only their aggregates, so
// that the ratios come from medians (the machine may be shared); the command line may override.
inline void RunBenchmarksForMedians(int argc, char** argv, int nRepetitions, CRatioReporter* pReporter) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=" + std::to_string(nRepetitions);
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions.data(), aggregates.data()});
  int nArgs = static_cast<int>(args.size());
  benchmark::Initialize(&nArgs, args.data());
  benchmark::RunSpecifiedBenchmarks(pReporter);
}
