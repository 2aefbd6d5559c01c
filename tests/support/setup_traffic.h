// The port writes each program sends to set the card up, as the tests expect them on a fake
// bus or in a trace.
#pragma once

#include <vector>

#include <qd3250/port_bus.h>

#include "support/fake_bus.h"

namespace test {

// qd3250 after its presence test: each command to the four counters in turn.
std::vector<Access> qd3250_setup(qd3250::Port base = qd3250::DEFAULT_CARD_BASE);
// quadpeek at `base`: counter by counter, four commands each.
std::vector<Access> quadpeek_setup(qd3250::Port base = qd3250::DEFAULT_CARD_BASE);
// 3250 on counter 1 at 0x300: the four commands, a preset of 0x000044 and its transfer.
std::vector<Access> sampler3250_setup();

}  // namespace test
