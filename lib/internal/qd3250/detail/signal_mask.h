// SPDX-License-Identifier: MIT
// Signal sets and the blocked mask, the C library's own signals included. The C library keeps
// the signals between 32 and SIGRTMIN for its threads (cancellation and set*id across
// threads): its sigaddset and sigaction refuse them and pthread_sigmask leaves them out, yet
// `kill -32` delivers them with the default action, which ends the process.
#pragma once

#include <signal.h>

namespace qd3250::detail {

// The kernel's signal sets: signals 1 to 64, whatever size the C library gives sigset_t.
inline constexpr unsigned long KERNEL_SIGNAL_SET_SIZE = 64 / 8;

// 32 and 33 here: a signal the C library keeps for itself.
bool is_libc_signal(int sig);
// sigaddset that takes those too.
void add_signal(sigset_t& set, int sig);
// pthread_sigmask that holds and releases those too. Async-signal-safe.
void change_signal_mask(int how, const sigset_t* set, sigset_t* old);

}  // namespace qd3250::detail
