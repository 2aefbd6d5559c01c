// SPDX-License-Identifier: MIT
#include "platform/process/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/signal_mask.h>
#include "platform/process/standard_fds.h"

namespace platform {

using qd3250::detail::add_signal;
using qd3250::detail::change_signal_mask;
using qd3250::detail::handled_signal_set;
using qd3250::detail::is_libc_signal;
using qd3250::detail::KERNEL_SIGNAL_SET_SIZE;
using qd3250::detail::run_cleanups;
using qd3250::detail::run_resumes;
using qd3250::detail::run_suspends;

namespace {

// ---- the C library's own signals ------------------------------------------------------------

// The kernel's record of a signal's action (the layout of these architectures), for the
// signals the C library's sigaction refuses.
struct KernelAction {
  void (*handler)(int, siginfo_t*, void*);  // with SA_SIGINFO; 0 is SIG_DFL
  unsigned long flags;
  void (*restorer)();
  unsigned long mask[KERNEL_SIGNAL_SET_SIZE / sizeof(unsigned long)];
};
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__)
constexpr bool KERNEL_ACTION_KNOWN = true;
#else
constexpr bool KERNEL_ACTION_KNOWN = false;
#endif

bool kernel_action(int sig, const KernelAction* action, KernelAction* old) {
  return ::syscall(SYS_rt_sigaction, sig, action, old, KERNEL_SIGNAL_SET_SIZE) == 0;
}

// What 32 and 33 had before the run.
KernelAction libc_old[NSIG];

void set_default(int sig) {
  if (is_libc_signal(sig)) {
    const KernelAction dfl{};  // SIG_DFL
    kernel_action(sig, &dfl, nullptr);
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
}

// ---- stop and continue ----------------------------------------------------------------------

// A signal that ends the program arrived while the handlers held it off.
bool ending_signal_pending() {
  sigset_t pending;
  sigpending(&pending);
  const sigset_t ending = handled_signal_set();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGTSTP && sigismember(&ending, sig) == 1 && sigismember(&pending, sig) == 1) return true;
  }
  return false;
}

// The terminal's foreground is ours (or there is no terminal to share: none, or one that is
// not our controlling terminal, as after setsid).
bool in_foreground() {
  for (int fd = STDIN_FILENO; fd <= STDOUT_FILENO; ++fd) {
    if (isatty(fd) == 1) {
      const pid_t foreground = tcgetpgrp(fd);
      return foreground < 0 || foreground == getpgrp();
    }
  }
  return true;
}

std::atomic<unsigned> continues{0};
// on_stop or on_continue is taking the terminal back.
std::atomic<bool> taking_back{false};
std::atomic<bool> handling_signal{false};

// Stops with `sig`'s default action until SIGCONT; the handler in place is kept. False when
// the kernel did not stop us: it leaves an orphaned process group running (its shell has
// gone, or it is a session of its own, from setsid).
bool stop_with(int sig) {
  const unsigned before = continues.load();
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &mine);
  sigset_t only;
  sigset_t old;
  sigemptyset(&only);
  sigaddset(&only, sig);
  change_signal_mask(SIG_UNBLOCK, &only, &old);
  raise(sig);  // stopped here until SIGCONT, whose handler counts it
  change_signal_mask(SIG_SETMASK, &old, nullptr);
  sigaction(sig, &mine, nullptr);
  return continues.load() != before;
}

// Continued in the background (`bg`), stops again as a program that reads the terminal
// does, until `fg`; then takes the terminal over again. A stop that cannot stop carries on
// as if continued. Continued with a signal that ends it waiting (`kill %1` sends SIGTERM,
// then SIGCONT), it leaves the terminal to the shell and ends when the handler returns.
void take_terminal_back() {
  for (;;) {
    if (ending_signal_pending()) return;
    if (in_foreground() || !stop_with(SIGTTOU)) break;
  }
  run_resumes();
}

// Hands the terminal back, stops as the default action would, and takes the terminal back.
extern "C" void on_stop(int) {
  const int saved_errno = errno;
  taking_back.store(true);
  run_suspends();
  stop_with(SIGTSTP);
  take_terminal_back();
  taking_back.store(false);
  errno = saved_errno;
}

// Any continue, also after a SIGSTOP that no handler sees (the shell has put its own modes
// on the terminal meanwhile): the program's terminal mode and a whole picture again.
extern "C" void on_continue(int) {
  const int saved_errno = errno;
  continues.fetch_add(1);
  if (!handling_signal.load() && !taking_back.exchange(true)) {
    take_terminal_back();
    taking_back.store(false);
  }
  errno = saved_errno;
}

// ---- signals --------------------------------------------------------------------------------

// A broken pipe ends the program quietly because standard output's reader has seen enough
// (`| head`). The kernel raises it for a write to any descriptor whose other end is gone,
// though: the X server's socket under the window display, a FIFO's reader. Then standard
// output is whole, and the writer that met the end, told EPIPE, ends the program in its own
// words (the lost display, the trace that cannot be written). Sent by another process, a
// broken pipe ends the program as before.
bool broken_elsewhere(int sig, const siginfo_t* info) {
  if (sig != SIGPIPE || info == nullptr || info->si_code != SI_USER || info->si_pid != getpid()) return false;
  pollfd out[2] = {{STDOUT_FILENO, POLLOUT, 0}, {standard_output_now(), POLLOUT, 0}};
  if (::poll(out, 2, 0) < 0) return false;
  return ((out[0].revents | out[1].revents) & (POLLERR | POLLHUP)) == 0;
}

extern "C" void on_signal_info(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (broken_elsewhere(sig, info)) {
    errno = saved_errno;
    return;
  }
  // A fault inside a cleanup must not start the cleanups again.
  if (!handling_signal.exchange(true)) run_cleanups();
  set_default(sig);
  // Still blocked while the handler runs: raise leaves it pending, the unblock delivers it.
  // (The library's raise refuses its own signals; the kernel's call does not.)
  if (is_libc_signal(sig)) {
    ::syscall(SYS_tgkill, getpid(), gettid(), sig);
  } else {
    raise(sig);
  }
  sigset_t only;
  sigemptyset(&only);
  add_signal(only, sig);
  change_signal_mask(SIG_UNBLOCK, &only, nullptr);
  errno = saved_errno;
}

bool must_end(int sig) {
  return sig == SIGTERM || sig == SIGPIPE || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
         sig == SIGILL || sig == SIGABRT || sig == SIGSYS || sig == SIGTRAP;
}

}  // namespace

SignalHandlers::SignalHandlers() {
  struct sigaction sa {};
  sa.sa_sigaction = on_signal_info;
  sa.sa_flags = SA_SIGINFO;
  sa.sa_mask = handled_signal_set();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGTSTP || is_libc_signal(sig) || sigismember(&sa.sa_mask, sig) != 1) continue;
    sigaction(sig, nullptr, &old_[sig]);
    saved_[sig] = true;
    // Keep what nohup, background jobs and parents asked for; a broken pipe and the faults
    // must still end us.
    if (old_[sig].sa_handler == SIG_IGN && !must_end(sig)) continue;
    sigaction(sig, &sa, nullptr);
  }
  // 32 and 33 take the action the C library has just made for SIGTERM (its way back from a
  // handler included). Only while there is one thread: with a second one the library handles
  // them itself, and it takes them back when it makes its first thread or cancels one.
  KernelAction ours{};
  if (KERNEL_ACTION_KNOWN && __libc_single_threaded != 0 && kernel_action(SIGTERM, nullptr, &ours) &&
      ours.handler == on_signal_info) {
    libc_signals_taken_ = true;
    for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) {
      if (kernel_action(sig, nullptr, &libc_old[sig]) && libc_old[sig].handler == nullptr)
        kernel_action(sig, &ours, nullptr);
    }
  }
  // A shell without job control leaves Ctrl-Z ignored; so do we.
  sigaction(SIGTSTP, nullptr, &old_stop_);
  if (old_stop_.sa_handler != SIG_IGN) {
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    stop.sa_mask = handled_signal_set();
    sigaction(SIGTSTP, &stop, nullptr);
  }
  // Counts every continue, also one that arrives while a stop handler takes the terminal back.
  struct sigaction cont {};
  cont.sa_handler = on_continue;
  cont.sa_mask = handled_signal_set();
  cont.sa_flags = SA_NODEFER | SA_RESTART;
  sigaction(SIGCONT, &cont, &old_continue_);
}

SignalHandlers::~SignalHandlers() {
  for (int sig = __SIGRTMIN; libc_signals_taken_ && sig < SIGRTMIN; ++sig) {
    KernelAction now{};
    if (kernel_action(sig, nullptr, &now) && now.handler == on_signal_info)
      kernel_action(sig, &libc_old[sig], nullptr);
  }
  for (int sig = 1; sig < NSIG; ++sig) {
    if (saved_[sig]) sigaction(sig, &old_[sig], nullptr);
  }
  sigaction(SIGTSTP, &old_stop_, nullptr);
  sigaction(SIGCONT, &old_continue_, nullptr);
}

}  // namespace platform
