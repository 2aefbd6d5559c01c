// SPDX-License-Identifier: MIT
// The figures a benchmark program reports for scripts/bench.sh: after Google Benchmark's own
// output, one line per figure,
//   figure | NAME | VALUE | UNIT | TARGET | REFERENCE [| RATIOS]
// (bench/README.md describes the fields).
#pragma once

#include <limits>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

inline constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

// What the runs measured, by benchmark function name ("BM_snapshot_simulated_card"), or with
// the aggregate's name appended for repeated runs ("BM_3250_to_dev_null_median").
class Results {
 public:
  // Real time per iteration in nanoseconds; NONE when the benchmark did not run.
  double ns(const std::string& name) const;
  // A user counter's value; NONE when the benchmark did not run or has no such counter.
  double counter(const std::string& name, const std::string& counter) const;

  std::map<std::string, benchmark::BenchmarkReporter::Run> runs;
};

// One figure line. `value` NONE: the figure could not be measured here (it shows "not run").
// `target`: conditions joined by " and ": "<= 250", ">= 0.8x" (x: on value / reference),
// "1092 +- 2". `reference`: measured in the same run, same unit, or NONE.
void figure(const std::string& name, double value, const std::string& unit, const std::string& target,
            double reference = NONE);

// One figure from rounds that measured the value and its reference side by side: the medians,
// and the ratio value / reference of each round as min, median and max.
void figure_rounds(const std::string& name, const std::vector<double>& values, const std::string& unit,
                   const std::string& target, const std::vector<double>& references);

// Runs the benchmarks as BENCHMARK_MAIN does, then `report` with what they measured.
int run(int argc, char** argv, void (*report)(const Results&));

}  // namespace bench
