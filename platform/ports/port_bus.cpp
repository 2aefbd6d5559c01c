/*
 * Keeps one process-wide pointer to the bus in use, without owning the bus.
 */
#include "platform/ports/port_bus.h"

namespace platform {

namespace {
PortBus* current_bus = nullptr;
}

PortBus& port_bus() {
  if (current_bus == nullptr) throw BackendError("no port backend was set up");
  return *current_bus;
}

void set_port_bus(PortBus* bus) { current_bus = bus; }

}  // namespace platform
