// SPDX-License-Identifier: MIT
#include "samplers/quadpeek.h"

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "samplers/csv.h"
#include "samplers/empty_bus.h"

namespace quadpeek {

using platform::read_latched;
using platform::write_command;
using qd3250::INPUT_MODE;
using qd3250::MASTER_RESET;
using qd3250::QUAD_X4;
using qd3250::RESET_COUNTER;

using platform::clrscr;
using platform::gotoxy;
using platform::kbhit;
using platform::printf;
using platform::scanf;

void init() {
  for (int k = 1; k <= qd3250::COUNTERS; ++k) {
    write_command(k, MASTER_RESET);
    write_command(k, INPUT_MODE);
    write_command(k, QUAD_X4);
    write_command(k, RESET_COUNTER);
  }
}

void hard_latch() { platform::hard_latch(); }

std::int32_t read_position1() { return samplers::seen(read_latched(1)); }
std::int32_t read_position2() { return samplers::seen(read_latched(2)); }
std::int32_t read_position3() { return samplers::seen(read_latched(3)); }
std::int32_t read_position4() { return samplers::seen(read_latched(4)); }

int sample_csv() {
  samplers::print_csv_header(qd3250::COUNTERS);
  while (!kbhit()) {
    const std::int64_t at = samplers::sample_time();
    hard_latch();
    // A braced list is evaluated left to right: the counters are read in order.
    samplers::print_csv_sample(at, {read_position1(), read_position2(), read_position3(), read_position4()});
  }
  return 0;
}

int main() {
  std::int32_t position;

  clrscr();
  gotoxy(1, 3);
  printf("Enter address of QD3250 card (hex): ");
  // The outcome is not examined: no number, or the end of input, leaves 0x300.
  scanf("%x", &base);

  init();
  if (samplers::csv_output()) return sample_csv();

  while (!kbhit()) {
    hard_latch();
    // Each field is printed before the next counter is read, as it always was; nothing but
    // the reads' own RESET_POINTER comes between the latch and the last read.
    position = read_position1();
    printf("\npos1 =%8lX", static_cast<long>(position));
    position = read_position2();
    printf("       pos2 =%8lX", static_cast<long>(position));
    position = read_position3();
    printf("       pos3 =%8lX", static_cast<long>(position));
    position = read_position4();
    printf("       pos4 =%8lX", static_cast<long>(position));
  }
  return 0;
}

}  // namespace quadpeek
