// SPDX-License-Identifier: MIT
// The replay against a live run of the same program. `3250 > /dev/null` on the simulated card
// takes N samples; the same N samples, recorded into a trace of about 1 GB (QD_BENCH_TRACE_MB,
// default 1024), are played back with --replay-speed=max > /dev/null. Both in interleaved
// rounds (QD_BENCH_ROUNDS, default 3): samples per second of each, and the replay's peak
// resident memory, which must not grow with the trace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/figures.h"

namespace {

using Clock = std::chrono::steady_clock;

// A sample of 3250 is five trace lines of ten bytes.
constexpr double SAMPLE_BYTES = 50.0;

double trace_mb() {
  const char* s = std::getenv("QD_BENCH_TRACE_MB");
  return s != nullptr && std::atof(s) > 0 ? std::atof(s) : 1024.0;
}
int rounds() {
  const char* s = std::getenv("QD_BENCH_ROUNDS");
  return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 3;
}

struct Ran {
  bool ok = false;
  double seconds = 0;
  long max_rss_kb = 0;
};

// The built 3250 with `args`, standard input and output on /dev/null.
Ran run_3250(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(QD_BIN_DIR) + "/3250"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> v;
    for (std::string& a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    execv(v[0], v.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Ran ran;
  ran.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ran.max_rss_kb = usage.ru_maxrss;
  return ran;
}

std::vector<double> live_rates, replay_rates;
double peak_rss_mb = bench::NONE;
double size_mb = bench::NONE;

void BM_replay_of_a_large_trace_against_a_live_run(benchmark::State& state) {
  const long samples = static_cast<long>(trace_mb() * 1024 * 1024 / SAMPLE_BYTES);
  char path[] = "/tmp/replay_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  const std::string count = "--count=" + std::to_string(samples);
  for (auto _ : state) {
    if (!run_3250({count, "--sim-rpm=6000,0,0,0", std::string("--trace=") + path}).ok) {
      state.SkipWithError("3250 could not record its trace");
      break;
    }
    struct stat st {};
    stat(path, &st);
    size_mb = static_cast<double>(st.st_size) / (1024 * 1024);
    long rss_kb = 0;
    for (int r = 0; r < rounds(); ++r) {
      const Ran live = run_3250({count, "--sim-rpm=6000,0,0,0"});
      const Ran replay = run_3250({std::string("--card=replay:") + path, "--replay-speed=max"});
      if (!live.ok || !replay.ok) {
        state.SkipWithError("a run did not end normally");
        break;
      }
      live_rates.push_back(static_cast<double>(samples) / live.seconds);
      replay_rates.push_back(static_cast<double>(samples) / replay.seconds);
      rss_kb = std::max(rss_kb, replay.max_rss_kb);
    }
    peak_rss_mb = static_cast<double>(rss_kb) / 1024.0;
  }
  unlink(path);
}

}  // namespace

BENCHMARK(BM_replay_of_a_large_trace_against_a_live_run)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results&) {
    if (replay_rates.empty()) {
      bench::figure(
          "`3250 --card=replay:TRACE --replay-speed=max > /dev/null`, against the live run it recorded",
          bench::NONE, "samples/s", ">= 0.5x");
      bench::figure("peak resident memory of that replay", bench::NONE, "MB", "<= 16");
      return;
    }
    char name[160];
    std::snprintf(
        name, sizeof name,
        "`3250 --card=replay:TRACE --replay-speed=max > /dev/null` (a %.0f MB trace), against the live "
        "run it recorded",
        size_mb);
    bench::figure_rounds(name, replay_rates, "samples/s", ">= 0.5x", live_rates);
    bench::figure("peak resident memory of that replay", peak_rss_mb, "MB", "<= 16");
  });
}
