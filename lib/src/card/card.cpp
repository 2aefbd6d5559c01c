// SPDX-License-Identifier: MIT
#include <qd3250/card.h>

#include <stdexcept>
#include <string>

namespace qd3250 {

namespace {

// Drives a card's four counters through a PortBus it holds by pointer, so the bus must outlive the
// card. Operations on one counter work out their ports first, which rejects a number outside 1 to
// 4 before the bus is touched, then claim the range and make their accesses. A preset goes out and
// a latched count comes back as three bytes through one data port, low byte first, after
// RESET_POINTER on the control port.
void check_counter_index(int k) {
  if (k < 1 || k > COUNTERS) {
    throw std::out_of_range("counter " + std::to_string(k) + " is not on the card: its counters are 1 to 4");
  }
}

}  // namespace

// The low byte runs from 0x11 for counter 1 to 0x44 for counter 4, so an answer from the wrong
// counter shows as a wrong byte.
std::array<Byte, 3> check_pattern(int k) { return {static_cast<Byte>(0x11 * k), 0x55, 0xAA}; }

Card::Card(PortBus& bus, Port base) : bus_(&bus), base_(base) {
  if (base > LAST_CARD_BASE) throw std::out_of_range(card_base_error(base));
}

Port Card::data_port(int k) const {
  check_counter_index(k);
  return static_cast<Port>(base_ + data_offset(k));
}

Port Card::control_port(int k) const {
  check_counter_index(k);
  return static_cast<Port>(base_ + control_offset(k));
}

// Claimed before every operation, not once: two cards may share a bus that grants one range
// at a time.
PortBus& Card::claimed() const {
  bus_->claim(base_);
  return *bus_;
}

void Card::write_command(int k, Byte cmd) {
  const Port control = control_port(k);
  claimed().out(control, cmd);
}

void Card::write_command_all(Byte cmd) {
  for (int k = 1; k <= COUNTERS; ++k) write_command(k, cmd);
}

void Card::write_preset(int k, std::uint32_t value) {
  const Port control = control_port(k);
  const Port data = data_port(k);
  PortBus& b = claimed();
  b.out(control, RESET_POINTER);
  b.out(data, static_cast<Byte>(value & 0xFF));
  b.out(data, static_cast<Byte>((value >> 8) & 0xFF));
  b.out(data, static_cast<Byte>((value >> 16) & 0xFF));
}

std::int32_t Card::read_latched(int k) {
  const Port control = control_port(k);
  const Port data = data_port(k);
  PortBus& b = claimed();
  b.out(control, RESET_POINTER);
  const std::uint32_t b0 = b.in(data);
  const std::uint32_t b1 = b.in(data);
  const std::uint32_t b2 = b.in(data);
  // The top byte stays zero, so a count is never negative: the bytes 44 01 00 give 0x000144, which
  // is 324.
  return static_cast<std::int32_t>(b0 | (b1 << 8) | (b2 << 16));
}

void Card::hard_latch() { claimed().out(latch_port(), 0x00); }

void Card::soft_latch(int k) { write_command(k, LATCH_COUNTER); }

// Returns how many of the three bytes came back wrong, 0 to 3. The counter's preset is
// overwritten, for counter 1 with 0xAA5511.
int Card::check_counter(int k) {
  const std::array<Byte, 3> pattern = check_pattern(k);
  write_preset(k, pattern[0] | (std::uint32_t{pattern[1]} << 8) | (std::uint32_t{pattern[2]} << 16));
  write_command(k, LOAD_COUNTER);
  write_command(k, LATCH_COUNTER);
  const Port control = control_port(k);
  const Port data = data_port(k);
  PortBus& b = claimed();
  b.out(control, RESET_POINTER);
  int wrong = 0;
  for (Byte expected : pattern) {
    if (b.in(data) != expected) ++wrong;
  }
  return wrong;
}

}  // namespace qd3250
