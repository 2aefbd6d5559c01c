// How a program offers the start-up module its simulated card: an ordinary port bus built from
// its own options, so that neither the start-up nor the card layer depends on the simulation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ports/port_bus.h"
#include "platform/ports/time_source.h"

namespace platform {

struct SimulatedCardHooks {
  // Takes one `--sim-...` option; returns false and fills `error` for a bad value.
  bool (*parse_option)(std::string_view option, std::string& error) = nullptr;
  std::unique_ptr<PortBus> (*make)(TimeSource& time) = nullptr;
  const char* help = "";  // lines for --help
};

}  // namespace platform
