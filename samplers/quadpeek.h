// SPDX-License-Identifier: MIT
// The four-counter hex sampler: asks for the card's base address, sets up the four counters
// one after the other and prints their latched values side by side, one line per snapshot,
// until a key is waiting. The functions take no arguments, as the program always had them.
#pragma once

#include <cstdint>

#include "platform/card/card.h"

namespace quadpeek {

// The card operations read this base; the address typed at start-up replaces it.
using platform::base;

// Counters 1 to 4, each fully: MASTER_RESET, INPUT_MODE, QUAD_X4, RESET_COUNTER.
void init();
// Freezes all four counts at once.
void hard_latch();
// The latched value of counter 1..4, 0..0xFFFFFF.
std::int32_t read_position1();
std::int32_t read_position2();
std::int32_t read_position3();
std::int32_t read_position4();
// The snapshots as CSV lines (--format=csv, samplers/csv.h), each timed just before its
// latch, until a key is waiting; main's loop when the command line asks for CSV.
int sample_csv();
// Prompt, set-up, sampling until a key is waiting (left unread). Sets no exit status: 0.
int main();

}  // namespace quadpeek
