// SPDX-License-Identifier: MIT
// qd3250's read_encoders: the cost of one reading apart from the tick wait (on a virtual
// clock the wait costs nothing), and, over wall time, one reading per tick with the process
// asleep in between. The wall-time run lasts QD_BENCH_SECONDS (default 60).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <qd3250/clock.h>
#include <qd3250/sim.h>

#include "bench/figures.h"
#include "platform/console/tick_clock.h"
#include "qd3250/demo.h"

namespace {

// User plus system time of the whole process, threads included, in seconds: 1 s and 250000 us give
// 1.25. Callers use the difference between two calls.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_read_encoders_without_wait(benchmark::State& state) {
  qd3250::VirtualClock time;
  qd3250::set_clock(&time);
  platform::start_tick_clock();
  qd3250::sim::SimCard card(qd3250::sim::Config{}, time);
  platform::set_port_bus(&card);
  qd3250_demo::reset_state_for_tests();
  qd3250_demo::resolution = 1000;
  for (auto _ : state) qd3250_demo::read_encoders();
  // The bus and the clock point at locals of this function, so both are unhooked before those go
  // out of scope; otherwise a later benchmark would start with dangling pointers.
  platform::set_port_bus(nullptr);
  qd3250::set_clock(nullptr);
}

void BM_one_reading_per_tick_over_wall_time(benchmark::State& state) {
  const char* env = std::getenv("QD_BENCH_SECONDS");
  const double seconds = env != nullptr ? std::atof(env) : 60.0;
  qd3250::MonotonicClock time;
  qd3250::set_clock(&time);
  qd3250::sim::SimCard card(qd3250::sim::Config{}, time);
  platform::set_port_bus(&card);
  qd3250_demo::reset_state_for_tests();
  qd3250_demo::resolution = 1000;
  long readings = 0;
  double cpu = 0;
  for (auto _ : state) {
    // Started next to the deadline's own start, so that setting up the card takes no ticks from
    // the run.
    platform::start_tick_clock();
    const double cpu_start = cpu_seconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The deadline is checked only between readings, so one begun just before it still finishes
    // and counts.
    while (std::chrono::steady_clock::now() < end) {
      qd3250_demo::read_encoders();
      ++readings;
    }
    cpu = cpu_seconds() - cpu_start;
  }
  state.counters["readings"] = static_cast<double>(readings);
  // One reading per tick at 18.2 ticks a second: 60 s should give 1092.
  state.counters["expected"] = seconds * 18.2;
  // Share of one core: 0.3 s of CPU over 60 s is 0.5.
  state.counters["cpu_percent"] = 100.0 * cpu / seconds;
  platform::set_port_bus(nullptr);
  qd3250::set_clock(nullptr);
}

}  // namespace

BENCHMARK(BM_read_encoders_without_wait);
// One iteration is already the whole run; more would add to readings while expected stays that of
// a single run. Real time is reported because the process mostly sleeps.
BENCHMARK(BM_one_reading_per_tick_over_wall_time)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results& r) {
    bench::figure("one read_encoders apart from its tick wait, simulated card",
                  r.ns("BM_read_encoders_without_wait"), "ns", "<= 1000");
    const std::string wall = "BM_one_reading_per_tick_over_wall_time";
    // The target follows the length actually run: 10 s prints 182 +- 2.
    const double expected = r.counter(wall, "expected");
    char target[48];
    std::snprintf(target, sizeof target, "%.0f +- 2", expected);
    bench::figure("readings over the wall-time run, one per tick", r.counter(wall, "readings"), "readings",
                  target);
    bench::figure("CPU while waiting on ticks over that run", r.counter(wall, "cpu_percent"), "% of a core",
                  "<= 0.5");
  });
}
