// SPDX-License-Identifier: MIT
// Work that must happen at every exit, signals included (restoring the terminal, leaving the
// alternate screen, flushing the trace), and around a stop from the terminal. Any layer
// registers here; the start-up module runs them from its exit paths and signal handlers.
#pragma once

#include <signal.h>

namespace qd3250::detail {

// `fn` must be async-signal-safe. Run in reverse order of registration, once; registering a
// function that is already waiting to run does nothing. Holds a few dozen; more is a
// programming error (std::length_error).
using CleanupFn = void (*)();
void add_cleanup(CleanupFn fn);
// Runs what is registered, with the handled signals held off meanwhile.
void run_cleanups();

// Around a stop from the terminal (Ctrl-Z) and the continue after it: `suspend` hands the
// terminal back as the shell expects it, `resume` takes it over again. Both must be
// async-signal-safe. A pair registered again is kept once. Holds a few.
void add_stop_handlers(CleanupFn suspend, CleanupFn resume);
// Suspends in reverse order of registration; resumes in order. Async-signal-safe.
void run_suspends();
void run_resumes();
// Between run_suspends and run_resumes: the terminal is the shell's, and a cleanup that would
// hand it back must leave it alone (the shell may have its own settings on it by now).
bool terminal_handed_back();

// Every signal whose default action ends the process runs the cleanups first: these, the
// real-time signals SIGRTMIN..SIGRTMAX and the two below them that the C library keeps for
// itself (32 and 33) while the process has no second thread. They and the stop signal are held off while
// cleanups or stop handlers run, so none of them is cut in half.
inline constexpr int HANDLED_SIGNALS[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,  SIGABRT,   SIGUSR1,
    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,  SIGSYS, SIGTRAP, SIGSTKFLT, SIGPWR};
inline constexpr int HANDLED_SIGNAL_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];
// The handled signals (named, real-time, 32 and 33) and SIGTSTP.
sigset_t handled_signal_set();

}  // namespace qd3250::detail
