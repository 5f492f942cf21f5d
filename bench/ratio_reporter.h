// A console reporter that keeps each run's time per iteration, and the error of each run that
// failed, so a benchmark can print its ratios to the peers of the same run after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The time a reporter keeps: wall-clock time, or the CPU time of the thread that ran the
// benchmark (CLOCK_THREAD_CPUTIME_ID), which leaves out the time it waited for a processor on a
// shared machine.
enum class eRatioClock { kReal, kThreadCpu };

class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit CRatioReporter(eRatioClock clock = eRatioClock::kReal) : m_clock(clock) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        errors[run.benchmark_name()] = run.error_message;
      } else if (run.iterations > 0) {
        const bool bCpu = m_clock == eRatioClock::kThreadCpu;
        times[run.benchmark_name()] = bCpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      }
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
  // A benchmark's time x scale in microseconds, "%8.1f us", or a dash when it has none.
  std::string Micros(const std::string& name, double scale = 1.0) const {
    const double time = Time(name) * scale;
    if (time <= 0) return "       -   ";
    char text[32];
    std::snprintf(text, sizeof text, "%8.1f us", time / 1e3);
    return text;
  }
  // Our time over the peer's (the peer's time x peerScale) as "1.23". When either has no time it
  // says which one is missing and why instead, so a peer that failed never reads as a ratio.
  std::string Ratio(const std::string& ours, const std::string& peer, double peerScale = 1.0) const {
    const double oursTime = Time(ours), peerTime = Time(peer) * peerScale;
    if (peerTime <= 0) return Missing("peer", peer);
    if (oursTime <= 0) return Missing("ours", ours);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", oursTime / peerTime);
    return text;
  }
  std::map<std::string, double> times;
  std::map<std::string, std::string> errors;

 private:
  eRatioClock m_clock;
  std::string Missing(const char* whose, const std::string& name) const {
    auto it = errors.find(name);
    return std::string("missing: ") + whose + " " + name + (it != errors.end() ? " failed: " + it->second : " did not run");
  }
};

// Runs the registered benchmarks nRepetitions times each and reports only their aggregates, so
// that the ratios come from medians (the machine may be shared); the command line may override.
// bInterleave runs the repetitions of all benchmarks in a random order, so that a busy spell of
// the machine falls on every contender alike instead of on one.
inline void RunBenchmarksForMedians(int argc, char** argv, int nRepetitions, CRatioReporter* pReporter,
                                    bool bInterleave = false) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=" + std::to_string(nRepetitions);
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions.data(), aggregates.data()});
  if (bInterleave) args.insert(args.begin() + 1, interleave.data());
  int nArgs = static_cast<int>(args.size());
  benchmark::Initialize(&nArgs, args.data());
  benchmark::RunSpecifiedBenchmarks(pReporter);
}
