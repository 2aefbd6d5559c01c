// SPDX-License-Identifier: MIT
// The card scanner: the presence test of counters 1 to 4 at each candidate base, a table of
// what answered, and the bases where a card was found. It asks first, since the test writes to
// ports that another device may own.
#pragma once

#include <cstdint>
#include <vector>

#include <qd3250/card.h>

#include "platform/card/card.h"

#include "platform/options/command_line.h"

namespace qdscan {

// The card operations read this base; the scan moves it from candidate to candidate.
using platform::base;

// The card's usual jumper range: every 0x10 from 0x200 to 0x3F0. A card takes nine ports, so
// bases 0x10 apart never share one.
inline constexpr std::uint16_t FIRST_USUAL_BASE = 0x200;
inline constexpr std::uint16_t LAST_USUAL_BASE = 0x3F0;
inline constexpr std::uint16_t BASE_STEP = 0x10;

// The bases --range and --base name, in the order given; none: the usual range.
extern std::vector<std::uint16_t> given_bases;
// -y: scan without asking.
extern bool yes;

// --range, --base and -y, into the globals above (ProgramInfo::add_options).
void add_options(platform::OptionTable& table);

// The bases to test: those given, ascending and each once, else the usual range.
std::vector<std::uint16_t> candidates();

// Counter k's presence test at `base`, for k = 1..4: the bytes that came back wrong, 0 to 3.
extern int fail1, fail2, fail3, fail4;
// Runs the four tests (a counter that fails with some bytes right, twice); the counters that
// passed, 0 to 4.
int test();

// Asks, warns and scans; prints the table and what was found. 0: a card (whole or faulty) was
// found; 1: none. Throws platform::ProgramExit (status 2) when the scan is not confirmed.
int main();

}  // namespace qdscan
