// Start-up and shut-down around a program whose own main takes no arguments: the common
// options, the port backend, the trace, the display, signals and exit statuses. The only
// module that knows every part of the platform.
#pragma once

#include <cstdint>

#include <qd3250/port_bus.h>

#include "platform/process/exit.h"
#include "platform/runtime/simulated_card.h"

namespace platform {

struct ProgramInfo {
  const char* name;         // "qd3250", "quadpeek", "3250"
  const char* summary;      // one line for --help
  // The dial program: accepts the graphics screen's options, --log and --resolution.
  bool graphics = false;
  // A sampler: accepts --interval and --format; asks for a key before each sample (the dial
  // program after each pass).
  bool sampler = false;
  SimulatedCardHooks sim;
  // Claimed once before program_main, so that a refused real backend ends the program
  // before its first output.
  qd3250::Port initial_base = qd3250::DEFAULT_CARD_BASE;
  // What exit status 1 means, for --help; nullptr when the program never ends with it.
  const char* status1_help = nullptr;
  // Where --base goes: the fixed base it replaces (3250), the address prompt it answers
  // (quadpeek), or the address tried first, a second value answering the prompt for another
  // address should no card answer there (qd3250).
  enum class BaseUse { Fixed, Prompt, FirstTry };
  BaseUse base_use = BaseUse::Fixed;
};

// Parses the options, starts the tick clock, sets up the bus (and trace) and signal
// handling, runs `program_main` and returns the process exit status:
//   program_main's return value; ProgramExit's status (its message, if any, on stderr);
//   EXIT_USAGE with one line on stderr for a bad command line, a refused backend, a
//   BackendError or any other exception escaping program_main (those mean the program
//   could not do its work with what it was given, not a fault of the card);
//   0 after --help or --version. Cleanups run on every path, before the message is printed,
//   so the message lands on the restored terminal.
// A handled signal (every one whose default action ends the process: SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, SIGQUIT, SIGSEGV, ..., the real-time ones, 32 and 33) runs the cleanups
// and ends the process by that signal: status 128 + N. Two outputs naming one file, or a
// screenshot whose directory cannot be reached, end it with EXIT_USAGE before any is opened.
// When it returns, every signal's disposition and the blocked set are as the caller had them.
int run_program(int argc, char** argv, const ProgramInfo& info, int (*program_main)());

}  // namespace platform
