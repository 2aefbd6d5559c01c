// SPDX-License-Identifier: MIT
#include "bench/figures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bench {

namespace {

// Google Benchmark's console output, with each run kept for the figures.
class KeepingReporter final : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, so that a kept output file reads plainly.
  explicit KeepingReporter(Results& results)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), results_(results) {}
  // The library hands over finished runs in batches, so each is copied into the results before the
  // base class prints the same batch as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A failed run leaves no entry, so looking it up later gives NONE and its figure shows "-".
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) name += "_" + run.aggregate_name;
      // The function name leaves out a benchmark's arguments, so runs that differ only in those,
      // or plain repetitions, share a key and the last one reported stays.
      results_.runs[name] = run;
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Results& results_;
};

}  // namespace

double Results::ns(const std::string& name) const {
  const auto it = runs.find(name);
  if (it == runs.end()) return NONE;
  // The adjusted time is per iteration in the run's own unit, and the multiplier is that unit's
  // count per second: 2.5 ms gives 2.5 * 1e9 / 1e3 = 2.5e6 ns.
  return it->second.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(it->second.time_unit);
}

double Results::counter(const std::string& name, const std::string& counter) const {
  const auto it = runs.find(name);
  if (it == runs.end()) return NONE;
  const auto c = it->second.counters.find(counter);
  return c == it->second.counters.end() ? NONE : c->second.value;
}

void figure(const std::string& name, double value, const std::string& unit, const std::string& target,
            double reference) {
  char value_text[32] = "-";
  char reference_text[32] = "-";
  // NONE is a NaN, which compares unequal even to itself, so only isnan can detect it.
  if (!std::isnan(value)) std::snprintf(value_text, sizeof value_text, "%.6g", value);
  if (!std::isnan(reference)) std::snprintf(reference_text, sizeof reference_text, "%.6g", reference);
  std::printf("figure | %s | %s | %s | %s | %s\n", name.c_str(), value_text, unit.c_str(), target.c_str(),
              reference_text);
}

namespace {
// Sorts its own copy, because callers still need their rounds in order to pair them. An even count
// takes the mean of the middle two: {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return NONE;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
}  // namespace

void figure_rounds(const std::string& name, const std::vector<double>& values, const std::string& unit,
                   const std::string& target, const std::vector<double>& references) {
  std::vector<double> ratios;
  // Values and references pair up by index; a round without a partner or with a reference of zero
  // or less gives no ratio, yet still counts in the medians below.
  for (std::size_t i = 0; i < values.size() && i < references.size(); ++i) {
    if (references[i] > 0) ratios.push_back(values[i] / references[i]);
  }
  const double value = median(values);
  const double reference = median(references);
  char value_text[32] = "-";
  char reference_text[32] = "-";
  if (!std::isnan(value)) std::snprintf(value_text, sizeof value_text, "%.6g", value);
  if (!std::isnan(reference)) std::snprintf(reference_text, sizeof reference_text, "%.6g", reference);
  std::printf("figure | %s | %s | %s | %s | %s", name.c_str(), value_text, unit.c_str(), target.c_str(),
              reference_text);
  if (!ratios.empty()) {
    // The median of the ratios can differ from the ratio of the medians: values {10, 30, 20}
    // against {10, 10, 20} print "1 1 3" here, while the medians are 20 and 10.
    std::printf(" | %.4g %.4g %.4g", *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("\n");
}

int run(int argc, char** argv, void (*report)(const Results&)) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so whatever is left is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Results results;
  KeepingReporter reporter(results);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  report(results);
  return 0;
}

}  // namespace bench
