// SPDX-License-Identifier: MIT
#include <qd3250/port_bus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <qd3250/detail/capabilities.h>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#endif

namespace qd3250 {

namespace {

#if defined(__i386__) || defined(__x86_64__)
inline Byte inb(Port port) {
  Byte value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}
inline void outb(Port port, Byte value) { asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port)); }
int system_ioperm(unsigned long from, unsigned long num, int turn_on) { return ::ioperm(from, num, turn_on); }
#else
// Never reached: the constructor refuses first.
inline Byte inb(Port) { return 0xFF; }
inline void outb(Port, Byte) {}
int system_ioperm(unsigned long, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}
#endif

std::string range_text(unsigned first, unsigned last) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%X-0x%X", first, last);
  return text;
}

}  // namespace

IoPortBus::IoPortBus(IopermFn ioperm_fn) : ioperm_(ioperm_fn != nullptr ? ioperm_fn : system_ioperm) {
  if (!PORT_INSTRUCTIONS_AVAILABLE)
    throw BackendError("port I/O instructions are not available on this machine; use --card=sim");
}

IoPortBus::~IoPortBus() {
  if (granted_) ioperm_(base_, CARD_PORTS, 0);
}

void IoPortBus::claim(Port base) {
  if (granted_ && base == base_) return;
  check_card_base(base);
  const unsigned last = unsigned{base} + CARD_PORTS - 1;
  if (granted_) {
    ioperm_(base_, CARD_PORTS, 0);
    granted_ = false;
  }
  if (ioperm_(base, CARD_PORTS, 1) != 0) {
    const int err = errno;
    // Without the call in the kernel no privilege helps; /dev/port may still be there. Refused
    // with the capability in hand (a locked-down kernel), privileges do not help either.
    const char* what_to_do =
        err == ENOSYS ? "this kernel grants no port access; use --card=devport or --card=sim"
        : detail::has_raw_io_capability() ? "use --card=sim"
                                          : "run as root or with CAP_SYS_RAWIO, or use --card=sim";
    throw BackendError("no access to I/O ports " + range_text(base, last) +
                       " (ioperm: " + std::strerror(err) + "); " + what_to_do);
  }
  granted_ = true;
  base_ = base;
}

// An unguarded port instruction outside the granted range would end the program with SIGSEGV.
void IoPortBus::check_granted(Port port) const {
  if (granted_ && static_cast<unsigned>(port - base_) < CARD_PORTS) return;
  char text[96];
  std::snprintf(text, sizeof text, "I/O port 0x%X was accessed without being claimed first", port);
  throw BackendError(text);
}

Byte IoPortBus::in(Port port) {
  check_granted(port);
  return inb(port);
}

void IoPortBus::out(Port port, Byte value) {
  check_granted(port);
  outb(port, value);
}

}  // namespace qd3250
