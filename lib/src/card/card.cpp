// SPDX-License-Identifier: MIT
#include <qd3250/card.h>

namespace qd3250 {

// Turns card operations into single-byte reads and writes on the current port bus. Each operation
// gets the bus through one helper that first claims the ports at the current `base`, so a changed
// base takes effect at the next operation. Three-byte values pass low byte first through the
// counter's one data port, after a command that resets its byte pointer.
std::int16_t base = DEFAULT_BASE;

namespace {

// Port numbers are 16 bits wide; an offset past 0xFFFF wraps.
Port at(unsigned offset) {
  // The signed base is taken as 16 unsigned bits first: -256 becomes 0xFF00, and offset 8 then
  // gives 0xFF08.
  return static_cast<Port>(static_cast<std::uint16_t>(base) + offset);
}

PortBus& bus() {
  PortBus& b = port_bus();
  b.claim(static_cast<Port>(base));
  return b;
}

}  // namespace

Port data_port(int k) { return at(data_offset(k)); }
Port control_port(int k) { return at(control_offset(k)); }
Port latch_port() { return at(LATCH_OFFSET); }

void write_command(int k, Byte cmd) { bus().out(control_port(k), cmd); }

void write_command_all(Byte cmd) {
  for (int k = 1; k <= COUNTERS; ++k) write_command(k, cmd);
}

void write_preset(int k, std::uint32_t value) {
  PortBus& b = bus();
  b.out(control_port(k), RESET_POINTER);
  b.out(data_port(k), static_cast<Byte>(value & 0xFF));
  b.out(data_port(k), static_cast<Byte>((value >> 8) & 0xFF));
  b.out(data_port(k), static_cast<Byte>((value >> 16) & 0xFF));
}

std::int32_t read_latched(int k) {
  PortBus& b = bus();
  b.out(control_port(k), RESET_POINTER);
  // Each read has its own statement because the order matters; within one expression it would be
  // unspecified.
  const std::uint32_t b0 = b.in(data_port(k));
  const std::uint32_t b1 = b.in(data_port(k));
  const std::uint32_t b2 = b.in(data_port(k));
  return static_cast<std::int32_t>(b0 | (b1 << 8) | (b2 << 16));
}

void hard_latch() { bus().out(latch_port(), 0x00); }

void soft_latch(int k) { write_command(k, LATCH_COUNTER); }

std::array<Byte, 3> check_pattern(int k) { return {static_cast<Byte>(0x11 * k), 0x55, 0xAA}; }

int check_counter(int k) {
  const std::array<Byte, 3> pattern = check_pattern(k);
  // For k = 2 the bytes 0x22, 0x55, 0xAA make the value 0xAA5522.
  write_preset(k, pattern[0] | (std::uint32_t{pattern[1]} << 8) | (std::uint32_t{pattern[2]} << 16));
  write_command(k, LOAD_COUNTER);
  write_command(k, LATCH_COUNTER);
  PortBus& b = bus();
  b.out(control_port(k), RESET_POINTER);
  int wrong = 0;
  for (Byte expected : pattern) {
    if (b.in(data_port(k)) != expected) ++wrong;
  }
  return wrong;
}

}  // namespace qd3250
