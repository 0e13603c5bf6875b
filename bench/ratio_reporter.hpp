#pragma once

// A console reporter that also remembers each benchmark's rate, so a bench can
// end by printing how it compares with the peers measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records the named counter (a rate) of every run, by benchmark name.
  explicit RatioReporter(std::string counter) : counter_(std::move(counter)) {}

  // With --benchmark_repetitions, the median of the repetitions stands for
  // the benchmark.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const auto found = run.counters.find(counter_);
      if (found == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (median || !medians_.contains(name)) rates_[name] = found->second.value;
      if (median) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The recorded rate of one benchmark, or 0 if it did not run.
  double rate(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? 0.0 : found->second;
  }

  // Prints "name: X.XX x of peer" for the pair; "missing" if either did not run.
  void print_ratio(const std::string& label, const std::string& ours, const std::string& peer,
                   double scale = 1.0) const {
    const auto a = rates_.find(ours);
    const auto b = rates_.find(peer);
    if (a == rates_.end() || b == rates_.end() || b->second == 0.0) {
      std::printf("ratio %-48s missing\n", label.c_str());
      return;
    }
    std::printf("ratio %-48s %8.3f\n", label.c_str(), scale * a->second / b->second);
  }

 private:
  std::string counter_;
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace quillmark::bench
