// SPDX-License-Identifier: MIT
// Two simulated QD3250 cards, at 0x300 and 0x310, each read from a thread of its own: a card
// is an object on its own bus, and the library keeps nothing between them. Each thread checks
// its card, sets up counter 1 and reads it ten times, 10 ms apart.
//   c++ -std=c++20 -pthread two_cards.cpp $(pkg-config --cflags --libs qd3250card)
#include <array>
#include <cstdio>
#include <thread>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/sim.h>

namespace {

struct Run {
  qd3250::Port base;
  double rpm;  // counter 1's shaft
  int wrong_bytes = 0;
  std::array<std::int32_t, 10> counts{};
};

void read_card(Run& run) {
  qd3250::MonotonicClock clock;
  qd3250::sim::Config config;
  config.address = run.base;
  config.rpm = {run.rpm, 0, 0, 0};
  qd3250::sim::SimCard board(config, clock);
  qd3250::Card card(board, run.base);

  for (int k = 1; k <= qd3250::COUNTERS; ++k) run.wrong_bytes += card.check_counter(k);
  for (auto command : {qd3250::MASTER_RESET, qd3250::INPUT_MODE, qd3250::QUAD_X4, qd3250::RESET_COUNTER})
    card.write_command(1, command);
  for (std::int32_t& count : run.counts) {
    clock.sleep_until_ns(clock.now_ns() + 10'000'000);
    card.hard_latch();
    count = qd3250::sign_extend_24(static_cast<std::uint32_t>(card.read_latched(1)));
  }
}

}  // namespace

int main() {
  std::array<Run, 2> runs = {Run{0x300, 60.0}, Run{0x310, -120.0}};
  std::thread second(read_card, std::ref(runs[1]));
  read_card(runs[0]);
  second.join();
  for (const Run& run : runs) {
    std::printf("card at 0x%X: %d wrong bytes; counter 1:", unsigned{run.base}, run.wrong_bytes);
    for (std::int32_t count : run.counts) std::printf(" %ld", static_cast<long>(count));
    std::printf("\n");
  }
}
