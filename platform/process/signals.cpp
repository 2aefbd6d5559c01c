// SPDX-License-Identifier: MIT
#include "platform/process/signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/process/cleanup.h"

namespace platform {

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

bool must_end(int sig) {
  return sig == SIGTERM || sig == SIGPIPE || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
         sig == SIGILL || sig == SIGABRT || sig == SIGSYS || sig == SIGTRAP;
}

}  // namespace

SignalHandlers::SignalHandlers() {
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

SignalHandlers::~SignalHandlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (saved_[sig]) sigaction(sig, &old_[sig], nullptr);
  }
  sigaction(SIGTSTP, &old_stop_, nullptr);
}

}  // namespace platform
