// SPDX-License-Identifier: MIT
#include <qd3250/port_bus.h>

#include <cstdio>

namespace qd3250 {

namespace {
// Holds the process-wide bus pointer, which is not owned here, and throws when the bus is asked
// for while none is set.
PortBus* current_bus = nullptr;
}

PortBus& port_bus() {
  if (current_bus == nullptr) throw BackendError("no port backend was set up");
  return *current_bus;
}

void set_port_bus(PortBus* bus) { current_bus = bus; }

void PortBus::check_card_base(Port base) {
  // The limit is 0xFFFF - 8 = 0xFFF7, whose ninth port is 0xFFFF; base 0xFFF8 would need port
  // 0x10000.
  if (base <= LAST_CARD_BASE) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "no access to I/O ports 0x%X-0x%X: the card's nine ports would pass the last port "
                "0xFFFF; use a base address of at most 0x%X",
                unsigned{base}, unsigned{base} + CARD_PORTS - 1, LAST_CARD_BASE);
  throw BackendError(text);
}

}  // namespace qd3250
