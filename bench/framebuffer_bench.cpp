// SPDX-License-Identifier: MIT
// qd3250's dial on the console display, against a framebuffer in memory (1280 x 1024, 32 bits
// per pixel: the screen doubled, centred): the whole program, start-up and simulated card
// included, in a child process with four turning shafts for QD_BENCH_SECONDS (default 30): CPU
// share, and bytes copied into the framebuffer per pass (median) against one whole picture.
// Only the device calls (open, ioctl, mmap, console modes) are left out. One pass in process
// is measured in display_bench.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <qd3250/sim.h>

#include "bench/figures.h"
#include "platform/display/framebuffer.h"
#include "platform/graphics/display.h"
#include "platform/runtime/runtime.h"
#include "qd3250/demo.h"

namespace {

const platform::FbGeometry GEOMETRY{1280, 1024, 1280 * 4, {32, {16, 8}, {8, 8}, {0, 8}}};

double bench_seconds(double fallback) {
  const char* env = std::getenv("QD_BENCH_SECONDS");
  return env != nullptr ? std::atof(env) : fallback;
}

int g_result_fd = -1;

// The framebuffer display, counting what each pass copies into a list made before the run.
class CountingFramebuffer final : public platform::Display {
 public:
  CountingFramebuffer() : memory_(GEOMETRY.line_length * 1024), fb_(GEOMETRY, memory_) {
    per_pass_.reserve(1 << 16);
  }
  void open() override { fb_.open(); }
  void present(const platform::Screen& screen) override {
    const std::size_t before = fb_.bytes_written();
    fb_.present(screen);
    if (per_pass_.size() < per_pass_.capacity()) per_pass_.push_back(fb_.bytes_written() - before);
  }
  void close() override {
    // The first pass draws the whole picture; it is not a pass of the running dial.
    std::vector<std::size_t> passes(per_pass_.begin() + (per_pass_.empty() ? 0 : 1), per_pass_.end());
    double median = 0;
    if (!passes.empty()) {
      std::nth_element(passes.begin(), passes.begin() + static_cast<std::ptrdiff_t>(passes.size() / 2),
                       passes.end());
      median = static_cast<double>(passes[passes.size() / 2]);
    }
    const double result[3] = {median, static_cast<double>(fb_.picture_bytes()),
                              static_cast<double>(passes.size())};
    if (write(g_result_fd, result, sizeof result) != sizeof result) _exit(3);
  }

 private:
  std::vector<std::uint8_t> memory_;
  platform::FramebufferDisplay fb_;
  std::vector<std::size_t> per_pass_;
};

std::unique_ptr<platform::Display> counting_framebuffer() { return std::make_unique<CountingFramebuffer>(); }

int program_on_framebuffer() {
  platform::set_display_factory(counting_framebuffer);
  return qd3250_demo::main();
}

void BM_qd3250_console_display(benchmark::State& state) {
  const double seconds = bench_seconds(30.0);
  double result[3] = {};
  double cpu_s = 0;
  bool ok = false;
  for (auto _ : state) {
    int keys[2], results[2];
    if (pipe(keys) != 0 || pipe(results) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(keys[0], STDIN_FILENO);
      close(keys[0]);
      close(keys[1]);
      close(results[0]);
      g_result_fd = results[1];
      FILE* null = std::freopen("/dev/null", "w", stdout);
      (void)null;
      const platform::ProgramInfo info{.name = "qd3250",
                                       .summary = "",
                                       .graphics = true,
                                       .sim = platform::simulated_card_hooks(),
                                       .status1_help = ""};
      char name[] = "qd3250", display[] = "--display=none";
      char* argv[] = {name, display, nullptr};
      _exit(platform::run_program(2, argv, info, program_on_framebuffer));
    }
    close(keys[0]);
    close(results[1]);
    if (write(keys[1], "1000\n", 5) != 5) std::abort();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    if (write(keys[1], "q", 1) != 1) std::abort();
    const bool got = read(results[0], result, sizeof result) == sizeof result;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    close(keys[1]);
    close(results[0]);
    cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) state.SkipWithError("qd3250 did not run to a normal end");
  state.counters["cpu_percent"] = 100.0 * cpu_s / seconds;
  state.counters["median_bytes_per_pass"] = result[0];
  state.counters["full_picture_bytes"] = result[1];
  state.counters["median_share_of_picture"] = result[1] > 0 ? result[0] / result[1] : 0;
  state.counters["passes"] = result[2];
}

}  // namespace

BENCHMARK(BM_qd3250_console_display)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results& r) {
    const std::string console = "BM_qd3250_console_display";
    bench::figure(
        "qd3250 with the console display, four turning shafts, 1280 x 1024 32-bit framebuffer in memory: CPU",
        r.counter(console, "cpu_percent"), "% of a core", "<= 1");
    bench::figure("bytes copied to the framebuffer per pass (median), against one whole picture",
                  r.counter(console, "median_bytes_per_pass"), "B", "<= 0.2x",
                  r.counter(console, "full_picture_bytes"));
  });
}
