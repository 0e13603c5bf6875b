#pragma once

// A console reporter that also remembers each benchmark's rate, so a bench can
// end by printing how it compares with the peers measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records the named counter (a rate) of every run, by benchmark name.
  explicit RatioReporter(std::string counter) : counter_(std::move(counter)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto found = run.counters.find(counter_);
      if (found != run.counters.end()) rates_[run.benchmark_name()] = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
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
};

}  // namespace quillmark::bench
