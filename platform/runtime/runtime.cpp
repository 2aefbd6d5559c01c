#include "platform/runtime/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include <qd3250/clock.h>
#include <qd3250/port_bus.h>
#include <qd3250/replay.h>
#include <qd3250/trace.h>

#include "lib/src/process/cleanup.h"
#include "lib/src/process/message.h"
#include "lib/src/process/write_all.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/tick_clock.h"
#include "platform/display/choose.h"
#include "platform/graphics/display.h"
#include "platform/graphics/graphics.h"
#include "platform/process/log_file.h"
#include "platform/process/output_file.h"
#include "platform/process/privileges.h"
#include "platform/process/standard_fds.h"
#include "platform/runtime/options.h"

namespace platform {

using qd3250::BackendError;
using qd3250::DevPortBus;
using qd3250::IoPortBus;
using qd3250::PortBus;
using qd3250::ReplayBus;
using qd3250::ReplayEnded;
using qd3250::ReplayMismatch;
using qd3250::TraceBus;
using qd3250::set_port_bus;

namespace {

// ---- stop and continue ----------------------------------------------------------------------

// A signal that ends the program arrived while the handlers held it off.
bool ending_signal_pending() {
  sigset_t pending;
  sigpending(&pending);
  const sigset_t ending = handled_signal_set();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGTSTP && sigismember(&ending, sig) == 1 && sigismember(&pending, sig) == 1)
      return true;
  }
  return false;
}

// The terminal's foreground is ours (or there is no terminal to share).
bool in_foreground() {
  for (int fd = STDIN_FILENO; fd <= STDOUT_FILENO; ++fd) {
    if (isatty(fd) == 1) return tcgetpgrp(fd) == getpgrp();
  }
  return true;
}

// Stops with `sig`'s default action until SIGCONT; the handler in place is kept.
void stop_with(int sig) {
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &mine);
  sigset_t only;
  sigset_t old;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, &old);
  raise(sig);  // stopped here until SIGCONT
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(sig, &mine, nullptr);
}

// Hands the terminal back, stops as the default action would, and takes the terminal over
// again when continued in the foreground. Continued in the background (`bg`), it stops again
// as a program that reads the terminal does, until `fg`. Continued with a signal that ends it
// waiting (`kill %1` sends SIGTERM, then SIGCONT), it leaves the terminal to the shell and
// ends when the handler returns.
extern "C" void on_stop(int) {
  const int saved_errno = errno;
  run_suspends();
  stop_with(SIGTSTP);
  for (;;) {
    if (ending_signal_pending()) {
      errno = saved_errno;
      return;
    }
    if (in_foreground()) break;
    stop_with(SIGTTOU);
    // An orphaned job is not stopped by SIGTTOU: wait a little rather than spin.
    if (!in_foreground() && !ending_signal_pending()) {
      const timespec pause{0, 200'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  run_resumes();
  errno = saved_errno;
}

// ---- signals --------------------------------------------------------------------------------

std::atomic<bool> handling_signal{false};

extern "C" void on_signal(int sig) {
  const int saved_errno = errno;
  // A fault inside a cleanup must not start the cleanups again.
  if (!handling_signal.exchange(true)) run_cleanups();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Still blocked while the handler runs: raise leaves it pending, the unblock delivers it.
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  errno = saved_errno;
}

// Installs the handler for the run and puts the previous dispositions back afterwards, so a
// test that calls run_program leaves its process as it found it.
class SignalHandlers {
 public:
  SignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_mask = handled_signal_set();
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGTSTP || sigismember(&sa.sa_mask, sig) != 1) continue;
      sigaction(sig, nullptr, &old_[sig]);
      saved_[sig] = true;
      // Keep what nohup, background jobs and parents asked for; a broken pipe and the faults
      // must still end us.
      if (old_[sig].sa_handler == SIG_IGN && !must_end(sig)) continue;
      sigaction(sig, &sa, nullptr);
    }
    // A shell without job control leaves Ctrl-Z ignored; so do we.
    sigaction(SIGTSTP, nullptr, &old_stop_);
    if (old_stop_.sa_handler != SIG_IGN) {
      struct sigaction stop {};
      stop.sa_handler = on_stop;
      stop.sa_mask = handled_signal_set();
      sigaction(SIGTSTP, &stop, nullptr);
    }
  }
  ~SignalHandlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (saved_[sig]) sigaction(sig, &old_[sig], nullptr);
    }
    sigaction(SIGTSTP, &old_stop_, nullptr);
  }
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

 private:
  static bool must_end(int sig) {
    return sig == SIGTERM || sig == SIGPIPE || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
           sig == SIGILL || sig == SIGABRT || sig == SIGSYS || sig == SIGTRAP;
  }
  struct sigaction old_[NSIG] {};
  bool saved_[NSIG] {};
  struct sigaction old_stop_ {};
};

// ---- start-up -------------------------------------------------------------------------------

// Standard error shows on the same screen or pipe as standard output.
bool stderr_follows_stdout() {
  struct stat out {};
  struct stat err {};
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Straight to the descriptor, whole: stdio would drop what a full non-blocking pipe refuses.
void put_text(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

void print_line(const std::string& message) {
  if (message.empty()) return;
  // A message that would otherwise continue a prompt or a sample gets a line of its own.
  std::string line = console_cursor().column != 1 && stderr_follows_stdout() ? "\n" : "";
  line += message;
  if (message.back() != '\n') line += '\n';
  put_text(STDERR_FILENO, line);
}

// The trace is written out and closed before anything else: a trace that cannot be had makes
// the run a failure, whatever the program said.
int finish(int status, const std::string& message, TraceBus* trace = nullptr) {
  std::string trace_error;
  if (trace != nullptr) {
    try {
      trace->finish();
    } catch (const BackendError& e) {
      trace_error = platform::message(e.what());
      status = EXIT_USAGE;
    }
  }
  run_cleanups();
  set_port_bus(nullptr);
  print_line(message);
  print_line(trace_error);
  return status;
}

std::unique_ptr<PortBus> make_backend(const Options& options, const ProgramInfo& info) {
  switch (options.card) {
    case CardKind::IoPort:
      return std::make_unique<IoPortBus>();
    case CardKind::DevPort:
      return std::make_unique<DevPortBus>(options.devport_path, info.initial_base);
    case CardKind::Replay:
      // No port is touched: the trace is read as the user who asked, not as root.
      drop_privileges(false);
      return std::make_unique<ReplayBus>(options.replay_path);
    case CardKind::Sim:
      break;
  }
  if (info.sim.make == nullptr) throw BackendError("this program has no simulated card");
  return info.sim.make(qd3250::current_clock());
}

// Both paths name one existing file.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// An output written over the trace being replayed would lose the trace (recorded again, at
// its first difference).
void refuse_outputs_over(const std::string& replayed, const Options& options) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--trace", &options.trace_path},
      {"--log", &options.log_path},
      {"--screenshot", &options.display.screenshot_path}};
  for (const auto& [name, path] : outputs) {
    if (path->empty() || !same_file(*path, replayed)) continue;
    throw ProgramExit(EXIT_USAGE, message(std::string(name) + " names the trace being replayed (" +
                                          shown(*path) + "); give another file"));
  }
}

// The readings log, opened before the program's first output. "-" takes standard output over,
// and the program's own text goes to standard error instead, so the log is CSV alone.
void start_log(const std::string& path) {
  if (path.empty()) return;
  int fd = -1;
  if (path == "-") {
    // On the console the lines would pile up under the picture and scroll its text away.
    const DisplayKind kind = display_options().kind;
    if (kind == DisplayKind::Terminal || kind == DisplayKind::Sixel ||
        (kind == DisplayKind::Console && isatty(STDOUT_FILENO) == 1)) {
      throw ProgramExit(EXIT_USAGE,
                        message("--log=- cannot share standard output with the screen in the "
                                "terminal; give a file, or --display=none or --display=window"));
    }
    fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      ::close(fd);
      fd = -1;
    }
    forget_streams();
  } else {
    fd = open_output_file(path);
  }
  if (fd < 0) {
    throw ProgramExit(EXIT_USAGE, message("cannot open the log file " + shown(path) + " (" +
                                          std::strerror(errno) + ")"));
  }
  open_log(fd, path == "-" ? "on standard output" : path);
}

// What a replay and a trace hang on the keyboard and the clock, taken off again at every end.
class KeyboardAndClock {
 public:
  KeyboardAndClock() : clock_before_(&qd3250::current_clock()) {}
  ~KeyboardAndClock() {
    set_key_source({});
    set_key_taken_hook(nullptr);
    qd3250::set_clock(clock_before_);
  }
  KeyboardAndClock(const KeyboardAndClock&) = delete;
  KeyboardAndClock& operator=(const KeyboardAndClock&) = delete;

  // Tick waits and delays at --replay-speed=max: the clock jumps to each deadline, so every
  // pass still sees the ticks pass as they did where the trace was recorded.
  void skip_waits() { qd3250::set_clock(&skipped_); }

 private:
  qd3250::Clock* clock_before_;
  qd3250::VirtualClock skipped_;
};

// The trace ran out inside the program's work: the end a quit key would have brought, with
// the screen and the readings as far as they got.
int end_cut_replay(const ReplayEnded& e, const ProgramInfo& info, TraceBus* trace) {
  try {
    if (info.graphics) closegraph();
    close_log();
  } catch (const ProgramExit& failed) {
    return finish(failed.status, failed.message, trace);
  }
  return finish(EXIT_OK, message(e.what()), trace);
}

}  // namespace

int run_program(int argc, char** argv, const ProgramInfo& info, int (*program_main)()) {
  open_standard_descriptors();
  set_program_name(info.name);
  const ParsedOptions parsed = parse_options(argc, argv, info);
  switch (parsed.action) {
    case ParsedOptions::Action::Help:
    case ParsedOptions::Action::Version: {
      const std::string text = parsed.action == ParsedOptions::Action::Help ? usage_text(info)
                                                                           : version_text(info);
      put_text(STDOUT_FILENO, text);
      return EXIT_OK;
    }
    case ParsedOptions::Action::Error:
      print_line(parsed.error);
      return EXIT_USAGE;
    case ParsedOptions::Action::Run:
      break;
  }
  const Options& options = parsed.options;
  KeyboardAndClock keyboard_and_clock;
  if (options.card == CardKind::Replay && options.replay_speed == ReplaySpeed::Max)
    keyboard_and_clock.skip_waits();
  start_tick_clock();

  SignalHandlers signals;
  std::unique_ptr<PortBus> backend;
  std::unique_ptr<TraceBus> trace;
  try {
    backend = make_backend(options, info);
    backend->claim(info.initial_base);
    // The ports are ours now; run as the user who asked through sudo before any file is
    // opened or any display library is loaded. ioperm for a base typed later needs its one
    // capability still.
    drop_privileges(options.card == CardKind::IoPort);
    PortBus* bus = backend.get();
    if (options.card == CardKind::Replay) refuse_outputs_over(options.replay_path, options);
    if (!options.trace_path.empty()) {
      const int fd = open_output_file(options.trace_path);
      if (fd < 0) {
        const std::string reason = std::strerror(errno);
        return finish(EXIT_USAGE, message("cannot open the trace file " + shown(options.trace_path) +
                                          " (" + reason + ")"));
      }
      trace = std::make_unique<TraceBus>(*backend, fd, options.trace_path);
      bus = trace.get();
      set_key_taken_hook([t = trace.get()](int code) { t->key(code); });
    }
    if (auto* replay = dynamic_cast<ReplayBus*>(backend.get())) {
      set_key_source({[replay] { return replay->key_waiting(); },
                      [replay] { return replay->take_key(); }});
    }
    set_port_bus(bus);
    if (info.graphics) {
      set_display_options(options.display);
      set_display_factory(make_display);
      prepare_display();
      start_log(options.log_path);
    }
  } catch (const ProgramExit& e) {
    return finish(e.status, e.message, trace.get());
  } catch (const std::exception& e) {
    return finish(EXIT_USAGE, message(e.what()), trace.get());
  }

  try {
    const int status = program_main();
    close_log();
    return finish(status, {}, trace.get());
  } catch (const ProgramExit& e) {
    return finish(e.status, e.message, trace.get());
  } catch (const ReplayMismatch& e) {
    return finish(EXIT_REPLAY_MISMATCH, message(e.what()), trace.get());
  } catch (const ReplayEnded& e) {
    return end_cut_replay(e, info, trace.get());
  } catch (const std::exception& e) {
    return finish(EXIT_USAGE, message(e.what()), trace.get());
  } catch (...) {
    return finish(EXIT_USAGE, message("ended by an unexpected error"), trace.get());
  }
}

}  // namespace platform
