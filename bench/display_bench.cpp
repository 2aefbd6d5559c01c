// SPDX-License-Identifier: MIT
// qd3250's dial on its displays.
//  - In process: one pass of needle drawing (update_vectors) plus the terminal display's diff,
//    and the same plus the copy into a framebuffer in memory.
//  - The built program in a pseudo-terminal with the terminal display and four turning shafts,
//    for QD_BENCH_SECONDS (default 30): CPU share, bytes sent per pass (median) against a full
//    redraw, and peak resident memory; the same run with --log writing every reading to a
//    file, for what the log adds; the same in 24-bit colour, with the sixel display (the
//    pseudo-terminal answers that it has sixel graphics and is 660 x 520 pixels), and with the
//    kitty display (it answers kitty's query as a terminal elsewhere does, so the images go
//    zlib-compressed in the sequences, and as a local one, which takes them through shared
//    memory, each object removed as the terminal would); then the same program in a window
//    under Xvfb (when Xvfb is installed) for its peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "platform/console/keyboard.h"
#include "platform/display/choose.h"
#include "platform/display/framebuffer.h"
#include "platform/display/kitty_display.h"
#include "platform/display/sixel_display.h"
#include "platform/display/terminal_display.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/png.h"
#include "qd3250/demo.h"
#include "support/base64.h"
#include "support/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double TICK_S = 10.0 / 182.0;

double bench_seconds(double fallback) {
  const char* env = std::getenv("QD_BENCH_SECONDS");
  return env != nullptr ? std::atof(env) : fallback;
}

// A terminal of 30 x 80 (or `size`) whose output is read away by a thread, as a terminal would.
struct DrainedPty {
  explicit DrainedPty(winsize size = {30, 80, 0, 0}) {
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
    drain = std::thread([this] {
      char buf[65536];
      while (read(master, buf, sizeof buf) > 0) {
      }
    });
  }
  ~DrainedPty() {
    close(slave);
    drain.join();
    close(master);
  }
  int master = -1, slave = -1;
  std::thread drain;
};

// One pass of the needles as the dial program draws them, shown by `display`.
template <typename DisplayType>
void needle_passes(benchmark::State& state, DisplayType& display) {
  platform::set_display_options({"none", "", {}});
  int driver = platform::VGA, mode = platform::VGAHI;
  platform::initgraph(&driver, &mode, nullptr);
  platform::setgraphmode(platform::VGAHI);
  platform::circle(320, 240, 202);
  qd3250_demo::reset_state_for_tests();
  qd3250_demo::resolution = 1000;
  display.open();
  display.present(platform::screen());
  const_cast<platform::Screen&>(platform::screen()).dirty.reset();
  std::int32_t step = 0;
  const std::size_t before = display.bytes_written();
  for (auto _ : state) {
    step += 7;
    qd3250_demo::encoder1_oldpos = qd3250_demo::encoder1_pos;
    qd3250_demo::encoder2_oldpos = qd3250_demo::encoder2_pos;
    qd3250_demo::encoder3_oldpos = qd3250_demo::encoder3_pos;
    qd3250_demo::encoder4_oldpos = qd3250_demo::encoder4_pos;
    qd3250_demo::encoder1_pos = step * 3;
    qd3250_demo::encoder2_pos = -step * 2;
    qd3250_demo::encoder3_pos = step * 8;
    qd3250_demo::encoder4_pos = step;
    qd3250_demo::update_vectors();
    display.present(platform::screen());
    const_cast<platform::Screen&>(platform::screen()).dirty.reset();
  }
  state.counters["bytes_per_pass"] = benchmark::Counter(
      static_cast<double>(display.bytes_written() - before) / static_cast<double>(state.iterations()));
  display.close();
  platform::closegraph();
}

void BM_needles_and_terminal_diff_per_pass(benchmark::State& state) {
  DrainedPty pty;
  platform::TerminalDisplay display(pty.slave);
  needle_passes(state, display);
}

void BM_needles_and_sixel_images_per_pass(benchmark::State& state) {
  DrainedPty pty({40, 110, 660, 520});
  platform::TerminalGraphics sixel;
  sixel.sixel = true;
  sixel.cell_w = 6;
  sixel.cell_h = 13;
  platform::SixelDisplay display(pty.slave, 1, sixel);
  needle_passes(state, display);
}

void BM_needles_and_kitty_tiles_per_pass(benchmark::State& state) {
  DrainedPty pty({40, 110, 660, 520});
  platform::TerminalGraphics kitty;
  kitty.kitty = true;
  platform::KittyDisplay display(pty.slave, 1, kitty);
  needle_passes(state, display);
}

// The same into a 1280 x 1024, 32-bit framebuffer in memory (the screen doubled).
void BM_needles_and_framebuffer_copy_per_pass(benchmark::State& state) {
  const platform::FbGeometry geometry{1280, 1024, 1280 * 4, {32, {16, 8}, {8, 8}, {0, 8}}};
  std::vector<std::uint8_t> memory(geometry.line_length * 1024);
  platform::FramebufferDisplay display(geometry, memory);
  needle_passes(state, display);
}

// A running program's own peak resident memory since its exec (VmHWM), 0 when unreadable.
// wait4's ru_maxrss would also count this process's size at the fork, which the in-process
// passes (a 5 MB framebuffer among them) have grown by then.
long peak_rss_kb(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* status = std::fopen(path.c_str(), "r");
  if (status == nullptr) return 0;
  long kb = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// No output for this long after the picture began: the first frame is whole.
constexpr int QUIET_MS = 20;
constexpr std::size_t SETUP_BYTES = 256;

struct Run {
  double cpu_s = 0;
  long max_rss_kb = 0;
  std::vector<std::pair<double, std::size_t>> reads;  // seconds since the dial opened, bytes
  std::size_t first_frame_bytes = 0;
  bool ok = false;
};

// What the pseudo-terminal answers to the queries at start, as the terminal it stands for.
enum class Answers { Text, Sixel, Kitty, KittyLocal };

// A local kitty reads each shared memory object named in a command and removes it; so do we.
class SharedMemoryTaker {
 public:
  void take(const char* data, std::size_t n) {
    pending_.append(data, n);
    std::size_t start = 0;
    while ((start = pending_.find("\x1b_G", start)) != std::string::npos) {
      const std::size_t end = pending_.find("\x1b\\", start);
      if (end == std::string::npos) break;  // the rest comes with the next read
      const std::string command = pending_.substr(start, end - start);
      const std::size_t semicolon = command.find(';');
      if (command.find("t=s") != std::string::npos && semicolon != std::string::npos)
        shm_unlink(test::from_base64(command.substr(semicolon + 1)).c_str());
      start = end + 2;
    }
    // Kept: a command cut short, or what may be the start of one.
    if (start == std::string::npos) start = pending_.size() > 2 ? pending_.size() - 2 : 0;
    pending_.erase(0, start);
  }

 private:
  std::string pending_;
};

// Runs qd3250 in a pseudo-terminal, answers the resolution prompt, lets it run, quits. A
// terminal with pixels answers the queries and says how many pixels it has.
Run run_program(const std::vector<std::string>& args, const std::vector<std::string>& env, double seconds,
                Answers answers = Answers::Text) {
  Run run;
  int master = -1;
  winsize size{30, 80, 0, 0};
  if (answers != Answers::Text) size = {40, 110, 660, 520};
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  char buf[65536];
  auto read_for = [&](double s, auto&& on_read) {
    const auto end = Clock::now() + std::chrono::duration<double>(s);
    while (Clock::now() < end) {
      pollfd fd{master, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (poll(&fd, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      if (on_read(static_cast<std::size_t>(n))) return true;
    }
    return true;
  };
  bool answered = answers == Answers::Text;
  const std::string answer = answers == Answers::Sixel ? "\x1b[?62;4;22c"
                             : answers == Answers::Kitty
                                 ? "\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;ENOENT:not here\x1b\\\x1b[?62;c"
                                 : "\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;OK\x1b\\\x1b[?62;c";
  SharedMemoryTaker shared;
  read_for(5.0, [&](std::size_t n) {
    seen.append(buf, n);
    if (!answered && seen.find("\x1b[c") != std::string::npos) {
      answered = write(master, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    }
    return seen.find("(CPR):") != std::string::npos;
  });
  if (write(master, "1000\r", 5) != 5) return run;
  // The dial opens with the alternate screen, the cursor hidden; its first full picture is not
  // a pass.
  constexpr char DIAL_SCREEN[] = "\x1b[?1049h\x1b[?25l";
  seen.clear();
  read_for(5.0, [&](std::size_t n) {
    seen.append(buf, n);
    if (answers == Answers::KittyLocal) shared.take(buf, n);
    return seen.find(DIAL_SCREEN) != std::string::npos;
  });
  const auto opened = Clock::now();
  // The first frame alone: what follows the switch, up to the first quiet moment once the
  // picture has begun (past the few bytes of the screen's set-up; a pass comes a tick, 55 ms,
  // after the last one).
  const std::size_t switch_at = seen.find(DIAL_SCREEN);
  if (switch_at != std::string::npos) run.first_frame_bytes = seen.size() - switch_at;
  for (int waited_ms = 0; waited_ms < 5000;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, QUIET_MS) <= 0) {
      if (run.first_frame_bytes > SETUP_BYTES) break;
      waited_ms += QUIET_MS;
      continue;
    }
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    if (answers == Answers::KittyLocal) shared.take(buf, static_cast<std::size_t>(n));
    run.first_frame_bytes += static_cast<std::size_t>(n);
  }
  auto take_shared = [&](std::size_t n) {
    if (answers == Answers::KittyLocal) shared.take(buf, n);
    return false;
  };
  read_for(0.5, take_shared);
  read_for(seconds, [&](std::size_t n) {
    run.reads.emplace_back(std::chrono::duration<double>(Clock::now() - opened).count(), n);
    return take_shared(n);
  });
  const long peak_kb = peak_rss_kb(pid);
  if (write(master, "q", 1) != 1) return run;
  read_for(1.0, take_shared);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(master);
  run.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.max_rss_kb = peak_kb > 0 ? peak_kb : usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

std::string program() { return std::string(QD_BIN_DIR) + "/qd3250"; }

void report_terminal_run(benchmark::State& state, const Run& run, double seconds) {
  if (!run.ok) state.SkipWithError("qd3250 did not run to a normal end");
  // Bytes per pass: the reads that fall into each tick.
  std::vector<std::size_t> per_tick(static_cast<std::size_t>(seconds / TICK_S) + 32, 0);
  for (const auto& [t, n] : run.reads) {
    const auto tick = static_cast<std::size_t>(t / TICK_S);
    if (tick < per_tick.size()) per_tick[tick] += n;
  }
  per_tick.resize(static_cast<std::size_t>(seconds / TICK_S) - 1);
  std::nth_element(per_tick.begin(), per_tick.begin() + static_cast<std::ptrdiff_t>(per_tick.size() / 2),
                   per_tick.end());
  state.counters["cpu_percent"] = 100.0 * run.cpu_s / (seconds + 1.5);
  state.counters["median_bytes_per_pass"] = static_cast<double>(per_tick[per_tick.size() / 2]);
  state.counters["full_redraw_bytes"] = static_cast<double>(run.first_frame_bytes);
  state.counters["peak_rss_mb"] = static_cast<double>(run.max_rss_kb) / 1024.0;
}

void BM_qd3250_terminal_display_with_log(benchmark::State& state) {
  const double seconds = bench_seconds(30.0);
  char path[] = "/tmp/qd3250_bench_log_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  Run run;
  for (auto _ : state) {
    run =
        run_program({program(), "--display=terminal", std::string("--log=") + path}, {"TERM=xterm"}, seconds);
  }
  if (!run.ok) state.SkipWithError("qd3250 did not run to a normal end");
  struct stat st {};
  const bool logged = stat(path, &st) == 0;
  unlink(path);
  state.counters["cpu_percent"] = 100.0 * run.cpu_s / (seconds + 1.5);
  state.counters["log_bytes"] = logged ? static_cast<double>(st.st_size) : 0.0;
}

void BM_qd3250_terminal_display(benchmark::State& state) {
  const double seconds = bench_seconds(30.0);
  Run run;
  for (auto _ : state) run = run_program({program(), "--display=terminal"}, {"TERM=xterm"}, seconds);
  report_terminal_run(state, run, seconds);
}

void BM_qd3250_terminal_display_24_bit(benchmark::State& state) {
  const double seconds = bench_seconds(30.0);
  Run run;
  for (auto _ : state) {
    run = run_program({program(), "--display=terminal"}, {"TERM=xterm", "COLORTERM=truecolor"}, seconds);
  }
  report_terminal_run(state, run, seconds);
}

void BM_qd3250_sixel_display(benchmark::State& state) {
  const double seconds = bench_seconds(30.0);
  Run run;
  for (auto _ : state)
    run = run_program({program(), "--display=sixel"}, {"TERM=xterm"}, seconds, Answers::Sixel);
  report_terminal_run(state, run, seconds);
}

// kitty's images in the sequences (a terminal elsewhere), or through shared memory (a local one).
void BM_qd3250_kitty_display(benchmark::State& state, Answers answers) {
  const double seconds = bench_seconds(30.0);
  Run run;
  for (auto _ : state)
    run = run_program({program(), "--display=kitty"}, {"TERM=xterm-kitty"}, seconds, answers);
  report_terminal_run(state, run, seconds);
}

void BM_qd3250_window_display(benchmark::State& state) {
  const test::XServer server;
  if (!server.running()) {
    state.SkipWithError("no Xvfb");
    for (auto _ : state) {
    }
    return;
  }
  Run run;
  for (auto _ : state) {
    run = run_program({program(), "--display=window"}, {"DISPLAY=" + server.display()}, 5.0);
  }
  if (!run.ok) state.SkipWithError("qd3250 did not run in the window");
  state.counters["cpu_percent"] = 100.0 * run.cpu_s / 6.5;
  state.counters["peak_rss_mb"] = static_cast<double>(run.max_rss_kb) / 1024.0;
}

}  // namespace

BENCHMARK(BM_needles_and_terminal_diff_per_pass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_needles_and_sixel_images_per_pass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_needles_and_kitty_tiles_per_pass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_needles_and_framebuffer_copy_per_pass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_qd3250_terminal_display)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_qd3250_terminal_display_with_log)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_qd3250_terminal_display_24_bit)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_qd3250_sixel_display)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_qd3250_kitty_display, zlib, Answers::Kitty)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_qd3250_kitty_display, shared_memory, Answers::KittyLocal)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_qd3250_window_display)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results& r) {
    bench::figure("needle drawing plus the terminal display's diff, one pass",
                  r.ns("BM_needles_and_terminal_diff_per_pass") / 1000.0, "us", "<= 200");
    const std::string terminal = "BM_qd3250_terminal_display";
    bench::figure("qd3250, terminal display, four turning shafts: CPU", r.counter(terminal, "cpu_percent"),
                  "% of a core", "<= 1");
    // The log writes one CSV line a tick; it should add no CPU that shows beside the plain run.
    bench::figure("the same with --log=FILE, against the plain run",
                  r.counter("BM_qd3250_terminal_display_with_log", "cpu_percent"), "% of a core",
                  "<= 1 and < 1.5x", r.counter(terminal, "cpu_percent"));
    // The reference is the first frame alone: the whole picture, blanks included.
    bench::figure("bytes sent to the terminal per pass (median), against the full picture",
                  r.counter(terminal, "median_bytes_per_pass"), "B", "<= 2048",
                  r.counter(terminal, "full_redraw_bytes"));
    const std::string truecolor = "BM_qd3250_terminal_display_24_bit";
    bench::figure("the same in 24-bit colour (COLORTERM=truecolor)",
                  r.counter(truecolor, "median_bytes_per_pass"), "B", "<= 2048",
                  r.counter(truecolor, "full_redraw_bytes"));
    const std::string sixel = "BM_qd3250_sixel_display";
    bench::figure(
        "qd3250 --display=sixel, four turning shafts: bytes per pass (median), against the full picture",
        r.counter(sixel, "median_bytes_per_pass"), "B", "<= 6144", r.counter(sixel, "full_redraw_bytes"));
    bench::figure("qd3250 --display=sixel: CPU", r.counter(sixel, "cpu_percent"), "% of a core", "<= 2");
    bench::figure(
        "needle drawing plus the sixel display's images of the changed cells, one pass (in process)",
        r.ns("BM_needles_and_sixel_images_per_pass") / 1000.0, "us", "-");
    const std::string kitty = "BM_qd3250_kitty_display/zlib";
    bench::figure(
        "qd3250 --display=kitty, zlib in the sequences, four turning shafts: bytes per pass (median), "
        "against the full picture",
        r.counter(kitty, "median_bytes_per_pass"), "B", "<= 6144", r.counter(kitty, "full_redraw_bytes"));
    bench::figure("qd3250 --display=kitty, zlib in the sequences: CPU, against the sixel display",
                  r.counter(kitty, "cpu_percent"), "% of a core", "<= 2", r.counter(sixel, "cpu_percent"));
    const std::string shared = "BM_qd3250_kitty_display/shared_memory";
    bench::figure(
        "qd3250 --display=kitty through shared memory: bytes to the terminal per pass (median), "
        "against the full picture",
        r.counter(shared, "median_bytes_per_pass"), "B", "<= 2048", r.counter(shared, "full_redraw_bytes"));
    bench::figure("qd3250 --display=kitty through shared memory: CPU, against zlib in the sequences",
                  r.counter(shared, "cpu_percent"), "% of a core", "<= 2", r.counter(kitty, "cpu_percent"));
    bench::figure("needle drawing plus the kitty display's tiles, zlib, one pass (in process)",
                  r.ns("BM_needles_and_kitty_tiles_per_pass") / 1000.0, "us", "-");
    bench::figure("peak resident memory, terminal display", r.counter(terminal, "peak_rss_mb"), "MB", "<= 8");
    bench::figure("needle drawing plus the framebuffer copy, one pass (in process, 1280 x 1024 32-bit)",
                  r.ns("BM_needles_and_framebuffer_copy_per_pass") / 1000.0, "us", "-");
    bench::figure("peak resident memory, sixel display", r.counter(sixel, "peak_rss_mb"), "MB", "-");
    bench::figure("peak resident memory, kitty display", r.counter(kitty, "peak_rss_mb"), "MB", "-");
    bench::figure("peak resident memory, window display (under Xvfb)",
                  r.counter("BM_qd3250_window_display", "peak_rss_mb"), "MB", "<= 64");
  });
}
