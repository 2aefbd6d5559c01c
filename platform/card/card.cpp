// SPDX-License-Identifier: MIT
#include "platform/card/card.h"

#include <optional>

namespace platform {

using qd3250::Byte;
using qd3250::Card;
using qd3250::Port;
using qd3250::PortBus;

std::int16_t base = DEFAULT_BASE;

namespace {

PortBus* current_bus = nullptr;
std::optional<Card> default_card;

Port at(unsigned offset) { return static_cast<Port>(static_cast<std::uint16_t>(base) + offset); }

// The card at today's base on today's bus; a new one whenever either changed. A base past
// 0xFFF7 is refused here, before any port is touched.
Card& card() {
  PortBus& bus = port_bus();
  const auto b = static_cast<Port>(base);
  if (!default_card || &default_card->bus() != &bus || default_card->base() != b) {
    default_card.emplace(bus, b);
  }
  return *default_card;
}

}  // namespace

PortBus& port_bus() {
  if (current_bus == nullptr) throw qd3250::BackendError("no port backend was set up");
  return *current_bus;
}

void set_port_bus(PortBus* bus) {
  current_bus = bus;
  default_card.reset();
}

Port data_port(int k) { return at(qd3250::data_offset(k)); }
Port control_port(int k) { return at(qd3250::control_offset(k)); }
Port latch_port() { return at(qd3250::LATCH_OFFSET); }

void write_command(int k, Byte cmd) { card().write_command(k, cmd); }
void write_command_all(Byte cmd) { card().write_command_all(cmd); }
void write_preset(int k, std::uint32_t value) { card().write_preset(k, value); }
std::int32_t read_latched(int k) { return card().read_latched(k); }
void hard_latch() { card().hard_latch(); }
void soft_latch(int k) { card().soft_latch(k); }
int check_counter(int k) { return card().check_counter(k); }

}  // namespace platform
