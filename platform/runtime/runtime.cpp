#include "platform/runtime/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/console/console.h"
#include "platform/console/tick_clock.h"
#include "platform/display/choose.h"
#include "platform/graphics/display.h"
#include "platform/ports/devport_bus.h"
#include "platform/ports/ioport_bus.h"
#include "platform/ports/trace_bus.h"
#include "platform/console/streams.h"
#include "platform/process/cleanup.h"
#include "platform/process/log_file.h"
#include "platform/process/message.h"
#include "platform/runtime/options.h"

namespace platform {

namespace {

// ---- stop and continue ----------------------------------------------------------------------

// Hands the terminal back, stops as the default action would, and takes the terminal over
// again when continued.
extern "C" void on_stop(int) {
  const int saved_errno = errno;
  run_suspends();
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(SIGTSTP);  // stopped here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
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
    for (int i = 0; i < HANDLED_SIGNAL_COUNT; ++i) {
      const int sig = HANDLED_SIGNALS[i];
      sigaction(sig, nullptr, &old_[i]);
      // Keep what nohup and background jobs asked for; a broken pipe must still end us.
      const bool keep_ignored = sig == SIGINT || sig == SIGQUIT || sig == SIGHUP;
      if (keep_ignored && old_[i].sa_handler == SIG_IGN) continue;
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
    for (int i = 0; i < HANDLED_SIGNAL_COUNT; ++i) sigaction(HANDLED_SIGNALS[i], &old_[i], nullptr);
    sigaction(SIGTSTP, &old_stop_, nullptr);
  }
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

 private:
  struct sigaction old_[HANDLED_SIGNAL_COUNT];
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

void print_line(const std::string& message) {
  if (message.empty()) return;
  // A message that would otherwise continue a prompt or a sample gets a line of its own.
  if (console_cursor().column != 1 && stderr_follows_stdout()) std::fputc('\n', stderr);
  std::fputs(message.c_str(), stderr);
  if (message.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

int finish(int status, const std::string& message) {
  run_cleanups();
  set_port_bus(nullptr);
  print_line(message);
  return status;
}

std::unique_ptr<PortBus> make_backend(const Options& options, const ProgramInfo& info) {
  switch (options.card) {
    case CardKind::IoPort:
      return std::make_unique<IoPortBus>();
    case CardKind::DevPort:
      return std::make_unique<DevPortBus>(options.devport_path, info.initial_base);
    case CardKind::Sim:
      break;
  }
  if (info.sim.make == nullptr) throw BackendError("this program has no simulated card");
  return info.sim.make(time_source());
}

int open_output(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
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
    fd = open_output(path);
  }
  if (fd < 0) {
    throw ProgramExit(EXIT_USAGE, message("cannot open the log file " + path + " (" +
                                          std::strerror(errno) + ")"));
  }
  open_log(fd, path == "-" ? "on standard output" : path);
}

}  // namespace

int run_program(int argc, char** argv, const ProgramInfo& info, int (*program_main)()) {
  set_program_name(info.name);
  const ParsedOptions parsed = parse_options(argc, argv, info);
  switch (parsed.action) {
    case ParsedOptions::Action::Help:
    case ParsedOptions::Action::Version: {
      const std::string text = parsed.action == ParsedOptions::Action::Help ? usage_text(info)
                                                                           : version_text(info);
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
      return EXIT_OK;
    }
    case ParsedOptions::Action::Error:
      print_line(parsed.error);
      return EXIT_USAGE;
    case ParsedOptions::Action::Run:
      break;
  }
  const Options& options = parsed.options;
  if (info.graphics) {
    set_display_options(options.display);
    set_display_factory(make_display);
    try {
      prepare_display();
      start_log(options.log_path);
    } catch (const ProgramExit& e) {
      return finish(e.status, e.message);
    }
  }
  start_tick_clock();

  SignalHandlers signals;
  std::unique_ptr<PortBus> backend;
  std::unique_ptr<TraceBus> trace;
  try {
    backend = make_backend(options, info);
    PortBus* bus = backend.get();
    if (!options.trace_path.empty()) {
      const int fd = open_output(options.trace_path);
      if (fd < 0) {
        const std::string reason = std::strerror(errno);
        return finish(EXIT_USAGE, message("cannot open the trace file " + options.trace_path +
                                          " (" + reason + ")"));
      }
      trace = std::make_unique<TraceBus>(*backend, fd, options.trace_path);
      bus = trace.get();
    }
    set_port_bus(bus);
    bus->claim(info.initial_base);
  } catch (const ProgramExit& e) {
    return finish(e.status, e.message);
  } catch (const std::exception& e) {
    return finish(EXIT_USAGE, message(e.what()));
  }

  try {
    const int status = program_main();
    close_log();
    return finish(status, {});
  } catch (const ProgramExit& e) {
    return finish(e.status, e.message);
  } catch (const std::exception& e) {
    return finish(EXIT_USAGE, message(e.what()));
  } catch (...) {
    return finish(EXIT_USAGE, message("ended by an unexpected error"));
  }
}

}  // namespace platform
