// SPDX-License-Identifier: MIT
// The counter card's register interface: nine byte-wide ports above a base address, four
// 24-bit counters, command bytes and three-byte transfers. Every program touches the card
// only through these operations.
#pragma once

#include <array>
#include <cstdint>

#include <qd3250/port_bus.h>

namespace qd3250 {

// The card's base port; the programs change it at start-up. Read afresh by every operation.
extern std::int16_t base;
inline constexpr std::int16_t DEFAULT_BASE = static_cast<std::int16_t>(DEFAULT_CARD_BASE);

// Port offsets from the base, counter k = 1..4.
inline constexpr int COUNTERS = 4;
inline constexpr int PORTS = static_cast<int>(CARD_PORTS);  // base + 0 .. base + 8
inline constexpr Port LATCH_OFFSET = 0x08;  // write-only: 0x00 latches all four counters
constexpr Port data_offset(int k) { return static_cast<Port>(2 * (k - 1)); }
constexpr Port control_offset(int k) { return static_cast<Port>(2 * (k - 1) + 1); }
Port data_port(int k);     // read/write: preset register in, output latch out
Port control_port(int k);  // write-only: command bytes
Port latch_port();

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

void write_command(int k, Byte cmd);
void write_command_all(Byte cmd);                // counters 1, 2, 3, 4 in that order
void write_preset(int k, std::uint32_t value);   // bits 0-23, least significant byte first
std::int32_t read_latched(int k);                // 0..0xFFFFFF
void hard_latch();
void soft_latch(int k);
int check_counter(int k);                        // 0..3 bytes that came back wrong
// What check_counter presets on counter k and expects back, least significant byte first.
std::array<Byte, 3> check_pattern(int k);

}  // namespace qd3250
