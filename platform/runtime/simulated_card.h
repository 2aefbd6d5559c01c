// How a program offers the start-up module its simulated card: an ordinary port bus built from
// its own options, so that neither the start-up nor the card layer depends on the simulation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <qd3250/clock.h>
#include <qd3250/port_bus.h>

namespace platform {

struct SimulatedCardHooks {
  // Takes one `--sim-...` option; returns false and fills `error` for a bad value.
  bool (*parse_option)(std::string_view option, std::string& error) = nullptr;
  std::unique_ptr<qd3250::PortBus> (*make)(qd3250::Clock& time) = nullptr;
  const char* help = "";  // lines for --help
};

// The library's simulated card: options into its process-wide config, a card built from it.
SimulatedCardHooks simulated_card_hooks();

}  // namespace platform
