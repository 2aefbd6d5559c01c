// SPDX-License-Identifier: MIT
#include "platform/runtime/simulated_card.h"

#include <qd3250/sim.h>

namespace platform {

// Connects the start-up module to the library's simulated card through hooks that share one
// settings object. Parsing an option writes into that object and making a card reads it, so the
// options must be parsed first. The object is created on the first call and lasts until the
// program exits.
qd3250::sim::Config& simulated_card_config() {
  static qd3250::sim::Config config;
  return config;
}

namespace {

bool parse_sim_option(std::string_view option, std::string& error) {
  // Settings build up over successive calls, because each writes into the same config.
  return qd3250::sim::parse_option(option, simulated_card_config(), error);
}

std::unique_ptr<qd3250::PortBus> make_sim_card(qd3250::Clock& time) {
  return std::make_unique<qd3250::sim::SimCard>(simulated_card_config(), time);
}

// What the library's parse_option takes, as the command line, --help and the page list it.
constexpr SimulatedCardOption OPTIONS[] = {
    {"sim-address", "HEX", "port address the simulated card decodes", "300", ""},
    {"sim-cpr", "N", "encoder cycles per revolution of every shaft", "1000", ""},
    {"sim-rpm", "R1,R2,R3,R4", "signed shaft speeds in rpm", "12,-7.5,30,3", ""},
    {"sim-bad-byte", "K:B",
     "byte B (0-2) of counter K's latch reads inverted;\n"
     "may be given several times",
     "", ""},
    {"sim-motion", "K:PROFILE",
     "shaft K (1-4) follows a speed profile in place of its\n"
     "--sim-rpm speed (rpm and seconds; may be given per shaft):\n"
     "ramp:R0:R1:S      R0 to R1 evenly over S, then R1\n"
     "step:R0:R1:S      R0, then R1 from S on\n"
     "sine:MEAN:AMP:P   MEAN + AMP x sine of period P\n"
     "stop-go:R:ON:OFF  R for ON, still for OFF, and again",
     "",
     "1:ramp: 1:step: 1:sine: 1:stop-go: 2:ramp: 2:step: 2:sine: 2:stop-go: "
     "3:ramp: 3:step: 3:sine: 3:stop-go: 4:ramp: 4:step: 4:sine: 4:stop-go:"},
};

}  // namespace

// Both function hooks are set here, so a program using these hooks passes the null check in the
// sim backend.
SimulatedCardHooks simulated_card_hooks() {
  SimulatedCardHooks h;
  h.parse_option = parse_sim_option;
  h.make = make_sim_card;
  // The span only refers to the table, which has static storage and so outlives the returned
  // hooks.
  h.options = OPTIONS;
  return h;
}

}  // namespace platform
