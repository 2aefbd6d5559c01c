// SPDX-License-Identifier: MIT
#include <qd3250/detail/signal_mask.h>

#include <sys/syscall.h>
#include <unistd.h>

namespace qd3250::detail {

namespace {

// Adds signals to sets and changes the mask by direct system call, because glibc's own functions
// leave out the real-time signals it reserves for itself.
constexpr unsigned ULONG_BITS = 8 * sizeof(unsigned long);

}  // namespace

bool is_libc_signal(int sig) { return sig >= __SIGRTMIN && sig < SIGRTMIN; }

void add_signal(sigset_t& set, int sig) {
  if (!is_libc_signal(sig)) {
    sigaddset(&set, sig);
    return;
  }
  // Signal n is bit n - 1, so signal 33 is bit 32.
  const auto bit = static_cast<unsigned>(sig - 1);
  set.__val[bit / ULONG_BITS] |= 1UL << (bit % ULONG_BITS);
}

void change_signal_mask(int how, const sigset_t* set, sigset_t* old) {
  ::syscall(SYS_rt_sigprocmask, how, set, old, KERNEL_SIGNAL_SET_SIZE);
}

}  // namespace qd3250::detail
