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
