// SPDX-License-Identifier: MIT
// The single-counter hex sampler: sets up counter 1 of the card at the fixed base 0x300,
// presets it to 0x000044 and prints its latched value, one line per sample, until a key is
// waiting. The functions take no arguments, as the program always had them.
#pragma once

#include <cstdint>

#include "platform/card/card.h"

namespace sampler3250 {

// The only address this program knows; it is never asked for.
inline constexpr std::int16_t BASE = platform::DEFAULT_BASE;

// Counter 1: MASTER_RESET, INPUT_MODE, QUAD_X4, RESET_COUNTER, preset 0x000044, LOAD_COUNTER.
void init();
// Freezes counter 1's count in its output latch.
void soft_latch();
// Counter 1's latched value, 0..0xFFFFFF.
std::int32_t read_position();
// The samples as CSV lines (--format=csv, samplers/csv.h), each timed just before its
// latch, until a key is waiting; main's loop when the command line asks for CSV.
int sample_csv();
// Set-up, sampling until a key is waiting (left unread). Sets no exit status: 0.
int main();

}  // namespace sampler3250
