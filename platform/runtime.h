// Start-up and shut-down around a program whose own main takes no arguments: the common
// options, the port backend, the trace, the terminal, signals and exit statuses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port_bus.h"
#include "time_source.h"

namespace platform {

// Exit statuses of the suite.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NO_CARD = 1;
inline constexpr int EXIT_USAGE = 2;  // also: a card backend that is unavailable

// Ends the program from anywhere with one line on standard error and a status, after the
// usual clean-up (terminal, trace, graphics). Thrown, caught by run_program.
class ProgramExit {
 public:
  ProgramExit(int status, std::string message) : status(status), message(std::move(message)) {}
  int status;
  std::string message;  // empty: nothing printed
};

// The simulated card is an ordinary backend, offered to the runtime by the program's launcher
// so that the platform does not depend on it.
struct SimulatedCardHooks {
  // Takes one `--sim-...` option; returns false and fills `error` for a bad value.
  bool (*parse_option)(std::string_view option, std::string& error) = nullptr;
  std::unique_ptr<PortBus> (*make)(TimeSource& time) = nullptr;
  const char* help = "";  // lines for --help
};

struct ProgramInfo {
  const char* name;         // "qd3250", "quadpeek", "3250"
  const char* summary;      // one line for --help
  bool graphics = false;    // accepts --display, --scale, --screenshot
  SimulatedCardHooks sim;
  // Claimed once before program_main, so that a refused real backend ends the program
  // before its first output.
  std::uint16_t initial_base = 0x300;
  // What exit status 1 means, for --help; nullptr when the program never ends with it.
  const char* status1_help = nullptr;
};

// Parses the options, starts the tick clock, sets up the bus (and trace) and signal
// handling, runs `program_main` and returns the process exit status:
//   program_main's return value; ProgramExit's status (its message, if any, on stderr);
//   EXIT_USAGE with one line on stderr for a bad command line, a refused backend, a
//   BackendError or any other exception escaping program_main (those mean the program
//   could not do its work with what it was given, not a fault of the card);
//   0 after --help or --version. Cleanups run on every path, before the message is printed,
//   so the message lands on the restored terminal.
// A handled signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) runs the cleanups and ends the process by that signal: status 128 + N.
int run_program(int argc, char** argv, const ProgramInfo& info, int (*program_main)());

// Work that must happen at every exit, signals included: restoring the terminal, leaving the
// alternate screen, flushing the trace. `fn` must be async-signal-safe. Run in reverse order
// of registration, once; registering a function that is already waiting to run does
// nothing. Holds a few dozen; more is a programming error (std::length_error).
using CleanupFn = void (*)();
void add_cleanup(CleanupFn fn);
void run_cleanups();

// Around a stop from the terminal (Ctrl-Z) and the continue after it: `suspend` hands the
// terminal back as the shell expects it, `resume` takes it over again. Both must be
// async-signal-safe. Suspends run in reverse order of registration, resumes in order; a pair
// registered again is kept once. Holds a few.
void add_stop_handlers(CleanupFn suspend, CleanupFn resume);

}  // namespace platform
