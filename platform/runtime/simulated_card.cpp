// SPDX-License-Identifier: MIT
#include "platform/runtime/simulated_card.h"

#include <qd3250/sim.h>

namespace platform {

namespace {

bool parse_sim_option(std::string_view option, std::string& error) {
  return qd3250::sim::parse_option(option, qd3250::sim::config(), error);
}

std::unique_ptr<qd3250::PortBus> make_sim_card(qd3250::Clock& time) {
  return std::make_unique<qd3250::sim::SimCard>(qd3250::sim::config(), time);
}

}  // namespace

SimulatedCardHooks simulated_card_hooks() {
  SimulatedCardHooks h;
  h.parse_option = parse_sim_option;
  h.make = make_sim_card;
  h.help = qd3250::sim::options_help();
  return h;
}

}  // namespace platform
