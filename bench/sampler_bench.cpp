// `3250 > /dev/null` on the simulated card, in samples per second, against a loop that makes
// the same one unbuffered write per sample and nothing else. Both run for a fixed wall time;
// the sampler is stopped by a key arriving on its standard input.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/sim.h>

#include "bench/figures.h"
#include "samplers/3250.h"
#include "support/redirect.h"

namespace {

constexpr auto RUN_TIME = std::chrono::milliseconds(500);

// Counts samples by the counter-1 latch commands that pass to the card.
class CountingBus final : public qd3250::PortBus {
 public:
  explicit CountingBus(qd3250::PortBus& inner) : inner_(inner) {}
  qd3250::Byte in(qd3250::Port p) override { return inner_.in(p); }
  void out(qd3250::Port p, qd3250::Byte v) override {
    if (p == 0x301 && v == qd3250::LATCH_COUNTER) ++latches;
    inner_.out(p, v);
  }
  long latches = 0;

 private:
  qd3250::PortBus& inner_;
};

// Standard output to /dev/null for the duration, as the shell's redirection would.
class DevNullStdout {
 public:
  DevNullStdout() : null_(open("/dev/null", O_WRONLY)), redirect_(STDOUT_FILENO, null_) {}
  ~DevNullStdout() { close(null_); }

 private:
  int null_;
  test::Redirect redirect_;
};

void BM_one_write_per_sample(benchmark::State& state) {
  DevNullStdout out;
  long samples = 0;
  char line[32];
  const auto n = static_cast<std::size_t>(std::snprintf(line, sizeof line, "\n position =%8lX", 0x44ul));
  for (auto _ : state) {
    const auto end = std::chrono::steady_clock::now() + RUN_TIME;
    // The clock is read once per 1024 writes, so the loop is the writes and nothing else.
    while (std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 1024; ++i) benchmark::DoNotOptimize(write(1, line, n));
      samples += 1024;
    }
  }
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

void BM_3250_to_dev_null(benchmark::State& state) {
  qd3250::MonotonicClock time;
  qd3250::sim::SimCard card(qd3250::sim::Config{}, time);
  CountingBus bus(card);
  qd3250::set_port_bus(&bus);
  long samples = 0;
  for (auto _ : state) {
    int keys[2];
    if (pipe(keys) != 0) state.SkipWithError("pipe");
    const int saved_stdin = dup(0);
    dup2(keys[0], 0);
    close(keys[0]);
    std::thread key([fd = keys[1]] {
      std::this_thread::sleep_for(RUN_TIME);
      benchmark::DoNotOptimize(write(fd, "q", 1));
      close(fd);
    });
    {
      DevNullStdout out;
      bus.latches = 0;
      sampler3250::main();
    }
    key.join();
    dup2(saved_stdin, 0);
    close(saved_stdin);
    samples += bus.latches;
  }
  qd3250::set_port_bus(nullptr);
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

}  // namespace

// Short runs, repeated: the median is steadier than one long run on a shared machine.
BENCHMARK(BM_one_write_per_sample)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_3250_to_dev_null)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results& r) {
    bench::figure("`3250 > /dev/null` on the simulated card, against one bare write per sample",
                  r.counter("BM_3250_to_dev_null_median", "samples_per_s"), "samples/s", ">= 0.8x",
                  r.counter("BM_one_write_per_sample_median", "samples_per_s"));
  });
}
