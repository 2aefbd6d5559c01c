// Sets up counter 1 of a QD3250 card at 0x300 and reads its count ten times, a tenth of a
// second apart. Runs on the simulated card; for the real one, build a platform::IoPortBus
// (platform/ports/ioport_bus.h, needs root) in place of `board`.
//   c++ -std=c++20 read_counter.cpp $(pkg-config --cflags --libs qd3250card)
#include <cstdio>

#include "card/card.h"
#include "platform/ports/time_source.h"
#include "sim/sim.h"

int main() {
  platform::MonotonicTime clock;
  sim::SimCard board(sim::Config{}, clock);  // shaft 1 turns at 12 rpm, 1000 cycles per turn
  platform::set_port_bus(&board);

  card::base = 0x300;
  for (auto command : {card::MASTER_RESET, card::INPUT_MODE, card::QUAD_X4, card::RESET_COUNTER})
    card::write_command(1, command);
  for (int i = 0; i < 10; ++i) {
    card::soft_latch(1);  // freeze the count in the output latch, then read its three bytes
    std::printf("counter 1: %8ld\n", static_cast<long>(card::read_latched(1)));
    clock.sleep_until_ns(clock.now_ns() + 100'000'000);
  }
  platform::set_port_bus(nullptr);
}
