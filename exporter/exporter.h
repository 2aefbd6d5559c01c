// SPDX-License-Identifier: MIT
// The Prometheus exporter: it sets the card up as qd3250 does, then only latches and reads it,
// once a tick or once an --interval, with qd3250's own acquisition and speed windows, and
// hands each reading to the HTTP server, the textfile and the dial's screen. The design's
// globals of the reading loop are qd3250's; these are the exporter's own.
#pragma once

#include <cstdint>

namespace exporter {

// The counts followed across the 24-bit wraps since set-up, and the count of the latest poll
// at which the card answered, which the next one is measured from.
extern std::int64_t encoder1_unwrapped, encoder2_unwrapped, encoder3_unwrapped, encoder4_unwrapped;
extern std::int32_t encoder1_lastpos, encoder2_lastpos, encoder3_lastpos, encoder4_lastpos;
extern std::int64_t polls;  // polls of the card so far
extern bool card_up;        // the latest poll read what a card gives, not an empty bus

// The signed 24-bit step from count `from` to count `to`, the shorter way round the wrap:
// -0x800000 to 0x7FFFFF.
std::int64_t counts_moved(std::int32_t from, std::int32_t to);

// Latches and reads the four counters (qd3250's read_encoders), then follows the wraps and
// hands the reading on.
void poll_card();

// The program: resolution, presence test, set-up, then polls until the run ends.
int main();

}  // namespace exporter
