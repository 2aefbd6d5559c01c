// SPDX-License-Identifier: MIT
// The simulated card under any stream of port reads, writes and clock steps, held to its own
// invariants: registers stay 24-bit, each byte pointer stays on one of three bytes, and a port
// outside the nine it decodes reads 0xFF and changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <qd3250/clock.h>
#include <qd3250/sim.h>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct State {
  std::uint32_t latch[qd3250::sim::COUNTERS];
  std::uint32_t preset[qd3250::sim::COUNTERS];
  int pointer[qd3250::sim::COUNTERS];
  int mode[qd3250::sim::COUNTERS];
  std::uint32_t count[qd3250::sim::COUNTERS];
};

State state_of(const qd3250::sim::SimCard& card) {
  State s{};
  for (int k = 1; k <= qd3250::sim::COUNTERS; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    s.latch[i] = card.latch(k);
    s.preset[i] = card.preset(k);
    s.pointer[i] = card.pointer(k);
    s.mode[i] = card.mode(k);
    s.count[i] = card.count(k);
  }
  return s;
}

bool same(const State& a, const State& b) {
  for (std::size_t i = 0; i < qd3250::sim::COUNTERS; ++i) {
    if (a.latch[i] != b.latch[i] || a.preset[i] != b.preset[i] || a.pointer[i] != b.pointer[i] ||
        a.mode[i] != b.mode[i] || a.count[i] != b.count[i])
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  qd3250::sim::Config config;
  config.address = static_cast<qd3250::Port>((data[0] & 0x0F) << 8);  // 0x000 .. 0xF00
  config.cpr = 1 + data[1];
  config.rpm = {12.0, -7.5, 30.0 * data[1], -3000.0};
  // Shafts 1 and 2 follow the speed profiles, their shape picked by the first byte.
  using Kind = qd3250::sim::Motion::Kind;
  constexpr Kind KINDS[] = {Kind::Constant, Kind::Ramp, Kind::Step, Kind::Sine, Kind::StopGo};
  config.motion[0] = {KINDS[(data[0] >> 4) % 5], -600.0, 900.0, 0.5};
  config.motion[1] = {KINDS[(data[0] >> 5) % 5], 50.0, 40.0, 0.25};
  qd3250::VirtualClock time(1'000'000);
  qd3250::sim::SimCard card(config, time);
  const unsigned base = config.address;

  // Four bytes per step: what, port offset, value, clock step.
  for (std::size_t i = 2; i + 4 <= size; i += 4) {
    const std::uint8_t what = data[i];
    // Mostly the card's own nine ports, sometimes anywhere.
    const unsigned anywhere = unsigned{data[i + 1]} << 8 | data[i + 2];
    const auto port = static_cast<qd3250::Port>((what & 0x80) != 0 ? anywhere : base + data[i + 1] % 12u);
    const std::uint8_t value = data[i + 2];
    time.advance_ns(std::int64_t{data[i + 3]} * 997'000);
    const bool decoded = static_cast<unsigned>(port - base) < 9u && port >= base;
    const State before = state_of(card);
    if ((what & 1) != 0) {
      const qd3250::Byte b = card.in(port);
      if (!decoded) check(b == 0xFF);
    } else {
      card.out(port, value);
    }
    const State after = state_of(card);
    if (!decoded) check(same(before, after));
    for (std::size_t k = 0; k < qd3250::sim::COUNTERS; ++k) {
      check(after.latch[k] <= 0xFFFFFFu && after.preset[k] <= 0xFFFFFFu && after.count[k] <= 0xFFFFFFu);
      check(after.pointer[k] >= 0 && after.pointer[k] < qd3250::sim::BYTES);
      check(after.mode[k] == 1 || after.mode[k] == 2 || after.mode[k] == 4);
    }
  }
  return 0;
}
