// SPDX-License-Identifier: MIT
// Sets up counter 1 of a QD3250 card at 0x300 and reads its count ten times, a tenth of a
// second apart. Runs on the simulated card; for the real one, build a qd3250::IoPortBus
// (<qd3250/port_bus.h>, needs root) in place of `board`.
//   c++ -std=c++20 read_counter.cpp $(pkg-config --cflags --libs qd3250card)
#include <cstdio>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/sim.h>

int main() {
  qd3250::MonotonicClock clock;
  // Shaft 1 turns at 12 rpm, 1000 cycles per turn.
  qd3250::sim::SimCard board(qd3250::sim::Config{}, clock);
  qd3250::Card card(board, 0x300);

  for (auto command : {qd3250::MASTER_RESET, qd3250::INPUT_MODE, qd3250::QUAD_X4, qd3250::RESET_COUNTER})
    card.write_command(1, command);
  for (int i = 0; i < 10; ++i) {
    card.soft_latch(1);  // freeze the count in the output latch, then read its three bytes
    std::printf("counter 1: %8ld\n", static_cast<long>(card.read_latched(1)));
    clock.sleep_until_ns(clock.now_ns() + 100'000'000);
  }
}
