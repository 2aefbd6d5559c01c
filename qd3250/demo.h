// SPDX-License-Identifier: MIT
// The four-axis encoder display: program state, acquisition and speed, start-up, main loop
// and dial needles. State lives in globals for the whole run, one variable per encoder and
// quantity; the functions take no arguments and talk through these globals.
#pragma once

#include <cstdint>
#include <string>

#include "platform/card/card.h"

namespace qd3250_demo {

// The card's base port, which the card operations read and start-up changes after a failed
// presence test.
using platform::base;

extern char version[5];          // "1.03", shown in the title
extern std::int32_t resolution;  // encoder cycles per revolution, as typed
extern std::int16_t multiplier;  // 1, 2 or 4 counts per encoder cycle
extern std::int32_t last_time;   // tick count at the start of the open speed window
extern std::int32_t this_time;   // tick count of the latest reading

// Latest count, the count before its latest change, the count at the start of the open
// speed window, and the mean speed (rev/min) over the last closed window.
extern std::int32_t encoder1_pos, encoder2_pos, encoder3_pos, encoder4_pos;
extern std::int32_t encoder1_oldpos, encoder2_oldpos, encoder3_oldpos, encoder4_oldpos;
extern std::int32_t encoder1_timepos, encoder2_timepos, encoder3_timepos, encoder4_timepos;
extern float encoder1_speed, encoder2_speed, encoder3_speed, encoder4_speed;

// Waits for the next tick, latches and reads the four counters, and closes the speed window
// when more than 8 ticks have passed since it opened.
void read_encoders();
// Zeroes the four counters and counts; the next reading opens a fresh speed window.
void reset_encoders();
// Presence test at `base`: wrong bytes over the four counters, 0..12, one line per failure.
int test();
// Start-up: title, resolution, presence test (one retry at a typed address), counter set-up,
// graphics screen. 0 when ready, 1 when the card failed twice.
int init();
// Erases the four needles at their old counts and draws them at the current ones.
void update_vectors();
// The program: start-up, the display loop, shutdown. Returns the exit status.
int main();

// ---- The parts a pass is made of, also for qd3250_exporter, which shows the same readings ----
// Start-up's screen: graphics opened, the dial, the four labels and the help lines.
void draw_screen();
// A pass's twelve readouts (counts, then angles, then speeds), then update_vectors.
void show_readings();
// The angle readout of a count: degrees within its revolution, with the count's sign.
double shaft_angle(std::int32_t pos);
// `value` as a readout's "%.Nf" shows it, without the field width; never "-0.0", so one zero
// reads the same everywhere.
std::string readout_number(double value, int decimals);
// Whether the latest read_encoders closed the speed window.
bool speed_window_closed();
// The latest reading as one line of the readings log (--log), its header before the first.
void log_reading();

// ---- For tests only ----
// Puts every global back to its initial value, as at load.
void reset_state_for_tests();

}  // namespace qd3250_demo
