// Start-up and shut-down around a program whose own main takes no arguments: the common
// options, the port backend, the trace, the terminal, signals and exit statuses.
#pragma once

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
};

// Parses the options, sets up the bus, tick clock, terminal and signal handling, runs
// `program_main` and returns the process exit status.
int run_program(int argc, char** argv, const ProgramInfo& info, int (*program_main)());

// Work that must happen at every exit, signals included: restoring the terminal, leaving the
// alternate screen, flushing the trace. `fn` must be async-signal-safe. Run in reverse order
// of registration, once.
using CleanupFn = void (*)();
void add_cleanup(CleanupFn fn);
void run_cleanups();

}  // namespace platform
