// SPDX-License-Identifier: MIT
// The programs' card: the card operations as free functions, the way the programs were written,
// over one default qd3250::Card at `base` on the bus that start-up (or a test) sets. The
// library itself keeps no bus, base or card; this is where the programs keep theirs.
#pragma once

#include <cstdint>

#include <qd3250/card.h>
#include <qd3250/port_bus.h>

namespace platform {

// The card's base port; the programs change it at start-up (a typed address, --base). Read
// afresh by every operation.
extern std::int16_t base;
inline constexpr std::int16_t DEFAULT_BASE = static_cast<std::int16_t>(qd3250::DEFAULT_CARD_BASE);

// The bus every operation goes through. Set once at start-up, or by a test; nullptr unsets it.
qd3250::PortBus& port_bus();  // throws BackendError when none is set
void set_port_bus(qd3250::PortBus* bus);

// The port map at the current base; port numbers are 16 bits wide and wrap.
qd3250::Port data_port(int k);     // read/write: preset register in, output latch out
qd3250::Port control_port(int k);  // write-only: command bytes
qd3250::Port latch_port();

// qd3250::Card's members, on the default card; the same port accesses.
void write_command(int k, qd3250::Byte cmd);
void write_command_all(qd3250::Byte cmd);       // counters 1, 2, 3, 4 in that order
void write_preset(int k, std::uint32_t value);  // bits 0-23, least significant byte first
std::int32_t read_latched(int k);               // 0..0xFFFFFF
void hard_latch();
void soft_latch(int k);
int check_counter(int k);  // 0..3 bytes that came back wrong

}  // namespace platform
