// SPDX-License-Identifier: MIT
// `3250 > /dev/null` and `quadpeek > /dev/null` on the simulated card, in samples per second,
// against references measured in the same rounds, interleaved: the design's loop written
// plainly (the same card operations and key check, with the C library's printf into a fully
// buffered FILE), the card operations and key check alone, and a bare loop of one write() per
// line and nothing else. What a sample costs beyond its card operations is set beside the bus
// time of those operations on a real card. Last, the pace of --interval in real time. Each run lasts a fixed
// wall time and ends with a key arriving on standard input from a child process, so no thread makes the C
// library's stdio take its locks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/sim.h>

#include "bench/figures.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/script.h"
#include "samplers/3250.h"
#include "samplers/quadpeek.h"
#include "support/redirect.h"

namespace {

using Clock = std::chrono::steady_clock;

// QD_BENCH_SECONDS=N: each run lasts N / 20 s (default 0.5 s); QD_BENCH_ROUNDS (default 5).
double run_seconds() {
  const char* s = std::getenv("QD_BENCH_SECONDS");
  const double total = s != nullptr && std::atof(s) > 0 ? std::atof(s) : 10.0;
  return total / 20.0;
}
int rounds() {
  const char* s = std::getenv("QD_BENCH_ROUNDS");
  return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 5;
}

// Counts samples by the latch commands that pass to the card: counter 1's soft latch for
// 3250, the latch of all four for quadpeek.
class CountingBus final : public qd3250::PortBus {
 public:
  explicit CountingBus(qd3250::PortBus& inner) : inner_(inner) {}
  qd3250::Byte in(qd3250::Port p) override { return inner_.in(p); }
  void out(qd3250::Port p, qd3250::Byte v) override {
    if ((p == 0x301 && v == qd3250::LATCH_COUNTER) || p == 0x308) ++latches;
    inner_.out(p, v);
  }
  long latches = 0;

 private:
  qd3250::PortBus& inner_;
};

// For one run: standard output on /dev/null, standard input a pipe that holds `answer` and
// gets a key after the run's time from a child process.
class Run {
 public:
  explicit Run(const std::string& answer) {
    null_ = open("/dev/null", O_WRONLY);
    int keys[2];
    if (pipe(keys) != 0) std::abort();
    if (write(keys[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) std::abort();
    const auto us = static_cast<useconds_t>(run_seconds() * 1e6);
    child_ = fork();
    if (child_ == 0) {
      usleep(us);
      if (write(keys[1], "q", 1) != 1) _exit(1);
      _exit(0);
    }
    close(keys[1]);
    out_.emplace(STDOUT_FILENO, null_);
    in_.emplace(STDIN_FILENO, keys[0]);
    close(keys[0]);
    platform::reset_console();
    start_ = Clock::now();
  }
  // Samples per second.
  double rate(long samples) const {
    return static_cast<double>(samples) / std::chrono::duration<double>(Clock::now() - start_).count();
  }
  ~Run() {
    waitpid(child_, nullptr, 0);
    platform::flush_console();
    platform::reset_console();
    in_.reset();
    out_.reset();
    close(null_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

 private:
  int null_ = -1;
  pid_t child_ = -1;
  std::optional<test::Redirect> out_;
  std::optional<test::Redirect> in_;
  Clock::time_point start_;
};

// One write() per line, as many lines as fit into the run's time.
double bare_writes(const std::string& line) {
  Run run("");
  const int null_fd = STDOUT_FILENO;
  long samples = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(run_seconds());
  // The clock is read once per 1024 writes, so the loop is the writes and nothing else.
  while (Clock::now() < end) {
    for (int i = 0; i < 1024; ++i) benchmark::DoNotOptimize(write(null_fd, line.data(), line.size()));
    samples += 1024;
  }
  return run.rate(samples);
}

// The design's loops, written plainly, with the C library's printf into a fully buffered FILE.
double plain_3250(CountingBus& bus, std::FILE* out) {
  Run run("");
  bus.latches = 0;
  platform::base = sampler3250::BASE;
  while (!platform::kbhit()) {
    platform::soft_latch(1);
    const std::int32_t position = platform::read_latched(1);
    std::fprintf(out, "\n position =%8lX", static_cast<long>(position));
  }
  std::fflush(out);
  return run.rate(bus.latches);
}

// The ceiling: the card operations and the key check alone, nothing printed.
double no_output_3250(CountingBus& bus) {
  Run run("");
  bus.latches = 0;
  platform::base = sampler3250::BASE;
  while (!platform::kbhit()) {
    platform::soft_latch(1);
    benchmark::DoNotOptimize(platform::read_latched(1));
  }
  return run.rate(bus.latches);
}

double no_output_quadpeek(CountingBus& bus) {
  Run run("");
  bus.latches = 0;
  platform::base = platform::DEFAULT_BASE;
  while (!platform::kbhit()) {
    platform::hard_latch();
    for (int k = 1; k <= qd3250::COUNTERS; ++k) benchmark::DoNotOptimize(platform::read_latched(k));
  }
  return run.rate(bus.latches);
}

double plain_quadpeek(CountingBus& bus, std::FILE* out) {
  Run run("");
  bus.latches = 0;
  platform::base = platform::DEFAULT_BASE;
  while (!platform::kbhit()) {
    platform::hard_latch();
    std::fprintf(out, "\npos1 =%8lX", static_cast<long>(platform::read_latched(1)));
    std::fprintf(out, "       pos2 =%8lX", static_cast<long>(platform::read_latched(2)));
    std::fprintf(out, "       pos3 =%8lX", static_cast<long>(platform::read_latched(3)));
    std::fprintf(out, "       pos4 =%8lX", static_cast<long>(platform::read_latched(4)));
  }
  std::fflush(out);
  return run.rate(bus.latches);
}

double program(CountingBus& bus, int (*main_fn)(), const std::string& answer) {
  Run run(answer);
  bus.latches = 0;
  main_fn();
  platform::flush_console();
  return run.rate(bus.latches);
}

// `3250 --interval=0.01` for a run: what a loaded test machine cannot promise, a sample every
// hundredth of a second of real time.
constexpr double PACE_S = 0.01;
double paced_3250(CountingBus& bus) {
  platform::pace_samples(PACE_S);
  const double rate = program(bus, sampler3250::main, "");
  platform::pace_samples(std::nullopt);
  return rate;
}

double paced_rate = bench::NONE;

struct Rates {
  std::vector<double> bare_3250, no_output_3250, plain_3250, program_3250;
  std::vector<double> bare_quadpeek, no_output_quadpeek, plain_quadpeek, program_quadpeek;
};
Rates rates;

void BM_samplers_interleaved_rounds(benchmark::State& state) {
  qd3250::MonotonicClock time;
  qd3250::sim::SimCard card(qd3250::sim::Config{}, time);
  CountingBus bus(card);
  platform::set_port_bus(&bus);
  std::FILE* out = std::fopen("/dev/null", "w");
  std::setvbuf(out, nullptr, _IOFBF, BUFSIZ);
  char line[32];
  std::snprintf(line, sizeof line, "\n position =%8lX", 0x44ul);
  const std::string quadpeek_line =
      "\npos1 =       0       pos2 =       0       pos3 =       0       pos4 =       0";
  for (auto _ : state) {
    for (int r = 0; r < rounds(); ++r) {
      rates.bare_3250.push_back(bare_writes(line));
      rates.plain_3250.push_back(plain_3250(bus, out));
      rates.no_output_3250.push_back(no_output_3250(bus));
      rates.program_3250.push_back(program(bus, sampler3250::main, ""));
      rates.bare_quadpeek.push_back(bare_writes(quadpeek_line));
      rates.plain_quadpeek.push_back(plain_quadpeek(bus, out));
      rates.no_output_quadpeek.push_back(no_output_quadpeek(bus));
      rates.program_quadpeek.push_back(program(bus, quadpeek::main, "300\n"));
    }
  }
  paced_rate = paced_3250(bus);
  std::fclose(out);
  platform::set_port_bus(nullptr);
}

BENCHMARK(BM_samplers_interleaved_rounds)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Per round: the time a sample takes beyond its card operations and key check, in ns.
std::vector<double> output_ns(const std::vector<double>& program, const std::vector<double>& no_output) {
  std::vector<double> ns;
  for (std::size_t i = 0; i < program.size() && i < no_output.size(); ++i) {
    ns.push_back(1e9 / program[i] - 1e9 / no_output[i]);
  }
  return ns;
}

// What the printing costs where a user would feel it: beside the bus's own time on a real
// card, about 1 us per port access.
void output_figure(const std::string& program, int accesses, const std::vector<double>& ns) {
  bench::figure_rounds("`" + program +
                           " > /dev/null`: time per sample beyond its card operations and key check, against "
                           "the bus time of its " +
                           std::to_string(accesses) +
                           " port accesses on a real card (about 1 us each, a fixed figure)",
                       ns, "ns", "<= 0.05x", std::vector<double>(ns.size(), accesses * 1000.0));
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results&) {
    output_figure("3250", 5, output_ns(rates.program_3250, rates.no_output_3250));
    output_figure("quadpeek", 17, output_ns(rates.program_quadpeek, rates.no_output_quadpeek));
    // The price of the gathering, its exit path and the C library's vsnprintf, seen beside
    // the plainest loop; on a real card the bus hides it (the figures above).
    bench::figure_rounds(
        "`3250 > /dev/null` on the simulated card, against the design's loop with buffered printf",
        rates.program_3250, "samples/s", "-", rates.plain_3250);
    bench::figure_rounds("`3250 > /dev/null` on the simulated card, against one bare write() per line",
                         rates.program_3250, "samples/s", ">= 3x", rates.bare_3250);
    bench::figure_rounds(
        "`3250 > /dev/null` on the simulated card, against its card operations and key check alone",
        rates.program_3250, "samples/s", "-", rates.no_output_3250);
    bench::figure_rounds(
        "`quadpeek > /dev/null` on the simulated card, against the design's loop with buffered printf",
        rates.program_quadpeek, "samples/s", "-", rates.plain_quadpeek);
    bench::figure_rounds("`quadpeek > /dev/null` on the simulated card, against one bare write() per line",
                         rates.program_quadpeek, "samples/s", ">= 3x", rates.bare_quadpeek);
    bench::figure("`3250 --interval=0.01 > /dev/null`: samples a second over a run", paced_rate, "samples/s",
                  "100 +- 2");
  });
}
