// SPDX-License-Identifier: MIT
#include "samplers/3250.h"

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/script.h"
#include "samplers/csv.h"
#include "samplers/empty_bus.h"

namespace sampler3250 {

using platform::read_latched;
using platform::write_command;
using platform::write_preset;
using qd3250::INPUT_MODE;
using qd3250::LOAD_COUNTER;
using qd3250::MASTER_RESET;
using qd3250::QUAD_X4;
using qd3250::RESET_COUNTER;

using platform::kbhit;
using platform::printf;

// Samples one counter by latching it and reading the latch back until a key is waiting, printing
// hexadecimal text or CSV. init has to run first, as it sets the base the card operations use, and
// each read_position reports the count frozen by the soft_latch before it.
constexpr int COUNTER = 1;
constexpr std::uint32_t PRESET = 0x000044;

void init() {
  // The card operations read the programs' base; this program's is fixed, unless the command
  // line names another.
  const std::optional<std::uint16_t> given = platform::given_base();
  platform::base = given ? static_cast<std::int16_t>(*given) : BASE;
  write_command(COUNTER, MASTER_RESET);
  write_command(COUNTER, INPUT_MODE);
  write_command(COUNTER, QUAD_X4);
  write_command(COUNTER, RESET_COUNTER);
  // The preset has to be in place before LOAD_COUNTER transfers it, so counting starts from 0x44
  // rather than from the reset value.
  write_preset(COUNTER, PRESET);
  write_command(COUNTER, LOAD_COUNTER);
}

void soft_latch() { platform::soft_latch(COUNTER); }

std::int32_t read_position() { return samplers::seen(read_latched(COUNTER)); }

int sample_csv() {
  samplers::print_csv_header(1);
  while (!kbhit()) {
    const std::int64_t at = samplers::sample_time();
    soft_latch();
    samplers::print_csv_sample(at, {read_position()});
  }
  return 0;
}

int main() {
  std::int32_t position;

  init();
  // Chosen after init, so both output forms sample a card set up the same way.
  if (samplers::csv_output()) return sample_csv();
  while (!kbhit()) {
    soft_latch();
    position = read_position();
    // The width pads with spaces: a count of 0x44 prints as six spaces and 44.
    printf("\n position =%8lX", static_cast<long>(position));
  }
  return 0;
}

}  // namespace sampler3250
