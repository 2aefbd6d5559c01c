// SPDX-License-Identifier: MIT
#include "platform/runtime/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <qd3250/clock.h>
#include <qd3250/port_bus.h>
#include <qd3250/replay.h>
#include <qd3250/trace.h>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/tick_clock.h"
#include "platform/display/choose.h"
#include "platform/display/display_entry.h"
#include "platform/graphics/display.h"
#include "platform/graphics/graphics.h"
#include "platform/process/log_file.h"
#include "platform/process/output_file.h"
#include "platform/process/privileges.h"
#include "platform/process/signals.h"
#include "platform/process/standard_fds.h"
#include "platform/runtime/backend_entry.h"
#include "platform/runtime/parse_options.h"
#include "platform/runtime/scripted_run.h"
#include "platform/runtime/session.h"

namespace platform {

using qd3250::detail::set_program_name;
using qd3250::detail::message;
using qd3250::detail::shown;
using qd3250::detail::run_cleanups;
using qd3250::detail::write_all;

using qd3250::BackendError;
using qd3250::PortBus;
using qd3250::ReplayEnded;
using qd3250::ReplayMismatch;
using qd3250::TraceBus;
using qd3250::set_port_bus;

namespace {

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
      trace->end(status);
      trace->finish();
    } catch (const BackendError& e) {
      trace_error = platform::message(e.what());
      status = EXIT_USAGE;
    }
  }
  // Blocking, unlike the cleanup's, which must not let a stalled reader hold off a signal.
  flush_console();
  run_cleanups();
  set_port_bus(nullptr);
  print_line(message);
  print_line(trace_error);
  return status;
}

// The readings log, opened before the program's first output. "-" takes standard output over,
// and the program's own text goes to standard error instead, so the log is CSV alone.
void start_log(const std::string& path, const DisplayEntry& shown_on) {
  if (path.empty()) return;
  int fd = -1;
  if (path == "-") {
    // On the console the lines would pile up under the picture and scroll its text away.
    if (shown_on.in_terminal != nullptr && shown_on.in_terminal()) {
      std::vector<std::string> elsewhere;
      for (const DisplayEntry* entry : display_entries()) {
        if (entry->in_terminal == nullptr) elsewhere.push_back(std::string("--display=") + entry->name);
      }
      throw ProgramExit(EXIT_USAGE, message("--log=- cannot share standard output with the screen in "
                                            "the terminal; give a file, or " + or_list(elsewhere)));
    }
    fd = take_standard_output();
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

// Before any output is opened: two that would write one file, and a screenshot (written at
// the very end) whose directory cannot be reached, end the run while nothing is written.
// A backend that reads a file (--card=NAME:FILE) loses it when an output writes over it.
void check_outputs(const Options& options, const BackendEntry& card) {
  const std::string& screenshot = options.display.screenshot_path;
  const bool reads_file = card.argument != nullptr && std::string_view(card.argument) == "FILE";
  const std::string card_form = "--card=" + std::string(card.name) + ":" + (reads_file ? card.argument : "");
  const std::string clash = same_output_file({{card_form.c_str(), reads_file ? options.card_argument : ""},
                                              {"--log", options.log_path == "-" ? "" : options.log_path},
                                              {"--trace", options.trace_path},
                                              {"--screenshot", screenshot}});
  if (!clash.empty()) throw ProgramExit(EXIT_USAGE, clash);
  if (screenshot.empty()) return;
  std::string name;
  const int dir = open_output_directory(screenshot, name);
  struct stat st {};
  // Still root, a link at the path itself is refused too, as the trace's and the log's are.
  if (dir >= 0 && ::geteuid() == 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    ::close(dir);
    errno = ELOOP;
  } else if (dir >= 0) {
    ::close(dir);
    return;
  }
  throw ProgramExit(EXIT_USAGE, message("cannot write the screenshot " + shown(screenshot) + " (" +
                                        std::strerror(errno) + ")"));
}

// What a backend and a trace hang on the keyboard and the clock, taken off again at every end.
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

 private:
  qd3250::Clock* clock_before_;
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
  // A replayed session brings options of its own.
  Options options = parsed.options;
  KeyboardAndClock keyboard_and_clock;

  SignalHandlers signals;
  std::unique_ptr<PortBus> backend;
  std::unique_ptr<TraceBus> trace;
  Session session;
  try {
    const BackendEntry* card = find_backend(options.card);
    if (card == nullptr) throw BackendError("no card backend " + shown(options.card));
    backend = card->make(options, info);
    session.join_replay(options, info, parsed.given);
    start_tick_clock();  // on the clock the backend may have brought (a replay's pace)
    backend->claim(options.bases.empty() ? info.initial_base : options.bases[0]);
    // The ports are ours now; run as the user who asked through sudo before any file is
    // opened or any display library is loaded. ioperm for a base typed later needs its one
    // capability still.
    drop_privileges(card->keeps_port_access);
    check_outputs(options, *card);
    PortBus* bus = backend.get();
    if (!options.trace_path.empty()) {
      const int fd = open_output_file(options.trace_path);
      if (fd < 0) {
        const std::string reason = std::strerror(errno);
        return finish(EXIT_USAGE, message("cannot open the trace file " + shown(options.trace_path) +
                                          " (" + reason + ")"));
      }
      trace = std::make_unique<TraceBus>(*backend, fd, options.trace_path);
      session.record(*trace, info, options, parsed.given, card->name);
      bus = trace.get();
      set_key_taken_hook([t = trace.get()](int code) { t->key(code); });
    }
    set_port_bus(bus);
    if (info.graphics) {
      set_display_factory(make_display);
      start_log(options.log_path, prepare_display(options.display));
    }
    start_scripted_run(options, info);
  } catch (const ProgramExit& e) {
    return finish(e.status, e.message, trace.get());
  } catch (const std::exception& e) {
    return finish(EXIT_USAGE, message(e.what()), trace.get());
  }

  try {
    const int status = program_main();
    session.program_ended();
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
