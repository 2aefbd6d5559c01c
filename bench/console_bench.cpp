// SPDX-License-Identifier: MIT
// The console's cost of a sampler line, and the keyboard's waits on real time, which the unit
// tests leave alone so that they pass on a busy machine:
//  - a sampler line formatted and gathered, beside the bus time of the sample it shows;
//  - getch at the end of standard input returns -1 at once (no wait for a key that cannot come);
//  - a lone ESC is handed out after the escape wait (30 ms), not sooner and not much later.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "bench/figures.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "support/redirect.h"

namespace {

// Standard input from `fd` for the scope, and back; the console asks again what it is.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : redirect_(STDIN_FILENO, fd) { platform::reset_console(); }
  ~StdinFrom() { platform::reset_console(); }

 private:
  test::Redirect redirect_;
};

void BM_getch_at_end_of_input(benchmark::State& state) {
  const int null = open("/dev/null", O_RDONLY);
  if (null < 0) std::abort();
  {
    StdinFrom in(null);
    for (auto _ : state) {
      if (platform::getch() != -1) std::abort();
    }
  }
  close(null);
}

void BM_lone_escape_wait(benchmark::State& state) {
  int p[2];
  if (pipe(p) != 0) std::abort();
  {
    StdinFrom in(p[0]);
    for (auto _ : state) {
      if (write(p[1], "\x1b", 1) != 1) std::abort();
      if (platform::getch() != 27) std::abort();
    }
  }
  close(p[0]);
  close(p[1]);
}

}  // namespace

// One sampler line through the console's printf (the C library's vsnprintf straight into its
// gathering block), and the C library's printf into a fully buffered FILE, both on /dev/null.
void BM_console_printf_sampler_line(benchmark::State& state) {
  const int null_fd = open("/dev/null", O_WRONLY);
  test::Redirect out(STDOUT_FILENO, null_fd);
  platform::reset_console();
  long i = 0;
  for (auto _ : state) platform::printf("\n position =%8lX", ++i & 0xFFFFFF);
  platform::reset_console();
  close(null_fd);
}

void BM_c_printf_sampler_line(benchmark::State& state) {
  std::FILE* out = std::fopen("/dev/null", "w");
  std::setvbuf(out, nullptr, _IOFBF, BUFSIZ);
  long i = 0;
  for (auto _ : state) std::fprintf(out, "\n position =%8lX", ++i & 0xFFFFFF);
  std::fclose(out);
}

BENCHMARK(BM_console_printf_sampler_line);
BENCHMARK(BM_c_printf_sampler_line);
BENCHMARK(BM_getch_at_end_of_input)->UseRealTime();
BENCHMARK(BM_lone_escape_wait)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results& r) {
    // What a user of a real card could feel: the line's cost beside the bus's own time for the
    // sample it shows, 3250's five port accesses at about 1 us each.
    constexpr double REAL_CARD_SAMPLE_NS = 5 * 1000.0;
    bench::figure(
        "one sampler line through the console's printf into a pipe or a file, against the bus time of a 3250 "
        "sample on a real card (5 port accesses at about 1 us, a fixed figure)",
        r.ns("BM_console_printf_sampler_line"), "ns", "<= 0.05x", REAL_CARD_SAMPLE_NS);
    bench::figure("the same line, against the C library's buffered printf",
                  r.ns("BM_console_printf_sampler_line"), "ns", "-", r.ns("BM_c_printf_sampler_line"));
    // At once: far below the escape wait that a wrong wait would cost.
    bench::figure("getch at the end of standard input (returns -1, no wait)",
                  r.ns("BM_getch_at_end_of_input") / 1000.0, "us", "<= 100");
    bench::figure("a lone ESC handed out after the escape wait (30 ms)", r.ns("BM_lone_escape_wait") / 1e6,
                  "ms", ">= 30 and <= 40");
  });
}
