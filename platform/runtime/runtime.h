// SPDX-License-Identifier: MIT
// Start-up and shut-down around a program whose own main takes no arguments: the common
// options, the port backend, the trace, the display, signals and exit statuses. The only
// module that knows every part of the platform.
#pragma once

#include "platform/process/exit.h"
#include "platform/runtime/program_info.h"

namespace platform {

// Parses the options, starts the tick clock, sets up the bus (and trace) and signal
// handling, runs `program_main` and returns the process exit status:
//   program_main's return value; ProgramExit's status (its message, if any, on stderr);
//   EXIT_USAGE with one line on stderr for a bad command line, a refused backend, a
//   BackendError or any other exception escaping program_main (those mean the program
//   could not do its work with what it was given, not a fault of the card);
//   EXIT_REPLAY_MISMATCH with the replay's line for a qd3250::ReplayMismatch;
//   0 after --help or --version; 0 also when a replayed trace that was cut short runs out
//   inside the program's work (graphics and the log closed as at a normal end, a line saying
//   where the trace ended). Cleanups run on every path, before the message is printed,
//   so the message lands on the restored terminal.
// A handled signal (every one whose default action ends the process: SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, SIGQUIT, SIGSEGV, ..., the real-time ones, 32 and 33) runs the cleanups
// and ends the process by that signal: status 128 + N. Two outputs naming one file, or a
// screenshot whose directory cannot be reached, end it with EXIT_USAGE before any is opened.
// When it returns, every signal's disposition and the blocked set are as the caller had them.
int run_program(int argc, char** argv, const ProgramInfo& info, int (*program_main)());

}  // namespace platform
