// SPDX-License-Identifier: MIT
#include <qd3250/detail/cleanup.h>

#include <atomic>
#include <stdexcept>

#include <qd3250/detail/signal_mask.h>

namespace qd3250::detail {

namespace {

constexpr int MAX_CLEANUPS = 32;
CleanupFn cleanups[MAX_CLEANUPS];
std::atomic<int> cleanup_count{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int MAX_STOP_HANDLERS = 8;
CleanupFn suspends[MAX_STOP_HANDLERS];
CleanupFn resumes[MAX_STOP_HANDLERS];
std::atomic<int> stop_handler_count{0};
std::atomic<bool> handed_back{false};

}  // namespace

sigset_t handled_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < HANDLED_SIGNAL_COUNT; ++i) sigaddset(&set, HANDLED_SIGNALS[i]);
  for (int sig = __SIGRTMIN; sig <= SIGRTMAX; ++sig) add_signal(set, sig);
  sigaddset(&set, SIGTSTP);  // no stop halfway through the cleanups either
  return set;
}

void add_cleanup(CleanupFn fn) {
  const int n = cleanup_count.load();
  for (int i = 0; i < n; ++i) {
    if (cleanups[i] == fn) return;
  }
  if (n == MAX_CLEANUPS) throw std::length_error("too many cleanups registered");
  cleanups[n] = fn;
  cleanup_count.store(n + 1);
}

void run_cleanups() {
  // A signal arriving now would run the rest from its handler and end the process with a
  // cleanup half done; hold it until all are done.
  sigset_t held = handled_signal_set();
  // Restoring the terminal from the background (a job ended by `kill %1`) must not stop us.
  sigaddset(&held, SIGTTOU);
  sigaddset(&held, SIGTTIN);
  // Nor may a continue take the terminal over again halfway.
  sigaddset(&held, SIGCONT);
  sigset_t old;
  change_signal_mask(SIG_BLOCK, &held, &old);
  for (;;) {
    int n = cleanup_count.load();
    if (n == 0) break;
    // Taken off the list before it runs: each runs at most once.
    if (cleanup_count.compare_exchange_strong(n, n - 1)) cleanups[n - 1]();
  }
  change_signal_mask(SIG_SETMASK, &old, nullptr);
}

void add_stop_handlers(CleanupFn suspend, CleanupFn resume) {
  const int n = stop_handler_count.load();
  for (int i = 0; i < n; ++i) {
    if (suspends[i] == suspend && resumes[i] == resume) return;
  }
  if (n == MAX_STOP_HANDLERS) throw std::length_error("too many stop handlers registered");
  suspends[n] = suspend;
  resumes[n] = resume;
  stop_handler_count.store(n + 1);
}

void run_suspends() {
  // By the time a stop reaches us (a wrapper script's shell may be quicker) the shell may
  // have taken the terminal back: handing it back from the background must not stop us
  // halfway, with the screen still in the program's mode.
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTTOU);
  sigaddset(&held, SIGTTIN);
  sigset_t old;
  change_signal_mask(SIG_BLOCK, &held, &old);
  for (int i = stop_handler_count.load() - 1; i >= 0; --i) suspends[i]();
  handed_back.store(true);
  change_signal_mask(SIG_SETMASK, &old, nullptr);
}

void run_resumes() {
  handed_back.store(false);
  const int n = stop_handler_count.load();
  for (int i = 0; i < n; ++i) resumes[i]();
}

bool terminal_handed_back() { return handed_back.load(); }

}  // namespace qd3250::detail
