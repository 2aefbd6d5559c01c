// SPDX-License-Identifier: MIT
// qdtrace's decoder over a trace of snapshots like quadpeek's (latch all, four three-byte
// reads), held in memory: trace lines decoded per second, output formatted but not written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/figures.h"
#include "qdtrace/decoder.h"

namespace {

// Each snapshot is 1 + 4 * (1 + 3) = 17 lines, so 60,000 of them make 1,020,000.
std::string snapshots_trace(int snapshots) {
  std::string trace;
  char line[16];
  for (int i = 0; i < snapshots; ++i) {
    trace += "W 0308 00\n";
    for (int k = 0; k < 4; ++k) {
      std::snprintf(line, sizeof line, "W %04X 01\n", 0x301 + 2 * k);
      trace += line;
      for (int b = 0; b < 3; ++b) {
        // The snapshot's index serves as every counter's value, low byte first: 0x1234 reads as
        // 34, 12, 00.
        std::snprintf(line, sizeof line, "R %04X %02X\n", 0x300 + 2 * k, (i >> (8 * b)) & 0xFF);
        trace += line;
      }
    }
  }
  return trace;
}

void BM_qdtrace_decode(benchmark::State& state) {
  const std::string trace = snapshots_trace(60'000);  // 1.02 M lines
  // The views point into the trace's own buffer, so it must stay unchanged while they are used.
  std::vector<std::string_view> lines;
  for (std::size_t begin = 0, end; (end = trace.find('\n', begin)) != std::string::npos; begin = end + 1)
    lines.emplace_back(trace.data() + begin, end - begin);
  std::string out;
  // Twice the size at which the loop empties it, so the buffer need not grow while a single line
  // adds less than 64 KiB.
  out.reserve(1 << 17);
  for (auto _ : state) {
    // A fresh decoder per pass keeps state from one pass out of the next.
    qdtrace::Decoder decoder;
    for (std::string_view line : lines) {
      decoder.line(line, out);
      if (out.size() >= (1 << 16)) out.clear();
    }
    decoder.finish(out);
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  // The library multiplies this per-pass count by the iterations and divides by the time: 10
  // passes in one second give 10.2 million.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_qdtrace_decode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results& r) {
    // Both strings must match the benchmark function and its counter exactly, or the figure shows
    // "-".
    bench::figure("qdtrace's decoder on a trace of snapshots", r.counter("BM_qdtrace_decode", "lines/s"),
                  "lines/s", ">= 5e6");
  });
}
