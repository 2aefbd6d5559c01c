// SPDX-License-Identifier: MIT
// The counter card's register interface: nine byte-wide ports above a base address, four
// 24-bit counters, command bytes and three-byte transfers, and a Card that makes them on a
// port bus.
#pragma once

#include <array>
#include <cstdint>

#include <qd3250/port_bus.h>

namespace qd3250 {

// Port offsets from the base, counter k = 1..4.
inline constexpr int COUNTERS = 4;
inline constexpr int PORTS = static_cast<int>(CARD_PORTS);  // base + 0 .. base + 8
inline constexpr Port LATCH_OFFSET = 0x08;                  // write-only: 0x00 latches all four counters
constexpr Port data_offset(int k) { return static_cast<Port>(2 * (k - 1)); }         // read/write
constexpr Port control_offset(int k) { return static_cast<Port>(2 * (k - 1) + 1); }  // write-only

// Command bytes, always written whole.
inline constexpr Byte MASTER_RESET = 0x20;
inline constexpr Byte INPUT_MODE = 0x68;
inline constexpr Byte QUAD_X1 = 0xC1;
inline constexpr Byte QUAD_X2 = 0xC2;
inline constexpr Byte QUAD_X4 = 0xC3;
inline constexpr Byte RESET_COUNTER = 0x04;
inline constexpr Byte RESET_POINTER = 0x01;
inline constexpr Byte LOAD_COUNTER = 0x08;
inline constexpr Byte LATCH_COUNTER = 0x02;

// What check_counter presets on counter k and expects back, least significant byte first.
std::array<Byte, 3> check_pattern(int k);

// A 24-bit count as a signed one: bit 23 copied into bits 24-31 (0xFFFFFF is -1).
constexpr std::int32_t sign_extend_24(std::uint32_t raw) {
  raw &= 0x00FFFFFFu;
  return static_cast<std::int32_t>((raw & 0x00800000u) != 0 ? raw | 0xFF000000u : raw);
}

// One card at `base` on a bus it borrows: the bus must outlive it. Every member makes the
// card's port accesses in the order listed beside it, and nothing else touches the bus.
//
// Threads: a Card holds only its bus and its base, and the library keeps no bus, base or card
// of its own, so cards on different buses work from different threads at once. Cards that
// share one bus share its state too (the card's byte pointers, a trace's file): use them from
// one thread at a time.
class Card {
 public:
  // Throws std::out_of_range naming the ports when the nine would pass 0xFFFF.
  Card(PortBus& bus, Port base = DEFAULT_CARD_BASE);
  Card(Card&&) noexcept = default;
  Card& operator=(Card&&) noexcept = default;
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  Port base() const { return base_; }
  PortBus& bus() const { return *bus_; }

  // The port map; these three make no access. k outside 1..4 throws std::out_of_range, here
  // and in every member that takes a counter.
  Port data_port(int k) const;     // base + 2(k - 1)
  Port control_port(int k) const;  // base + 2(k - 1) + 1
  Port latch_port() const { return static_cast<Port>(base_ + LATCH_OFFSET); }

  void write_command(int k, Byte cmd);  // control_port(k) <- cmd
  void write_command_all(Byte cmd);     // write_command(1..4, cmd), in that order
  // control_port(k) <- RESET_POINTER; data_port(k) <- bits 0-7, 8-15, 16-23 of value.
  void write_preset(int k, std::uint32_t value);
  // control_port(k) <- RESET_POINTER; three reads of data_port(k), least significant first:
  // the output latch, 0..0xFFFFFF.
  std::int32_t read_latched(int k);
  void hard_latch();       // latch_port() <- 0x00: all four counters at one instant
  void soft_latch(int k);  // control_port(k) <- LATCH_COUNTER
  // write_preset(k, check_pattern(k)), LOAD_COUNTER, LATCH_COUNTER, then the reads of
  // read_latched(k): how many of the three bytes came back wrong, 0..3.
  int check_counter(int k);

 private:
  // The bus, claimed for this card's ports (a backend may grant per range).
  PortBus& claimed() const;

  PortBus* bus_;
  Port base_;
};

}  // namespace qd3250
