// SPDX-License-Identifier: MIT
// The port writes each program sends to set the card up, as the tests expect them on a fake
// bus or in a trace.
#pragma once

#include <string>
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

// The trace's port accesses and keys alone, in order, each with its line break: what is left
// without the session's header, times, answers and end.
std::string port_lines(const std::string& trace_text);

// What 3250 read, from its trace: the counts of the samples read in full after the set-up
// (latched, then three bytes), in order. Empty when the trace does not begin with the set-up.
std::vector<unsigned long> sampler3250_traced_counts(const std::string& trace_text);
// What 3250 printed: the counts of its "\n position =%8lX" texts, in order; the size of the
// output must be whole texts of that form, else the last entry is ~0ul.
std::vector<unsigned long> sampler3250_printed_counts(const std::string& output);

}  // namespace test
