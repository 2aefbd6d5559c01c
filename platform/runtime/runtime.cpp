// SPDX-License-Identifier: MIT
#include "platform/runtime/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <qd3250/clock.h>
#include <qd3250/port_bus.h>
#include <qd3250/replay.h>
#include <qd3250/trace.h>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "platform/card/card.h"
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

using qd3250::detail::message;
using qd3250::detail::run_cleanups;
using qd3250::detail::set_program_name;
using qd3250::detail::shown;
using qd3250::detail::write_all;

using qd3250::BackendError;
using qd3250::PortBus;
using qd3250::ReplayEnded;
using qd3250::ReplayMismatch;
using qd3250::TraceBus;

namespace {

// ---- start-up -------------------------------------------------------------------------------

// Straight to the descriptor, whole: stdio would drop what a full non-blocking pipe refuses.
bool put_text(int fd, const std::string& text) { return write_all(fd, text.data(), text.size()); }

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
  // Output that did not all arrive makes the run a failure, as a lost trace does.
  std::string output_error;
  try {
    flush_console();
  } catch (const ProgramExit& e) {
    output_error = e.message;
    status = e.status;
  }
  run_cleanups();
  set_port_bus(nullptr);
  print_line(message);
  print_line(trace_error);
  print_line(output_error);
  return status;
}

// The readings log, started before the program's first output: a file open_outputs opened,
// or "-", which takes standard output over; the program's own text then goes to standard
// error instead, so the log is CSV alone. `shown_on`: the display the screen is shown on;
// nullptr where it is not shown.
void start_log(const std::string& path, int file, const DisplayEntry* shown_on) {
  if (path.empty()) return;
  int fd = file;
  if (path == "-") {
    // On the console the lines would pile up under the picture and scroll its text away.
    if (shown_on != nullptr && shown_on->in_terminal != nullptr && shown_on->in_terminal()) {
      std::vector<std::string> elsewhere;
      for (const DisplayEntry* entry : display_entries()) {
        if (entry->in_terminal == nullptr) elsewhere.push_back(std::string("--display=") + entry->name);
      }
      throw ProgramExit(EXIT_USAGE, message("--log=- cannot share standard output with the screen in "
                                            "the terminal; give a file, or " +
                                            or_list(elsewhere)));
    }
    fd = take_standard_output();
    forget_streams();
  }
  if (fd < 0) {
    throw ProgramExit(EXIT_USAGE,
                      message("cannot open the log file " + shown(path) + " (" + std::strerror(errno) + ")"));
  }
  open_log(fd, path == "-" ? "on standard output" : path);
}

// The dial not shown and no log: in a terminal the run shows nothing for its whole length,
// so one line says where the readings go. It is said when the dial would open, below the
// prompts, where it stays in view.
std::string unseen_readings_note;

void plan_unseen_readings_note(const Options& options, const DisplayEntry& shown_on) {
  unseen_readings_note.clear();
  if (std::string_view(shown_on.name) != "none" || !options.log_path.empty() || !stdout_is_terminal()) return;
  const std::string& shot = options.display.screenshot_path;
  unseen_readings_note = message("with --display=none and no --log=FILE " +
                                 (shot.empty() ? std::string("the readings go nowhere")
                                               : "only the last screen is kept, in " + shown(shot)));
}

std::unique_ptr<Display> make_display_saying_where() {
  std::unique_ptr<Display> display = make_display();
  print_line(std::exchange(unseen_readings_note, {}));
  return display;
}

// A screenshot is written at the very end: a directory that cannot be reached is said now.
void check_screenshot_directory(const std::string& screenshot) {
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

// The trace's and the log file's descriptors, opened and emptied; -1 where none is asked for
// (--log=- takes standard output later).
struct Outputs {
  int trace = -1;
  int log = -1;
};

[[noreturn]] void cannot_open(const char* what, const std::string& path, const std::string& reason) {
  throw ProgramExit(
      EXIT_USAGE, message(std::string("cannot open the ") + what + " " + shown(path) + " (" + reason + ")"));
}

void open_output(std::optional<OutputFile>& file, const std::string& path, const char* what) {
  if (path.empty()) return;
  file.emplace(path);
  if (file->fd() < 0) cannot_open(what, path, file->reason());
}

int keep_output(std::optional<OutputFile>& file, const std::string& path, const char* what) {
  if (!file) return -1;
  const int fd = file->keep();
  if (fd < 0) cannot_open(what, path, file->reason());
  return fd;
}

// Before anything is written: the trace and the log file are opened, not yet emptied, and
// what each name opened is compared with the others', with standard output and with the
// file the backend reads or drives (the replayed trace, the port device), so that two that
// are one file end the run while nothing is written. The screenshot and the program's own
// outputs are compared with what their names lead to.
Outputs open_outputs(const Options& options, const BackendEntry& card, const ProgramInfo& info) {
  const std::string& screenshot = options.display.screenshot_path;
  check_screenshot_directory(screenshot);
  const bool log_on_stdout = options.log_path == "-";
  std::optional<OutputFile> trace;
  std::optional<OutputFile> log;
  open_output(trace, options.trace_path, "trace file");
  open_output(log, log_on_stdout ? "" : options.log_path, "log file");

  std::vector<NamedFile> files;
  const std::string used = card.file != nullptr ? card.file(options) : "";
  if (!used.empty()) {
    std::string form = std::string("--card=") + card.name;
    if (card.argument != nullptr) form += std::string(":") + card.argument;
    files.push_back({form, used, identity_of(used, true), false});
  }
  files.push_back(
      {log_on_stdout ? "--log" : "standard output", log_on_stdout ? "-" : "", identity_of(STDOUT_FILENO)});
  if (log) files.push_back({"--log", options.log_path, identity_of(log->fd())});
  if (trace) files.push_back({"--trace", options.trace_path, identity_of(trace->fd())});
  // Put in place by a rename, these take the place of what their names lead to when written.
  if (!screenshot.empty()) {
    files.push_back({"--screenshot", screenshot, identity_of(screenshot, ::geteuid() != 0)});
  }
  if (info.own_outputs != nullptr) {
    for (const OwnOutput& own : info.own_outputs()) {
      if (!own.path.empty()) files.push_back({own.option, own.path, identity_of(own.path, ::geteuid() != 0)});
    }
  }
  const std::string clash = same_file(files);
  if (!clash.empty()) throw ProgramExit(EXIT_USAGE, clash);
  return {keep_output(trace, options.trace_path, "trace file"),
          keep_output(log, options.log_path, "log file")};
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
      const std::string text =
          parsed.action == ParsedOptions::Action::Help ? usage_text(info) : version_text(info);
      if (!put_text(STDOUT_FILENO, text) && errno != EPIPE) {
        print_line(message("cannot write standard output (" + std::string(std::strerror(errno)) + ")"));
        return EXIT_USAGE;
      }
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
    // Before anything is opened as root: sudo's ids that make no sense are refused.
    root_for_sudo_user();
    const BackendEntry* card = find_backend(options.card);
    if (card == nullptr) throw BackendError("no card backend " + shown(options.card));
    backend = card->make(options, info);
    session.join_replay(*backend, options, info, parsed.given);
    start_tick_clock();  // on the clock the backend may have brought (a replay's pace)
    backend->claim(options.bases.empty() ? info.initial_base : options.bases[0]);
    // The ports are ours now; run as the user who asked through sudo before any file is
    // opened or any display library is loaded. ioperm for a base typed later needs its one
    // capability still.
    drop_privileges(card->keeps_port_access);
    const Outputs outputs = open_outputs(options, *card, info);
    PortBus* bus = backend.get();
    if (outputs.trace >= 0) {
      trace = std::make_unique<TraceBus>(*backend, outputs.trace, options.trace_path);
      session.record(*trace, info, options, parsed.given, card->name);
      bus = trace.get();
      set_key_taken_hook([t = trace.get()](int code) { t->key(code); });
    }
    set_port_bus(bus);
    if (info.graphics) {
      set_display_factory(make_display_saying_where);
      const DisplayEntry& shown_on = prepare_display(options.display);
      start_log(options.log_path, outputs.log, &shown_on);
      plan_unseen_readings_note(options, shown_on);
    } else if (info.dial_outputs) {
      set_screenshot_path(options.display.screenshot_path);
      start_log(options.log_path, outputs.log, nullptr);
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
