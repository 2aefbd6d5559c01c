// SPDX-License-Identifier: MIT
// How a program offers the start-up module its simulated card: an ordinary port bus built from
// its own options, so that neither the start-up nor the card layer depends on the simulation.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <qd3250/clock.h>
#include <qd3250/port_bus.h>

namespace qd3250::sim {
struct Config;
}

namespace platform {

// One --sim- option as the command line lists it: its name without the dashes, the value's
// form, its help line(s) ('\n' between them), default and completion words ("" for none).
struct SimulatedCardOption {
  const char* name;
  const char* arg;
  const char* help;
  const char* default_value;
  const char* words;
};

struct SimulatedCardHooks {
  // Takes one `--sim-...` option as "--name=value"; returns false and fills `error` for a bad
  // value.
  bool (*parse_option)(std::string_view option, std::string& error) = nullptr;
  std::unique_ptr<qd3250::PortBus> (*make)(qd3250::Clock& time) = nullptr;
  std::span<const SimulatedCardOption> options;  // for the command line, --help and the page
};

// The library's simulated card: options into the program's config, a card built from it.
SimulatedCardHooks simulated_card_hooks();
// The settings the --sim- options fill, for the card the program builds.
qd3250::sim::Config& simulated_card_config();

}  // namespace platform
